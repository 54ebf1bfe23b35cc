// The record of an installation: "install.ini" in the program directory
// (the file that also holds the installation's settings, mode 0600).
//
//     [uninstall]                 the removable-software entry's values,
//     DisplayName=Kepora Answering Attendant Uninstall     written only when
//     UninstallString=/home/u/.local/share/kepora/uninst   the section is absent
//     Files=orukepora;uninst;...
//     [greetings]                 every default greeting a set-up file shipped
//     ogmDefault USA.wav=1f3a…-48044 …   (digests, one per version)
//
// The digests tell a default greeting still as shipped (which a re-install
// may replace and the uninstaller may delete) from one the owner recorded
// over it (which both keep).
//
// Loop thread; files through the profile layer (atomic writes).
#pragma once

#include <string>
#include <string_view>

namespace setup {

inline constexpr const char* recordFile = "install.ini";
inline constexpr const char* removalTitle = "Kepora Answering Attendant Uninstall";

// A digest of `bytes`: FNV-1a 64 in hex, '-', the length.
std::string contentDigest(std::string_view bytes);
// The digest of the file at `path`; false when it cannot be read.
bool fileDigest(const std::string& path, std::string& digest);

// Whether a set-up file shipped the greeting `name` with `digest`, as
// recorded in `dir`.
bool wasShipped(const std::string& dir, const std::string& name, const std::string& digest);
// Records that the greeting `name` was shipped with `digest`.
bool recordShipped(const std::string& dir, const std::string& name, const std::string& digest);

// Writes the [uninstall] record unless it exists; true when it exists now.
bool addRemovalRecord(const std::string& dir);
bool hasRemovalRecord(const std::string& dir);
// Deletes the [uninstall] record (the greetings' digests stay).
bool removeRemovalRecord(const std::string& dir);

} // namespace setup

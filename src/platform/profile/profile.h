// The profile (INI file) operations, with the semantics the program relies on.
//
// A file is lines: "[section]" opens a section, "key=value" gives a value in
// the current section; anything else (comments, blank lines) is kept as it is.
// Section and key names match without regard to ASCII case; surrounding
// spaces of names are ignored. A missing file, section or key gives the
// reader's default. Reads are cut to bufferSize - 1 characters.
//
// Writes replace the key's value in place (or append it to its section,
// creating the section and the file when needed); a null value deletes the
// key. Every write is atomic: the whole file is written to a temporary file
// in the same directory and renamed over the old one, so a crash or a full
// disk leaves the old file whole. A new file gets mode 0600 (it may hold
// passwords). A value never spreads over two lines: CR and LF in a written
// value are each replaced by a space.
//
// A bare file name (no '/') resolves to the configuration directory
// configDir(); a name with a '/' is used as it is.
//
// Every read sees the file's current content, whoever changed it last (an
// editor, another process): reads keep a small cache, invisible to callers,
// that is reused only while the file is provably unchanged. Reads may come
// from any thread; changes are made from one thread (the loop thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $XDG_CONFIG_HOME/kepora (default ~/.config/kepora), without a trailing '/'.
// Not created here; writes create it (mode 0700) when needed.
std::string configDir();

// Where `file` lives: configDir() + "/" + file for a bare name, else `file`.
std::string profilePath(std::string_view file);

// The value of [section] key in `file`, or `def` when missing; either way cut
// to bufferSize - 1 characters.
std::string getProfileString(std::string_view section, std::string_view key, std::string_view def,
                             std::size_t bufferSize, std::string_view file);

// Sets [section] key to `value`, or deletes the key when `value` is nullopt.
// Returns false (the file unchanged) when the file cannot be written.
bool writeProfileString(std::string_view section, std::string_view key,
                        std::optional<std::string_view> value, std::string_view file);

// Several keys of one section in one write: the file has all of the changes
// or none of them. A key without a value is deleted.
struct profilekey {
    std::string_view key;
    std::optional<std::string_view> value;
};
bool writeProfileKeys(std::string_view section, const std::vector<profilekey>& keys,
                      std::string_view file);

// Deletes a whole section with its keys. Returns false on a failed write.
bool deleteProfileSection(std::string_view section, std::string_view file);

// For tests and benchmarks. A read keeps what it read only when the file had
// been left alone for a while (a second) before; this moves the clock that
// decides it `seconds` ahead (negative: back, so that nothing is kept; 0:
// the real clock), so that a file just written counts as old. Any thread.
void setProfileCacheClockShift(long seconds);
// How many times getProfileString has read a file from the disk rather than
// from its cache, since the start. Any thread.
std::uint64_t profileDiskReads();

} // namespace platform

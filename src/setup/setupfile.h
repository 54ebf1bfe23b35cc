// The set-up file: the program's own executable with the product's other
// files appended to it and a table of their sizes at its very end.
//
//     offset 0          S0 bytes   the executable ("orukepora", also "uninst")
//     S0                S1 bytes   "orukepora.hlp"
//     ...                          the other files, in the order of fileNames
//     length - 116      64 bytes   the SHA-256 of all the bytes before it, in
//                                  lower-case hexadecimal
//     length - 52       52 bytes   thirteen signed 32-bit little-endian sizes
//
// The table has no marker, so it is trusted only when it is plausible: no
// size negative, an executable that is not empty, and the thirteen sizes
// adding up to exactly the bytes before the checksum. A file that is not a
// set-up file (the program itself started under a set-up name) fails that
// check. Then the checksum must match the files, so that a download cut
// short or damaged inside is refused before anything is written.
//
// The desktop module (orukepora-desktop.so, the windows) travels inside the
// executable, in an ELF section of its own that the loader never maps: the
// set-up file's build adds it to the stripped executable, so the thirteen
// files and the table stay as they are, and "orukepora" and "uninst" each
// carry the windows they need. findModule locates it.
//
// Pure functions on an open descriptor (pread); any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace setup {

inline constexpr int fileCount = 13;
inline constexpr long long tableBytes = 4 * fileCount;
inline constexpr long long checksumBytes = 64;

// The installed files, in the order of the payload and of the size table.
inline constexpr std::array<const char*, fileCount> fileNames = {"orukepora",
                                                                 "orukepora.hlp",
                                                                 "ogmDefault Australian.wav",
                                                                 "ogmDefault German.wav",
                                                                 "ogmDefault USA.wav",
                                                                 "sysTone.wav",
                                                                 "sysInv.wav",
                                                                 "sysNMM.wav",
                                                                 "sysInKey.wav",
                                                                 "sysTnf.wav",
                                                                 "sysTnfQu.wav",
                                                                 "sysTnfRj.wav",
                                                                 "sysDrop.wav"};
inline constexpr int firstGreeting = 2; // indices 2 to 4 are the default greetings
inline constexpr int lastGreeting = 4;
// The copy of index 0 that runs as the uninstaller.
inline constexpr const char* uninstallerName = "uninst";
// The desktop module, written beside the program from the executable's section.
inline constexpr const char* moduleName = "orukepora-desktop.so";
inline constexpr const char* moduleSection = ".kepora_desktop";

struct layout {
    std::array<long long, fileCount> offsets{}; // where each file starts
    std::array<long long, fileCount> sizes{};
    long long total = 0; // the sum of the sizes
};

// Reads the size table of the set-up file open on `fd` and checks it and the
// checksum (reading the whole file). False when it is missing, implausible
// or the files do not match it; `error` then says so in a sentence.
bool readLayout(int fd, layout& out, std::string& error);

// Where the desktop module's section lies in the ELF executable occupying
// the first `limit` bytes of `fd`: its offset and size. False when there is
// no such section (or no ELF file), or it does not lie inside `limit`.
bool findModule(int fd, long long limit, long long& offset, long long& size);

} // namespace setup

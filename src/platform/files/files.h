// Files and directories as the program uses them: a directory search by a
// pattern, and whole-file operations. Names are case-sensitive (Linux); the
// program writes its own names in the case it reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct stat;

namespace platform {

// Names (not paths) of the regular files in `dir` matching `pattern`, where
// '*' matches any run of characters and '?' one character (e.g. "icm*.txt"),
// sorted by byte order of the name. Message names are base-36 times of equal
// length, so name order is time order. An unreadable directory gives none.
std::vector<std::string> findFiles(std::string_view dir, std::string_view pattern);

bool fileExists(std::string_view path);
// Size in bytes, or -1 when the file cannot be read.
long long fileSize(std::string_view path);
bool deleteFile(std::string_view path);
// Renames, replacing an existing `to`.
bool renameFile(std::string_view from, std::string_view to);
// Copies a file whole; fails when `to` exists and failIfExists is set. The
// copy is made like writeFileAtomic (a failed copy leaves `to` as it was); a
// new `to` gets the mode of `from`.
bool copyFile(std::string_view from, std::string_view to, bool failIfExists);

// Writes `bytes` as the whole new content of `path`, atomically: a temporary
// file in the same directory (a name starting with ".tmp-", which no
// pattern of the program matches, and findFiles never lists), fsync, rename.
// On failure the old file is untouched and the temporary is removed. `mode`
// (less the umask) applies to a new file; an existing file keeps its mode.
// A symbolic link is followed: the file it names is replaced, the link stays.
// A read-only file (not writable by us, or with no write bit at all) is not
// replaced: false. copyFile onto an existing `to` follows the same rules.
bool writeFileAtomic(std::string_view path, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file; false when it cannot be read. `opened`, when given,
// gets what fstat says of the descriptor read, taken before the reading (all
// zero when fstat fails), so that the bytes and the file's identity belong
// together.
bool readFile(std::string_view path, std::string& bytes, struct stat* opened = nullptr);

// Creates a directory and its parents (mode 0700 for those it makes).
bool makeDirs(std::string_view path);

// Fault injection for tests: the Nth write operation from now on (1 = the
// next) fails as a full disk would; 0 turns it off. Counts writeFileAtomic
// and copyFile calls and writeAllowed() calls. Any thread.
void failNthWrite(int n);
// Reports (and counts) one write; false when an injected fault says it fails.
// Layers that write files themselves (the WAV writer) call it per write.
bool writeAllowed();

} // namespace platform

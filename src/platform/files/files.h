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
// Whether anything at all has the name: a file, a directory, a link (even
// one that points nowhere), a FIFO. For names the program is about to create.
bool nameTaken(std::string_view path);
// Size in bytes, or -1 when the file cannot be read.
long long fileSize(std::string_view path);
bool deleteFile(std::string_view path);
// Renames, replacing an existing `to`.
bool renameFile(std::string_view from, std::string_view to);
// Copies a file whole; fails when `to` exists and failIfExists is set. The
// copy is made like writeFileAtomic (a failed copy leaves `to` as it was); a
// new `to` gets the mode of `from`.
bool copyFile(std::string_view from, std::string_view to, bool failIfExists);

// What an atomic write does when `path` is a symbolic link.
enum class linkpolicy {
    follow, // the file it names is replaced, the link stays (the user's own settings)
    refuse, // nothing is written, the refusal is logged (files in the program directory)
};

// Writes `bytes` as the whole new content of `path`, atomically: a temporary
// file in the same directory (a name starting with ".tmp-", which no
// pattern of the program matches, and findFiles never lists), fsync, rename.
// On failure the old file is untouched and the temporary is removed. `mode`
// (less the umask) applies to a new file; an existing file keeps its mode.
// A symbolic link is followed (the file it names is replaced, the link
// stays) or refused, as `links` says. A read-only file (not writable by us,
// or with no write bit at all) is not replaced: false. copyFile onto an
// existing `to` follows the same rules (links followed).
bool writeFileAtomic(std::string_view path, std::string_view bytes, unsigned mode = 0644,
                     linkpolicy links = linkpolicy::follow);

// Opens a file for reading without ever blocking in open(2) (a FIFO, a
// device) and refuses anything that is not a regular file (errno EINVAL for
// those). The descriptor reads in blocking mode; -1 on failure.
int openRegularForReading(std::string_view path);

// Creates a new file for writing: O_CREAT|O_EXCL|O_NOFOLLOW, so an existing
// name (a planted link above all) is never written through. A link found
// there is logged as refused. -1 on failure (errno EEXIST, ELOOP, ...).
int createExclusive(std::string_view path, unsigned mode);

// Opens a file to append to it, creating it (`mode`) when absent; never
// through a symbolic link (refused and logged) and only a regular file. -1
// on failure.
int openForAppend(std::string_view path, unsigned mode);

// Reads a whole file (a regular file only, opened as above); false when it
// cannot be read. `opened`, when given,
// gets what fstat says of the descriptor read, taken before the reading (all
// zero when fstat fails), so that the bytes and the file's identity belong
// together.
bool readFile(std::string_view path, std::string& bytes, struct stat* opened = nullptr);

// Creates a directory and its parents (mode 0700 for those it makes).
bool makeDirs(std::string_view path);

// Bytes free for us on the file system holding `path`, or -1 when unknown.
long long freeBytes(std::string_view path);

// Takes an advisory lock (flock) on the directory itself, held while the
// returned descriptor is open; -1 when another process holds it (errno
// EWOULDBLOCK) or the directory cannot be opened.
int lockDirectory(std::string_view path);

// What restrictToOwner did.
enum class modefix { fine, fixed, failed };
// Makes a regular file that group or others may read or write mode 0600. A
// missing file, or anything that is not a regular file, is fine (left alone). With
// `followLink` false a symbolic link is left alone (fine). On failure errno
// says why.
modefix restrictToOwner(std::string_view path, bool followLink);

// Fault injection for tests: the Nth write operation from now on (1 = the
// next) fails as a full disk would; 0 turns it off. Counts writeFileAtomic
// and copyFile calls and writeAllowed() calls. Any thread.
void failNthWrite(int n);
// How many writes writeAllowed() has counted since the start (to size a
// test's "fail each Nth write" loop). Any thread.
long long writesCounted();
// Makes freeBytes() answer `bytes` for every path (-1: the real answer).
void fakeFreeBytes(long long bytes);
// Reports (and counts) one write; false when an injected fault says it fails.
// Layers that write files themselves (the WAV writer) call it per write.
bool writeAllowed();

} // namespace platform

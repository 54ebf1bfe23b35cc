// The entry point's decisions that need no window and no event loop: which
// role the program plays, chosen by the name it was started under, and which
// directory is its program directory.
//
// Roles: a name containing "INSTALL" or "SETUP" (in any case) is the
// installer, one containing "UNINST" the uninstaller ("INSTALL" is tested
// first, so "uninstall" is the installer), any other the attendant.
//
// The program directory is the directory of argv[0] as given (symbolic links
// are not resolved; a relative one is taken from the current directory);
// when argv[0] holds no directory (the program was found on PATH), the
// directory of the executable itself.
//
// One attendant per program directory: the directory itself is locked
// (an advisory lock held for the program's life), so a second attendant on
// the same directory refuses to start whatever its runtime folder.
//
// Files holding callers' data (messages, call logs) or secrets (the
// settings with mailbox passwords, the line and mail passwords, the
// default remote-access code) are the owner's alone: restrictPrivateFiles
// makes any of them found readable by others mode 0600 at the start.
//
// Pure functions, any thread (the lock and the modes: the start, once).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace attendant {

enum class programrole { attendant, installer, uninstaller };

// The role for the program's file name (its last path component is used).
programrole roleOf(std::string_view argv0);

// The program directory for `argv0`: absolute, without a trailing '/'
// (the root directory is "/"). `cwd` is the current directory, `exePath` the
// executable's own path (/proc/self/exe), used when argv0 has no '/'.
std::string programDirectoryOf(std::string_view argv0, std::string_view cwd,
                               std::string_view exePath);

// Locks the program directory `dir` for as long as the returned descriptor
// stays open (the program's life). -1 when another attendant holds it or it
// cannot be locked; `error` then says so in a sentence for the user.
int lockProgramDirectory(const std::string& dir, std::string& error);

// Makes every private file mode 0600 that group or others may read or write,
// logging each change and each failure: in `configDir` orukepora.ini,
// telephony.ini and mail.ini (a link there is the owner's own and is
// followed), in `programDir` install.ini and every icm*.txt, icm*.wav and
// log*.txt (links are left alone: nothing is done through them). Returns
// how many could not be made private.
int restrictPrivateFiles(const std::string& programDir, const std::string& configDir);

// The same in steps, for a start that must not hold the loop: the patterns
// of the files of `programDir` it looks at, then each file alone; true when
// it was private or could be made so.
inline constexpr const char* privateStorePatterns[] = {"icm*.txt", "icm*.wav", "icm*.inf",
                                                       "log*.txt"};
bool restrictPrivateFile(const std::string& path, bool followLink);

} // namespace attendant

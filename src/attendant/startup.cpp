// Role by name and the program directory.
#include "attendant/startup.h"

#include "platform/base/log.h"
#include "platform/files/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace attendant {

namespace {

// Works out from argv[0] the program's role and directory, takes the lock that keeps a second
// attendant off that directory, and makes the settings, message and log files private to their
// owner. The role and directory are computed from text alone, without looking at the disk. The
// lock and the file pass do reach the disk, and explain a failure with the text of errno.
std::string upper(std::string_view s) {
    std::string u(s);
    std::transform(u.begin(), u.end(), u.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return u;
}

std::string directoryOf(std::string_view path, std::string_view cwd) {
    std::filesystem::path p{std::string(path)};
    std::filesystem::path dir = p.parent_path();
    if (dir.empty())
        dir = ".";
    if (dir.is_relative())
        dir = std::filesystem::path{std::string(cwd)} / dir;
    // With cwd "/opt/a", "./prog" becomes "/opt/a/." and normalizes to "/opt/a/"; the loop then
    // drops the slash, but leaves a bare "/" intact.
    std::string s = dir.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

} // namespace

programrole roleOf(std::string_view argv0) {
    std::size_t slash = argv0.rfind('/');
    // Just the last path component counts, so a directory called "setup" does not change the role.
    std::string name = upper(slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1));
    if (name.find("INSTALL") != std::string::npos || name.find("SETUP") != std::string::npos)
        return programrole::installer;
    if (name.find("UNINST") != std::string::npos)
        return programrole::uninstaller;
    return programrole::attendant;
}

std::string programDirectoryOf(std::string_view argv0, std::string_view cwd,
                               std::string_view exePath) {
    // A name without a slash was found through the search path and does not tell where the program
    // lies, so exePath decides.
    if (argv0.find('/') == std::string_view::npos)
        return directoryOf(exePath, cwd);
    return directoryOf(argv0, cwd);
}

int lockProgramDirectory(const std::string& dir, std::string& error) {
    int fd = platform::lockDirectory(dir);
    if (fd >= 0)
        return fd;
    if (errno == EWOULDBLOCK)
        error = "another attendant is already running on the program directory " + dir +
                "; only one may use it at a time";
    else
        error = "cannot lock the program directory " + dir + ": " + std::strerror(errno);
    return -1;
}

bool restrictPrivateFile(const std::string& path, bool followLink) {
    switch (platform::restrictToOwner(path, followLink)) {
    case platform::modefix::fine:
        return true;
    case platform::modefix::fixed:
        platform::logLine("main",
                          "made " + path + " private (mode 0600): it was open to other users");
        return true;
    case platform::modefix::failed:
        platform::logLine("main", "cannot make " + path + " private (it is open to other users): " +
                                      std::strerror(errno));
        return false;
    }
    return false;
}

int restrictPrivateFiles(const std::string& programDir, const std::string& configDir) {
    int failed = 0;
    for (const char* name : {"orukepora.ini", "telephony.ini", "mail.ini"})
        failed += !restrictPrivateFile(configDir + "/" + name, true);
    failed += !restrictPrivateFile(programDir + "/install.ini", false);
    for (const char* pattern : privateStorePatterns)
        for (const std::string& name : platform::findFiles(programDir, pattern))
            failed += !restrictPrivateFile(programDir + "/" + name, false);
    return failed;
}

} // namespace attendant

// Finishing an installation and removing one.
#include "setup/installation.h"

#include "platform/files/files.h"
#include "platform/shell/autostart.h"
#include "setup/installrecord.h"
#include "setup/menuentries.h"

#include <cstdlib>
#include <unistd.h>

namespace setup {

bool installedFromPackage(const std::string& dir, std::string& where) {
    // The program as the package's start command links it.
    const std::string program = dir + "/orukepora";
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(program.c_str(), target.data(), target.size() - 1);
    if (n > 0) {
        target.resize(static_cast<std::size_t>(n));
        if (target.front() == '/' && target.rfind(dir + "/", 0) != 0) {
            where = program + " is a link to " + target;
            return true;
        }
    }
    // The package's menu entry in a system data folder.
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share:/usr/share";
    for (std::size_t at = 0; at <= list.size();) {
        std::size_t colon = list.find(':', at);
        if (colon == std::string::npos)
            colon = list.size();
        const std::string folder = list.substr(at, colon - at);
        at = colon + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string entry = folder + "/applications/oru-sorvane-kepora.desktop";
        if (::access(entry.c_str(), F_OK) == 0) {
            where = entry;
            return true;
        }
    }
    return false;
}

// Carries out the steps that follow a copy, and undoes them on removal. Finishing tries every step
// even after one has failed, so the result is true only if all succeeded, and a later failure may
// replace the sentence in error. Removal deletes only the [uninstall] section of the record, which
// leaves the greeting digests readable for the decision on each file.
bool finishInstallation(const setupcopy& copy, std::string& error) {
    const std::string& dir = copy.directory();
    bool fine = true;
    for (const setupcopy::greeting& g : copy.greetings())
        fine = recordShipped(dir, g.name, g.digest) && fine;
    if (!fine)
        error = "Cannot write the installation's record " + dir + "/" + recordFile + ".";
    if (!addShortcuts(dir, error))
        fine = false;
    if (!addRemovalRecord(dir)) {
        error = "Cannot write the installation's record " + dir + "/" + recordFile + ".";
        fine = false;
    }
    if (!addRemovalEntry(dir, error))
        fine = false;
    return fine;
}

void removeInstallation(const std::string& dir, std::vector<std::string>& kept) {
    removeRemovalEntry();
    removeRemovalRecord(dir);
    removeShortcuts();
    // A start-at-log-on entry left for this program would start nothing.
    platform::removeAutostart(dir + "/" + fileNames[0]);
    for (int i = 0; i < fileCount; ++i) {
        const std::string path = dir + "/" + fileNames[i];
        if (i >= firstGreeting && i <= lastGreeting && platform::nameTaken(path)) {
            std::string digest;
            // A greeting whose digest cannot be read counts as the owner's and is kept; one that
            // is absent never reaches this test.
            if (!fileDigest(path, digest) || !wasShipped(dir, fileNames[i], digest)) {
                kept.push_back(fileNames[i]);
                continue;
            }
        }
        ::unlink(path.c_str());
    }
    ::unlink((dir + "/" + moduleName).c_str());
}

} // namespace setup

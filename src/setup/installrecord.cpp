// The installation's record in install.ini.
#include "setup/installrecord.h"

#include "platform/files/files.h"
#include "platform/profile/profile.h"
#include "setup/setupfile.h"

#include <cstdint>
#include <cstdio>

namespace setup {

namespace {

// Stores two independent sections in one ini file: the removal entry, and a space-separated list
// of digests for each greeting. Every lookup goes through read(), where a missing key gives an
// empty string, so "not recorded" and "empty" are the same answer. Recording and adding first
// check what is there, so repeating them writes nothing new.
constexpr const char* uninstallSection = "uninstall";
constexpr const char* greetingsSection = "greetings";
constexpr std::size_t listSize = 4096;

std::string recordPath(const std::string& dir) {
    return dir + "/" + recordFile;
}

std::string read(const std::string& dir, const char* section, std::string_view key) {
    return platform::getProfileString(section, key, "", listSize, recordPath(dir));
}

} // namespace

std::string contentDigest(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char buf[40];
    // The hash is padded to 16 digits and the length follows in decimal; empty input gives
    // "cbf29ce484222325-0".
    std::snprintf(buf, sizeof buf, "%016llx-%zu", static_cast<unsigned long long>(h), bytes.size());
    return buf;
}

bool fileDigest(const std::string& path, std::string& digest) {
    std::string bytes;
    if (!platform::readFile(path, bytes))
        return false;
    digest = contentDigest(bytes);
    return true;
}

bool wasShipped(const std::string& dir, const std::string& name, const std::string& digest) {
    // The spaces at both ends make the search match whole digests only, so one ending in "-480" is
    // not found inside one ending in "-48044".
    const std::string list = " " + read(dir, greetingsSection, name) + " ";
    return list.find(" " + digest + " ") != std::string::npos;
}

bool recordShipped(const std::string& dir, const std::string& name, const std::string& digest) {
    if (wasShipped(dir, name, digest))
        return true;
    std::string list = read(dir, greetingsSection, name);
    // New digests go to the end, so trimming from the front up to a space drops the oldest one
    // whole. A sole remaining digest has no space and is never dropped.
    list = list.empty() ? digest : list + " " + digest;
    // A list too long for a read would lose its newest entries: the oldest go.
    while (list.size() >= listSize - 1 && list.find(' ') != std::string::npos)
        list.erase(0, list.find(' ') + 1);
    return platform::writeProfileString(greetingsSection, name, list, recordPath(dir));
}

bool hasRemovalRecord(const std::string& dir) {
    return !read(dir, uninstallSection, "DisplayName").empty();
}

bool addRemovalRecord(const std::string& dir) {
    if (hasRemovalRecord(dir))
        return true;
    std::string files = std::string(fileNames[0]) + ";" + uninstallerName + ";" + moduleName;
    for (int i = 1; i < fileCount; ++i)
        files += std::string(";") + fileNames[i];
    const std::string path = recordPath(dir);
    // DisplayName is written last because hasRemovalRecord tests it: if an earlier write fails,
    // the next call tries again.
    return platform::writeProfileString(uninstallSection, "UninstallString",
                                        dir + "/" + uninstallerName, path) &&
           platform::writeProfileString(uninstallSection, "Files", files, path) &&
           platform::writeProfileString(uninstallSection, "DisplayName", removalTitle, path);
}

bool removeRemovalRecord(const std::string& dir) {
    // No file means nothing to delete, which counts as success.
    if (!platform::fileExists(recordPath(dir)))
        return true;
    return platform::deleteProfileSection(uninstallSection, recordPath(dir));
}

} // namespace setup

// The group, its shortcuts and the removal entry as XDG files.
#include "setup/menuentries.h"

#include "platform/files/files.h"
#include "platform/shell/autostart.h"
#include "setup/installrecord.h"
#include "setup/setupfile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace setup {

namespace {

// These four names serve twice: they make the paths in shortcutFiles() and are cited inside the
// menu file's text. After a rename, removeShortcuts() no longer finds files written under the old
// name.
constexpr const char* attendantEntry = "oru-sorvane-kepora.desktop";
constexpr const char* manualEntry = "oru-sorvane-kepora-manual.desktop";
constexpr const char* uninstEntry = "oru-sorvane-kepora-uninst.desktop";
constexpr const char* directoryEntry = "oru-sorvane.directory";

// A variable counts only when it holds an absolute path; unset, empty or relative values fall
// through to `fallback` under HOME. With HOME=/home/u and XDG_DATA_HOME unset, the data home is
// /home/u/.local/share. The fallback starts with a slash, so the path stays absolute even without
// HOME.
std::string xdgHome(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + fallback;
}

std::string applications() {
    return dataHome() + "/applications";
}

// Desktops merge the menu files found in applications-merged into their applications menu, so the
// group appears without editing the user's own menu.
std::string menuFile() {
    return configHome() + "/menus/applications-merged/oru-sorvane.menu";
}

// A file URL: every byte but the unreserved ones and '/' percent-encoded.
std::string fileUrl(const std::string& path) {
    std::string url = "file://";
    // The byte is taken as unsigned because isalnum is undefined for negative values, which a
    // plain char can give for non-ASCII bytes.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
            continue;
        }
        // Room for the percent sign, two hex digits and the closing NUL: a space becomes %20.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        url += hex;
    }
    return url;
}

// Only `program` is quoted, through autostartExec. The title and comment go in as they are, so
// they must stay on one line, and `categories` must bring its own closing semicolon.
std::string application(const char* title, const std::string& program, const char* comment,
                        const char* categories) {
    return std::string("[Desktop Entry]\nType=Application\nVersion=1.0\nName=") + title +
           "\nComment=" + comment + "\nExec=" + platform::autostartExec(program) +
           "\nTerminal=false\nCategories=" + categories + "\n";
}

// The folder is everything before the last slash and is made first, since a new account may lack
// the menus or desktop-directories folders.
bool put(const std::string& path, const std::string& text, std::string& error) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (platform::makeDirs(folder) && platform::writeFileAtomic(path, text, 0644))
        return true;
    error = "Cannot write " + path + ": " + std::strerror(errno) + ".";
    return false;
}

} // namespace

std::string dataHome() {
    return xdgHome("XDG_DATA_HOME", "/.local/share");
}

std::string configHome() {
    return xdgHome("XDG_CONFIG_HOME", "/.config");
}

std::string installDirectory() {
    return dataHome() + "/kepora";
}

// The order matters: addShortcuts() pairs these paths by index with its texts. removeShortcuts()
// walks the same list, so a file added here is also removed.
std::vector<std::string> shortcutFiles() {
    return {applications() + "/" + attendantEntry, applications() + "/" + manualEntry,
            applications() + "/" + uninstEntry,
            dataHome() + "/desktop-directories/" + directoryEntry, menuFile()};
}

// Kept out of shortcutFiles(), so removing the shortcuts leaves this entry in place until
// removeRemovalEntry() is called.
std::string removalEntryFile() {
    return applications() + "/orukepora-uninstall.desktop";
}

bool addShortcuts(const std::string& dir, std::string& error) {
    const std::vector<std::string> files = shortcutFiles();
    // One text for each path of shortcutFiles(), in the same order: attendant, manual,
    // uninstaller, group directory, menu. A new path needs its text at the same index, or the loop
    // below would read past this array.
    const std::string texts[] = {
        application(attendantTitle, dir + "/" + fileNames[0],
                    "Answers the telephone, plays the greeting and records messages",
                    "Network;Telephony;"),
        std::string("[Desktop Entry]\nType=Link\nVersion=1.0\nName=") + manualTitle +
            "\nURL=" + fileUrl(dir + "/" + fileNames[1]) + "\n",
        application(uninstallTitle, dir + "/" + uninstallerName,
                    "Removes the Kepora program files; messages and settings stay",
                    "Network;Telephony;"),
        std::string("[Desktop Entry]\nType=Directory\nVersion=1.0\nName=") + groupName + "\n",
        std::string("<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                    "    \"http://www.freedesktop.org/standards/menu-spec/menu-1.0.dtd\">\n"
                    "<Menu>\n"
                    "    <Name>Applications</Name>\n"
                    "    <Menu>\n"
                    "        <Name>") +
            groupName + "</Name>\n        <Directory>" + directoryEntry +
            "</Directory>\n        <Include>\n"
            "            <Filename>" +
            attendantEntry + "</Filename>\n            <Filename>" + manualEntry +
            "</Filename>\n            <Filename>" + uninstEntry +
            "</Filename>\n        </Include>\n    </Menu>\n</Menu>\n",
    };
    // Stops at the first failure and leaves the files already written. The menu file comes last,
    // after the entries it names.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!put(files[i], texts[i], error))
            return false;
    return true;
}

bool addRemovalEntry(const std::string& dir, std::string& error) {
    // An existing entry counts as success and keeps its old Exec line, even when `dir` is now
    // another folder.
    if (platform::nameTaken(removalEntryFile()))
        return true;
    return put(removalEntryFile(),
               application(removalTitle, dir + "/" + uninstallerName,
                           "Removes the Kepora Answering Attendant from this computer",
                           "Settings;PackageManager;"),
               error);
}

// Results of unlink are ignored, so one failure does not stop the others from being removed. The
// folders stay.
void removeShortcuts() {
    for (const std::string& f : shortcutFiles())
        ::unlink(f.c_str());
}

void removeRemovalEntry() {
    ::unlink(removalEntryFile().c_str());
}

} // namespace setup

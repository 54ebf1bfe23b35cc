// The installation's place on the desktop: the program group "Oru Sorvane"
// with its three shortcuts, and the entry that lists the installation among
// removable software. They are XDG desktop entries, the way desktops find
// programs:
//
//   $XDG_DATA_HOME/applications/oru-sorvane-kepora.desktop          the attendant
//   $XDG_DATA_HOME/applications/oru-sorvane-kepora-manual.desktop   the manual (a link)
//   $XDG_DATA_HOME/applications/oru-sorvane-kepora-uninst.desktop   the uninstaller
//   $XDG_DATA_HOME/desktop-directories/oru-sorvane.directory        the group's name
//   $XDG_CONFIG_HOME/menus/applications-merged/oru-sorvane.menu     the group
//   $XDG_DATA_HOME/applications/orukepora-uninstall.desktop         the removal entry,
//       "Kepora Answering Attendant Uninstall" among the system settings
//
// ($XDG_DATA_HOME defaults to ~/.local/share, $XDG_CONFIG_HOME to ~/.config.)
// The installation directory is $XDG_DATA_HOME/kepora. Every file is written
// whole (a temporary file, then a rename); programs are named in Exec lines
// quoted, so any path reads back as itself and runs nothing else.
//
// Any thread, one at a time.
#pragma once

#include <string>
#include <vector>

namespace setup {

inline constexpr const char* groupName = "Oru Sorvane";
inline constexpr const char* attendantTitle = "Kepora Telephone Answering Attendant";
inline constexpr const char* manualTitle = "Manual for Kepora Answering Attendant";
inline constexpr const char* uninstallTitle = "Uninstall Kepora Answering Attendant";

std::string dataHome();
std::string configHome();
// $XDG_DATA_HOME/kepora.
std::string installDirectory();

// The paths of the group's files: the three shortcuts, the group's
// directory entry and its menu file.
std::vector<std::string> shortcutFiles();
std::string removalEntryFile();

// Writes the group and its shortcuts to the programs in `dir` (replacing
// older ones). False with a sentence in `error` when one cannot be written.
bool addShortcuts(const std::string& dir, std::string& error);
// Writes the removal entry for `dir` unless it exists.
bool addRemovalEntry(const std::string& dir, std::string& error);
// Delete what the two above wrote; missing files are fine.
void removeShortcuts();
void removeRemovalEntry();

} // namespace setup

// The start-at-log-on entry: an XDG autostart desktop entry,
// $XDG_CONFIG_HOME/autostart/kepora.desktop (~/.config when the variable is
// unset), that starts a program when the user logs on. The entry names one
// program by its path in its Exec line (quoted as the desktop entry format
// asks, so any path reads back as itself and runs nothing else).
//
// Files are written whole (a temporary file, then a rename). Any thread, but
// one at a time.
#pragma once

#include <string>

namespace platform {

// The entry's path.
std::string autostartFile();

// The Exec value that starts `programPath` with no arguments.
std::string autostartExec(const std::string& programPath);

// True when the entry exists and starts exactly `programPath`.
bool autostartNames(const std::string& programPath);

// Writes the entry for `programPath` unless it already names it. False when
// it cannot be written.
bool addAutostart(const std::string& programPath);

// Removes the entry when it names `programPath`; an entry for another
// program stays. True when no entry for `programPath` is left.
bool removeAutostart(const std::string& programPath);

} // namespace platform

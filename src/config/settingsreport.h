// Bad settings are reported, not guessed silently. The reading rules stay as
// they are (a missing or unreadable file gives the defaults, a number is its
// leading integer, a switch is on when it contains "ON"); what changes is
// that each value a rule had to replace, and each greeting or prompt that
// cannot be played, is logged once: when it is first met, and at the start
// (reportSettingsAtStart reads every key once). A settings file that exists
// but cannot be read is logged by the profile layer, also once.
//
// Once means once per key and value (or per file) for the program's life: a
// key read every second does not flood the log, and a value changed to
// another bad one is reported again.
//
// Usage:
//     config::reportReplaced("settings", "rings", "1e20", "1");
//     config::reportUnplayable(path);
//
// Loop thread only.
#pragma once

#include <string_view>

namespace config {

// Logs "[section] key=value is not ...; read as readAs" once per section,
// key and value.
void reportReplaced(std::string_view section, std::string_view key, std::string_view value,
                    std::string_view what);

// Logs that the sound file at `path` cannot be played, once per path.
void reportUnplayable(std::string_view path);

// Reads every key of [settings] and of the mailbox sections once, so that a
// bad value is reported at the start rather than at its first use.
void reportSettingsAtStart();

// Whether `value` is exactly a number the leading-integer rule reads as it
// stands: optional spaces and sign, digits, optional spaces, within int.
bool isPlainNumber(std::string_view value);

// Forgets what was reported (tests).
void forgetReports();

} // namespace config

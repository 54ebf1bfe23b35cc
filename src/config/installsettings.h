// Settings of the installation rather than of the user: the file
// "install.ini" in the program directory, written by the installer.
//
//     [install]
//     remotecode=7150
//
// remotecode is the default remote-access code: the password of every
// mailbox section that has no password key of its own, the same value for
// remote access and for the mailbox settings page (both read it through
// config::readMailboxText(m, config::keys::password)). Absent file, key or
// an empty value: "7150". Read at every use, cut to 18 characters. The code
// is a secret: never log it.
#pragma once

#include <string>
#include <string_view>

namespace config {

inline constexpr const char* installSettingsFile = "install.ini";
inline constexpr const char* installSection = "install";
inline constexpr const char* remoteCodeKey = "remotecode";
inline constexpr const char* builtInRemoteCode = "7150";

// szCurrentDirectory + "/install.ini".
std::string installSettingsPath();

// The installation's default remote-access code.
std::string defaultRemoteCode();

// Sets it (the installer). False when the file cannot be written. The file is
// created with mode 0600.
bool writeDefaultRemoteCode(std::string_view code);

} // namespace config

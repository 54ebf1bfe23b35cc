// The mail server settings: their own file "mail.ini" beside the main
// configuration file (in platform::configDir()), section [smtp]. The file
// holds the server password, so it is kept at mode 0600.
//
//     [smtp]
//     server=mail.example.org     host name or address; empty: mail is not set up
//     port=587                    default 587, or 465 for security=tls
//     security=starttls           starttls (default), tls, or none
//     user=me@example.org         login; empty: no login
//     password=...                the login's password
//     from=me@example.org         the sender address (default: user, when it is one)
//     cafile=/path/ca.pem         optional: trust this CA bundle instead of the system's
//
// "starttls" connects in clear and insists on STARTTLS before anything else
// is said; "tls" speaks TLS from the first byte (smtps); "none" never
// encrypts and is meant for a relay on the same machine. The server's
// certificate and name are always verified.
//
// Loop thread only (the profile layer does no locking); the struct itself
// is a plain value that may be handed to the mail worker.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class smtpsecurity { starttls, tls, none };

// The settings file's bare name and its section.
inline constexpr const char* mailSettingsFile = "mail.ini";
inline constexpr const char* mailSettingsSection = "smtp";

struct smtpsettings {
    std::string server;                             // host name or address; empty: not set up
    int port = 0;                                   // 0: the default of `security`
    smtpsecurity security = smtpsecurity::starttls; // how the connection is protected
    std::string user;                               // login name; empty: no login
    std::string password;                           // never logged or shown
    std::string from;                               // the sender address
    std::string cafile;                             // CA bundle to trust; empty: the system's
    // Why the file's values cannot be used (an unknown security, a bad
    // port), or empty. A transfer with a problem fails without connecting.
    std::string problem;

    bool configured() const { return !server.empty(); }
    // The port to use: `port`, or 465 for tls and 587 otherwise.
    int effectivePort() const;
};

// "starttls", "tls", "none" (case-insensitive; empty is starttls). False for
// anything else.
bool parseSecurity(std::string_view text, smtpsecurity& security);
const char* securityText(smtpsecurity security);

// The full path of mail.ini (configDir() + "/mail.ini").
std::string mailSettingsPath();

// Reads the settings from `path` (default: mail.ini). A missing file gives
// settings that are not configured. Logs one warning when the file can be
// read by other users (it holds a password).
smtpsettings readSmtpSettings(const std::string& path = mailSettingsPath());

// Writes every key of `s` (except `problem`) to `path` and makes the file
// mode 0600. False when the file cannot be written.
bool writeSmtpSettings(const smtpsettings& s, const std::string& path = mailSettingsPath());

} // namespace platform

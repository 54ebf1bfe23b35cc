// Reading and writing mail.ini through the profile operations. The file is
// read afresh for every mail, like the main configuration file, so a change
// made by the setup command applies to the next mail.
#include "platform/mail/smtpsettings.h"

#include "platform/base/fixedtext.h"
#include "platform/base/log.h"
#include "platform/base/plaintext.h"
#include "platform/files/files.h"
#include "platform/profile/profile.h"

#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr unsigned privateMode = 0600;

// A missing key and an empty one both come back as "", so the callers need only test for empty.
std::string readKey(const std::string& path, const char* key) {
    return getProfileString(mailSettingsSection, key, "", longValueSize, path);
}

} // namespace

int smtpsettings::effectivePort() const {
    if (port > 0)
        return port;
    return security == smtpsecurity::tls ? 465 : 587;
}

bool parseSecurity(std::string_view text, smtpsecurity& security) {
    std::string t = lowerCase(text);
    if (t.empty() || t == "starttls")
        security = smtpsecurity::starttls;
    else if (t == "tls")
        security = smtpsecurity::tls;
    else if (t == "none")
        security = smtpsecurity::none;
    else
        return false;
    return true;
}

const char* securityText(smtpsecurity security) {
    switch (security) {
    case smtpsecurity::starttls:
        return "starttls";
    case smtpsecurity::tls:
        return "tls";
    case smtpsecurity::none:
        return "none";
    }
    // Reached only for a value outside the enum.
    return "starttls";
}

std::string mailSettingsPath() {
    return profilePath(mailSettingsFile);
}

smtpsettings readSmtpSettings(const std::string& path) {
    smtpsettings s;
    s.server = readKey(path, "server");
    s.user = readKey(path, "user");
    s.password = readKey(path, "password");
    s.from = readKey(path, "from");
    s.cafile = readKey(path, "cafile");
    // A login without '@' is not taken as an address; `from` then stays empty and smtpSend refuses
    // the mail for want of a sender.
    if (s.from.empty() && s.user.find('@') != std::string::npos)
        s.from = s.user;

    std::string security = readKey(path, "security");
    if (!parseSecurity(security, s.security))
        s.problem =
            "unknown security '" + security + "' in " + path + " (use starttls, tls or none)";

    std::string port = readKey(path, "port");
    if (!port.empty()) {
        int value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // The whole text must be the number: for "587x" parsing stops at the 'x', so `end` is not
        // the end of the text and the value is refused. A number too big for int sets `ec`.
        if (ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            s.problem = "bad port '" + port + "' in " + path;
        else
            s.port = value;
    }

    struct stat st {};
    // 077 covers the rights of group and others: mode 0640 leaves 040 and warns, 0600 leaves 0.
    // Without a password nothing is checked.
    if (!s.password.empty() && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        logLine("mail", path + " can be read by other users; it holds a password (chmod 600 it)");
    return s;
}

bool writeSmtpSettings(const smtpsettings& s, const std::string& path) {
    if (std::size_t slash = path.rfind('/');
        slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash)))
        return false;
    // An existing file keeps its mode through the profile's writes: make it
    // private before the password goes in.
    ::chmod(path.c_str(), privateMode);
    // Must outlive `keys`, which holds only views of the text.
    std::string port = s.port > 0 ? std::to_string(s.port) : std::string();
    // A key without a value is removed from the file, so port and cafile return to their defaults.
    // The others are written even when empty.
    const struct {
        const char* key;
        std::optional<std::string_view> value;
    } keys[] = {
        {"server", s.server},
        {"port", port.empty() ? std::nullopt : std::optional<std::string_view>(port)},
        {"security", securityText(s.security)},
        {"user", s.user},
        {"password", s.password},
        {"from", s.from},
        {"cafile", s.cafile.empty() ? std::nullopt : std::optional<std::string_view>(s.cafile)},
    };
    for (const auto& k : keys) {
        // Each key is a write of its own; after a failure the keys before it are already in the
        // file.
        if (!writeProfileString(mailSettingsSection, k.key, k.value, path))
            return false;
    }
    // Repeated because the file may not have existed at the first chmod, whose result is ignored
    // for that reason. Here a failure counts, although the keys have been written.
    return ::chmod(path.c_str(), privateMode) == 0;
}

} // namespace platform

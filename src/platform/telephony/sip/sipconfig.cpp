#include "platform/telephony/sip/sipconfig.h"

#include "platform/base/plaintext.h"
#include "platform/profile/profile.h"
#include "platform/telephony/sip/sipconfigcheck.h"

#include <fstream>
#include <iterator>

#include <cctype>
#include <sys/stat.h>

namespace platform::sip {

namespace {

constexpr unsigned maxDevices = maxDeviceSections;
// Longer values are cut; nothing the program writes comes near it.
constexpr std::size_t valueSize = 512;
// A value no key can hold: tells "missing" from "empty".
constexpr std::string_view missing = "\x01missing\x01";

const char* const deviceKeys[] = {
    "name",        "bind",      "registrar",     "user",       "authuser",    "password",
    "displayname", "transport", "outboundproxy", "dialdomain", "ringseconds", "noanswerseconds",
    "acceptfrom",  "rtpports",  "mediaenc",      "realm",      "tlsca",       "tlsfingerprint",
    "mwipassword"};

std::string lower(std::string_view s) {
    return lowerCase(s);
}

std::string trim(std::string_view s) {
    return std::string(trimSpace(s));
}

// A colon is not accepted, so an IPv6 address without brackets fails in parseHostPort(): "::1"
// splits at the last colon into host ":" and port "1", and that host is refused.
bool hostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

void keepPrivate(std::string_view file, std::vector<std::string>* problems) {
    std::string path = profilePath(file);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
        return;
    // The mask keeps the owner's bits and clears those of group and others: 0644 becomes 0600,
    // 0750 becomes 0700. The message is added only once the change has succeeded.
    if (::chmod(path.c_str(), st.st_mode & 0700) == 0 && problems)
        problems->push_back(path + ": was readable by others; made private (it holds passwords)");
}

// What the file says of itself: its sections, and the mistakes a reader by
// key would pass over.
devicefileshape shapeOf(std::string_view file) {
    std::string path = profilePath(file);
    std::ifstream in(path, std::ios::binary);
    // A missing file gives a shape with no sections and no problems, which makes loadDevices()
    // return the embedded default.
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return checkDeviceFile(text, path);
}

} // namespace

std::span<const char* const> deviceKeyNames() {
    return deviceKeys;
}

bool isDeviceKey(std::string_view key) {
    std::string k = lower(trim(key));
    for (const char* known : deviceKeys)
        if (k == known)
            return true;
    return false;
}

sipdevice defaultDevice() {
    sipdevice d;
    d.bind = {"127.0.0.1", defaultLinePort};
    d.user = "kepora";
    d.authUser = d.user;
    return d;
}

bool parseHostPort(std::string_view text, hostport& out) {
    std::string t = trim(text);
    std::string_view s = t;
    hostport r;
    std::string_view portText;
    if (!s.empty() && s.front() == '[') {
        std::size_t close = s.find(']');
        // A closing bracket at position 1 means "[]", an empty address.
        if (close == std::string_view::npos || close < 2)
            return false;
        // For "[::1]:5070" the bracket closes at 4, so the host is the three characters "::1" and
        // ":5070" remains for the port.
        r.host = std::string(s.substr(1, close - 1));
        for (char c : r.host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        std::string_view rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            portText = rest.substr(1);
            if (portText.empty())
                return false;
        }
    } else {
        // Without a colon the position is npos, and substr() then takes the whole text as the
        // host.
        std::size_t colon = s.rfind(':');
        std::string_view host = s.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = s.substr(colon + 1);
            if (portText.empty())
                return false;
        }
        if (host.empty())
            return false;
        for (char c : host)
            if (!hostChar(c))
                return false;
        r.host = std::string(host);
    }
    if (r.host.empty())
        return false;
    // Both branches have refused a colon with nothing after it, so an empty port text here means
    // none was written, and the port stays 0.
    if (!portText.empty()) {
        unsigned port = 0;
        if (!parseBounded(portText, 1, 65535, port))
            return false;
        r.port = static_cast<std::uint16_t>(port);
    }
    // Assigned only on success: after a failure the caller still has what it passed in, which
    // readDeviceValues() relies on for its defaults.
    out = r;
    return true;
}

bool parseTransport(std::string_view text, siptransport& out) {
    std::string t = lower(trim(text));
    if (t == "udp")
        out = siptransport::udp;
    else if (t == "tcp")
        out = siptransport::tcp;
    else if (t == "tls")
        out = siptransport::tls;
    else
        return false;
    return true;
}

bool parseFingerprint(std::string_view text, std::array<std::uint8_t, 32>* out) {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t n = 0, digits = 0;
    unsigned cur = 0;
    for (char ch : text) {
        if (ch == ':' || ch == ' ') {
            if (digits % 2)
                return false;
            continue;
        }
        int v = std::isxdigit(static_cast<unsigned char>(ch))
                    ? (std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                                                    : (std::tolower(ch) - 'a' + 10))
                    : -1;
        if (v < 0 || n == bytes.size())
            return false;
        cur = cur * 16 + static_cast<unsigned>(v);
        if (++digits % 2 == 0) {
            bytes[n++] = static_cast<std::uint8_t>(cur);
            cur = 0;
        }
    }
    if (n != bytes.size() || digits % 2)
        return false;
    if (out)
        *out = bytes;
    return true;
}

const char* transportName(siptransport t) {
    switch (t) {
    case siptransport::udp:
        return "udp";
    case siptransport::tcp:
        return "tcp";
    case siptransport::tls:
        return "tls";
    }
    return "udp";
}

bool parseMediaEnc(std::string_view text, mediaencryption& out) {
    std::string t = lower(trim(text));
    if (t == "none")
        out = mediaencryption::none;
    else if (t == "srtp-optional")
        out = mediaencryption::optional;
    else if (t == "srtp-mandatory")
        out = mediaencryption::mandatory;
    else
        return false;
    return true;
}

const char* mediaEncName(mediaencryption m) {
    switch (m) {
    case mediaencryption::automatic:
        return "";
    case mediaencryption::none:
        return "none";
    case mediaencryption::optional:
        return "srtp-optional";
    case mediaencryption::mandatory:
        return "srtp-mandatory";
    }
    return "";
}

mediaencryption effectiveMediaEnc(const sipdevice& d) {
    if (d.mediaEnc != mediaencryption::automatic)
        return d.mediaEnc;
    return d.transport == siptransport::tls ? mediaencryption::optional : mediaencryption::none;
}

std::vector<sipdevice> loadDevices(std::string_view file, std::vector<std::string>* problems) {
    keepPrivate(file, problems);
    devicefileshape shape = shapeOf(file);
    if (problems)
        problems->insert(problems->end(), shape.problems.begin(), shape.problems.end());
    std::vector<sipdevice> out;
    // Stops at the first number without a section: with 0, 1 and 3 present, devices 0 and 1 are
    // read, and checkDeviceFile() has already reported 3.
    for (unsigned i = 0; i < maxDevices && shape.sections.test(i); ++i) {
        std::string section = "device" + std::to_string(i);
        auto value = [&](std::string_view key) {
            std::string v = getProfileString(section, key, missing, valueSize, file);
            return v == missing ? std::string() : trim(v);
        };
        out.push_back(readDeviceValues(
            value, i, out.empty() ? std::string() : out.front().bind.host, problems));
    }
    // Only a file without any line device gives the embedded default: one
    // whose devices cannot be read gives none rather than a line its owner
    // did not ask for.
    if (out.empty() && shape.sections.none())
        out.push_back(defaultDevice());
    return out;
}

bool writeDevice(std::string_view file, unsigned index, const sipdevice& d) {
    std::string section = "device" + std::to_string(index);
    std::string bind;
    bool v6 = d.bind.host.find(':') != std::string::npos;
    if (v6)
        bind.push_back('[');
    bind.append(d.bind.host);
    if (v6)
        bind.push_back(']');
    if (d.bind.port) {
        bind.push_back(':');
        bind.append(std::to_string(d.bind.port));
    }
    struct kv {
        const char* key;
        std::string value;
    } const values[] = {
        {"name", d.name},
        {"bind", bind},
        {"registrar", d.registrar},
        {"user", d.user},
        {"authuser", d.authUser == d.user ? std::string() : d.authUser},
        {"password", d.password},
        {"displayname", d.displayName},
        {"transport", transportName(d.transport)},
        {"outboundproxy", d.outboundProxy},
        {"dialdomain", d.dialDomain},
        {"ringseconds", std::to_string(d.ringSeconds)},
        {"noanswerseconds", std::to_string(d.noAnswerSeconds)},
        {"acceptfrom", d.acceptFrom},
        {"rtpports", d.rtpPortMin
                         ? std::to_string(d.rtpPortMin) + "-" + std::to_string(d.rtpPortMax)
                         : std::string()},
        {"mediaenc", mediaEncName(d.mediaEnc)},
        {"realm", d.realm},
        {"tlsca", d.tlsCa},
        {"tlsfingerprint", d.tlsFingerprint},
        {"mwipassword", d.mwiPassword},
    };
    // One write: a full disk never leaves half a section.
    std::vector<profilekey> keys;
    for (const kv& v : values)
        keys.push_back({v.key, v.value});
    return writeProfileKeys(section, keys, file);
}

} // namespace platform::sip

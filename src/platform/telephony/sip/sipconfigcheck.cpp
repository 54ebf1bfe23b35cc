#include "platform/telephony/sip/sipconfigcheck.h"

#include "platform/base/plaintext.h"
#include "platform/telephony/sip/sipaddress.h"
#include "platform/telephony/sip/sipguard.h"

#include <cctype>
#include <charconv>

namespace platform::sip {

namespace {

// The N of "deviceN" (as the reader spells it: no sign, no leading zero), or -1.
int deviceNumber(std::string_view section) {
    // Expects a lower-case name, as checkDeviceFile() passes it. "device7" gives 7; "device",
    // "device07" and "device32" give -1. The leading zero matters because loadDevices() builds its
    // section names with to_string() and would never ask for "device07".
    constexpr std::string_view prefix = "device";
    if (section.substr(0, prefix.size()) != prefix)
        return -1;
    std::string_view digits = section.substr(prefix.size());
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return -1;
    unsigned n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The end pointer check refuses trailing characters, as in "device3x"; the error code covers a
    // number too large for unsigned.
    if (ec != std::errc() || p != digits.data() + digits.size() || n >= maxDeviceSections)
        return -1;
    return static_cast<int>(n);
}

// A name fit to quote back: printable, not too long.
std::string shown(std::string_view s) {
    std::string r;
    // The cut and the '?' keep a stray long or binary line from spoiling the one-line message.
    for (char c : s.substr(0, 40))
        r.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
    return r;
}

// Text fit for a SIP header: no control characters (CR/LF would start a new
// header), no spaces, no characters that end a URI or a header value.
bool uriSafe(std::string_view s) {
    for (char c : s) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // be refused as control characters.
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>' || c == '"' || c == ',')
            return false;
    }
    return true;
}

// Display names go inside quotes.
bool nameSafe(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        // Spaces are fine within quotes, but a quote would end the quoted name and a backslash
        // would escape what follows it.
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\\')
            return false;
    }
    return true;
}

} // namespace

// The whole text must be the number: "60s", " 60" and "4294967296" (too large for a 32-bit
// unsigned) all fail. On failure `out` is left alone, so a caller's default survives.
bool parseBounded(std::string_view s, unsigned lo, unsigned hi, unsigned& out) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

unsigned rtpPortPairs(unsigned lo, unsigned hi) {
    unsigned first = (lo + 1) & ~1u; // the first even port
    return hi > first ? (hi - 1 - first) / 2 + 1 : 0;
}

void parseRtpPorts(std::string_view text, std::uint16_t& lo, std::uint16_t& hi, std::string& why) {
    std::string_view t = trimSpace(text);
    std::size_t dash = t.find('-');
    unsigned a = 0, b = 0;
    if (dash == std::string_view::npos ||
        !parseBounded(trimSpace(t.substr(0, dash)), 1, 65535, a) ||
        !parseBounded(trimSpace(t.substr(dash + 1)), 1, 65535, b) || a > b) {
        why = "is not low-high (UDP ports 1-65535, low first)";
        return;
    }
    unsigned calls = rtpPortPairs(a, b);
    if (calls < rtpCallsPerLine) {
        why = "is too small: it holds " + std::to_string(calls) + " call" +
              (calls == 1 ? "" : "s") + ", a line needs room for " +
              std::to_string(rtpCallsPerLine) + " (an even port and the one above it each, " +
              "e.g. " + std::to_string(a & ~1u) + "-" + std::to_string((a & ~1u) + 3) + ")";
        return;
    }
    lo = static_cast<std::uint16_t>(a);
    hi = static_cast<std::uint16_t>(b);
    why.clear();
}

sipdevice readDeviceValues(const devicevalues& value, unsigned index, std::string_view firstHost,
                           std::vector<std::string>* problems) {
    const std::string section = "device" + std::to_string(index);
    // A value that cannot be used keeps the device from starting: it never
    // runs on something its owner did not write.
    std::string invalid;
    auto bad = [&](const std::string& what) {
        if (invalid.empty())
            invalid = what;
        if (problems)
            problems->push_back("[" + section + "] " + what + "; the device is not started");
    };

    sipdevice d = defaultDevice();
    d.bind = {};
    d.name = value("name");
    if (!nameSafe(d.name))
        bad("name has control characters");
    std::string bind = value("bind");
    if (!bind.empty() && !parseHostPort(bind, d.bind))
        bad("bind \"" + shown(bind) + "\" is not address:port (port 1..65535)");
    if (d.bind.host.empty())
        d.bind.host = index == 0 || firstHost.empty() ? "127.0.0.1" : std::string(firstHost);
    if (d.bind.port == 0 && index == 0)
        d.bind.port = defaultLinePort;

    auto uriValue = [&](std::string_view key) {
        std::string v = value(key);
        if (!uriSafe(v))
            bad(std::string(key) + " has characters a SIP address cannot hold");
        return v;
    };
    // A registrar or proxy is "host[:port]" or a SIP address.
    auto serverValue = [&](std::string_view key) {
        std::string v = value(key);
        if (!uriSafe(v))
            bad(std::string(key) + " has characters a SIP address cannot hold");
        else if (!v.empty() && settingUri(v, "").empty())
            bad(std::string(key) + " \"" + shown(v) + "\" is not host[:port] or a sip: address");
        return v;
    };
    d.registrar = serverValue("registrar");
    std::string user = uriValue("user");
    // The user part of our address: "a@b" would make it two addresses.
    if (user.find_first_of("@:") != std::string::npos)
        bad("user has '@' or ':', which the user part of a SIP address cannot hold");
    if (!user.empty())
        d.user = user;
    d.authUser = uriValue("authuser");
    if (d.authUser.empty())
        d.authUser = d.user;
    d.password = value("password");
    d.mwiPassword = value("mwipassword");
    d.displayName = value("displayname");
    if (!nameSafe(d.displayName))
        bad("displayname has characters a SIP name cannot hold");
    std::string transport = value("transport");
    if (!transport.empty() && !parseTransport(transport, d.transport))
        bad("transport \"" + shown(transport) + "\" is not udp, tcp or tls");
    d.outboundProxy = serverValue("outboundproxy");
    d.dialDomain = uriValue("dialdomain");
    std::string ring = value("ringseconds");
    if (!ring.empty() && !parseBounded(ring, 1, 3600, d.ringSeconds))
        bad("ringseconds \"" + shown(ring) + "\" is not 1..3600");
    std::string noAnswer = value("noanswerseconds");
    if (!noAnswer.empty() && !parseBounded(noAnswer, 5, 3600, d.noAnswerSeconds))
        bad("noanswerseconds \"" + shown(noAnswer) + "\" is not 5..3600");
    d.acceptFrom = value("acceptfrom");
    sourcelist accept;
    std::string wrong;
    if (!sourcelist::parse(d.acceptFrom, accept, wrong))
        bad("acceptfrom \"" + shown(wrong) + "\" is not an address, a network or \"any\"");
    std::string ports = value("rtpports");
    if (!ports.empty()) {
        std::string why;
        parseRtpPorts(ports, d.rtpPortMin, d.rtpPortMax, why);
        if (!why.empty())
            bad("rtpports \"" + shown(ports) + "\" " + why);
    }
    std::string enc = value("mediaenc");
    if (!enc.empty() && !parseMediaEnc(enc, d.mediaEnc))
        bad("mediaenc \"" + shown(enc) + "\" is not none, srtp-optional or srtp-mandatory");
    d.realm = value("realm");
    if (!nameSafe(d.realm))
        bad("realm has control characters");
    d.tlsCa = value("tlsca");
    if (!nameSafe(d.tlsCa))
        bad("tlsca has control characters");
    d.tlsFingerprint = value("tlsfingerprint");
    if (!d.tlsFingerprint.empty() && !parseFingerprint(d.tlsFingerprint, nullptr))
        bad("tlsfingerprint \"" + shown(d.tlsFingerprint) +
            "\" is not a SHA-256 fingerprint (32 hexadecimal pairs)");
    d.invalid = invalid;
    return d;
}

devicefileshape checkDeviceFile(std::string_view text, std::string_view name) {
    devicefileshape out;
    out.exists = true;
    std::string file(name);
    std::string section; // lower case; empty before the first one
    bool inDevice = false;
    unsigned lineNo = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trimSpace(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        ++lineNo;
        std::string where = file + " line " + std::to_string(lineNo) + ": ";
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                out.problems.push_back(where + "a section name without its ']'; not used");
                continue;
            }
            section = lowerCase(trimSpace(line.substr(1, close - 1)));
            int n = deviceNumber(section);
            inDevice = n >= 0;
            if (inDevice)
                out.sections.set(static_cast<std::size_t>(n));
            else
                out.problems.push_back(where + "[" + shown(section) +
                                       "] is not a line device ([device0] to [device" +
                                       std::to_string(maxDeviceSections - 1) + "]); not used");
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            out.problems.push_back(where + "\"" + shown(line.substr(0, line.find(' '))) +
                                   "...\" is neither key=value nor [section]; not used");
            continue;
        }
        std::string key = lowerCase(trimSpace(line.substr(0, eq)));
        if (section.empty())
            out.problems.push_back(where + "key \"" + shown(key) +
                                   "\" stands before any section; not used");
        else if (inDevice && !isDeviceKey(key))
            out.problems.push_back(where + "[" + section + "] has no key \"" + shown(key) +
                                   "\"; not used");
    }
    // Devices are read from [device0] on: one after a gap would never start.
    bool gap = false;
    for (unsigned i = 0; i < maxDeviceSections; ++i) {
        if (!out.sections.test(i)) {
            gap = true;
            continue;
        }
        if (gap)
            out.problems.push_back(file + ": [device" + std::to_string(i) +
                                   "] is not started: the devices before it are missing (they "
                                   "are numbered from [device0] without gaps)");
    }
    return out;
}

} // namespace platform::sip

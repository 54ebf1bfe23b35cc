#include "platform/telephony/sip/sipconfigcheck.h"

#include "platform/telephony/sip/sipconfig.h"

#include <cctype>
#include <charconv>

namespace platform::sip {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The N of "deviceN" (as the reader spells it: no sign, no leading zero), or -1.
int deviceNumber(std::string_view section) {
    constexpr std::string_view prefix = "device";
    if (section.substr(0, prefix.size()) != prefix)
        return -1;
    std::string_view digits = section.substr(prefix.size());
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return -1;
    unsigned n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || p != digits.data() + digits.size() || n >= maxDeviceSections)
        return -1;
    return static_cast<int>(n);
}

// A name fit to quote back: printable, not too long.
std::string shown(std::string_view s) {
    std::string r;
    for (char c : s.substr(0, 40))
        r.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
    return r;
}

} // namespace

devicefileshape checkDeviceFile(std::string_view text, std::string_view name) {
    devicefileshape out;
    out.exists = true;
    std::string file(name);
    std::string section; // lower case; empty before the first one
    bool inDevice = false;
    unsigned lineNo = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trimmed(text.substr(0, nl));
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
            section = lower(trimmed(line.substr(1, close - 1)));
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
        std::string key = lower(trimmed(line.substr(0, eq)));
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

// The shape of telephony.ini as its owner wrote it: what the reader of the
// devices would pass over without a word.
//
// Lines are read as the profile files read them: "[section]" opens a
// section, "key=value" sets a key, blank lines and lines starting with ';'
// or '#' are comments. Reported, each by name (never with a value, which may
// be a password): a key before any section, a section that is not
// [device0] ... [device31], a key no device has, a line that is neither,
// and a device section after a gap in the numbering (the devices are read
// from [device0] on; one after a gap is never started).
//
// The values of one device section are checked by readDeviceValues(): the
// reader of the file and the SIP line dialog both use it, so that what the
// dialog accepts is what the provider starts.
//
// Pure functions; any thread.
#pragma once

#include "platform/telephony/sip/sipconfig.h"

#include <bitset>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sip {

inline constexpr unsigned maxDeviceSections = 32;

struct devicefileshape {
    bool exists = false;                     // the file could be read
    std::bitset<maxDeviceSections> sections; // which [deviceN] it has
    std::vector<std::string> problems;       // one line each, by name
};

// Checks `text`, the content of the file `name` (used in the messages).
devicefileshape checkDeviceFile(std::string_view text, std::string_view name);

// A key's value as written (trimmed; empty when the key is absent).
using devicevalues = std::function<std::string(std::string_view key)>;

// The device that the values of section [device<index>] make, defaults filled
// in: an empty bind host is 127.0.0.1 for device 0 and `firstHost` (device 0's
// host) for the others; device 0 without a port takes defaultLinePort; an empty user is
// "kepora", an empty authuser the user. The first value that cannot be used
// is named in `invalid` (the device is not started); every one of them is a
// line of `problems` (may be null), by key, never with a password.
sipdevice readDeviceValues(const devicevalues& value, unsigned index, std::string_view firstHost,
                           std::vector<std::string>* problems);

// How many calls of one line may hold RTP ports at once: the call in
// progress and the one before it, whose socket is closed only once the line
// has let go of it.
inline constexpr unsigned rtpCallsPerLine = 2;

// How many calls the RTP ports lo..hi (both included) hold: one even port
// and the odd one above it each.
unsigned rtpPortPairs(unsigned lo, unsigned hi);

// Reads an rtpports value "low-high". Empty `why`: it can be used; otherwise
// why not (not a range, or too small for a line's calls).
void parseRtpPorts(std::string_view text, std::uint16_t& lo, std::uint16_t& hi, std::string& why);

// A whole number lo..hi written in decimal digits only.
bool parseBounded(std::string_view text, unsigned lo, unsigned hi, unsigned& out);

} // namespace platform::sip

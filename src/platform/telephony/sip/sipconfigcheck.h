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
// Pure function of the file's content; any thread.
#pragma once

#include <bitset>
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

} // namespace platform::sip

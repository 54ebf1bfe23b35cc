// What an offered audio stream's formats stand for, and how an offer that
// cannot be answered is told in the log.
//
// A format of an offer is known by its rtpmap line; a static payload type
// may come without one (RFC 3551: 0 is PCMU, 8 is PCMA, 8000 Hz mono), and
// a dynamic one (96-127) may carry PCMU or PCMA as well. Media is decoded by
// what the format stands for, never by its number alone.
//
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sip {

enum class mediacodec : std::uint8_t { none, pcmu, pcma, event };

// A format as an SDP offer lists it: its payload type, and what its rtpmap
// says (name empty, rate 0: no rtpmap line).
struct offeredformat {
    int pt = -1;
    std::string name;
    unsigned srate = 0;
    unsigned channels = 1;
};

// The encoding `f` stands for among those the line speaks.
mediacodec codecOf(const offeredformat& f);

// "0 PCMU/8000, 97 opus/48000/2, 101 telephone-event/8000" (at most 12).
std::string describeFormats(const std::vector<offeredformat>& formats);

} // namespace platform::sip

// Recognises a fax caller's calling tone (CNG: 1100 Hz, 0.5 s on, 3 s off)
// in a call's received audio, 20 ms at a time, so that a fax call can be told
// from a voice call. Pure; one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::sip {

class cngdetector {
public:
    static constexpr unsigned frameSamples = 160;

    // One 20 ms frame at 8000 Hz. Returns true once, when the tone has been
    // present for 400 ms without a break.
    bool frame(const std::int16_t* samples);
    bool detected() const { return found; }

private:
    unsigned run = 0; // consecutive frames with the tone
    bool found = false;
};

} // namespace platform::sip

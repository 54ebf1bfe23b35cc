// The sim provider's call audio: the two wave devices of a call and the
// 8000 Hz mono 16-bit WAV files the tests read and write.
//
// Each call has an audiohub shared with its two devices and their streams.
// The streams tick every 10 ms of loop time, like the file backend, and move
// as many frames as the loop clock says have passed. The hub outlives the
// call's entry; the provider cuts the hub's link to its record when it goes,
// so a stream left open by a careless test writes nowhere. Loop thread only.
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/telephony/sim/simprovider.h"
#include "platform/wave/wavedevice.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

inline constexpr unsigned simRateHz = 8000;

// What a call's two devices share with the provider.
struct audiohub {
    simcall* rec = nullptr;       // null once the provider is gone
    std::deque<std::int16_t> fed; // what the caller says, not yet taken
    bool outOpen = false, inOpen = false;
};

// A call device (output: what the caller hears, captured in rec->heard;
// input: what the caller says, taken from `fed`). Opens only for 8000 Hz
// mono 16-bit PCM, one handle at a time.
std::shared_ptr<wavedevice> makeSimCallDevice(eventloop& loop, std::shared_ptr<audiohub> hub,
                                              wavedir dir);

// Appends the samples of a PCM 8000 Hz mono 16-bit WAV file; false when it
// cannot be read or has another format.
bool readLineWav(const std::string& path, std::vector<std::int16_t>& samples);
// Writes samples as such a file; false on a write error.
bool writeLineWav(const std::string& path, std::span<const std::int16_t> samples);

} // namespace platform

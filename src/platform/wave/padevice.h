// The sound card through PortAudio over ALSA. ALSA's "default" device reaches
// PulseAudio or PipeWire through their ALSA plugins on a desktop, so the
// system's default device is listed first (id 0), then every other device
// PortAudio finds, by its name.
//
// A buffer counts as played when the device clock has passed the time its
// last frame reaches the speaker (the stream's DAC time); where the host gives
// no usable DAC time (the ALSA pulse plugin), the time the callback ran plus
// the stream's output latency stands in.
#pragma once

#include "platform/wave/wavedevice.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct padevice {
    std::string name;
    std::shared_ptr<wavedevice> device;
};

// The sound card's devices of one direction, the default first. Empty when
// PortAudio cannot start or finds none (no sound card, no sound server).
std::vector<padevice> portAudioDevices(wavedir dir);

} // namespace platform

/*
 * Connects the wave layer's ports to one call's audio tick. Opening a device puts its port in the
 * slot for its direction, takeOutput and giveInput move one frame through whatever port is there,
 * and destroying the stream empties the slot again. Devices and streams share ownership of the
 * call's audio, so it lives as long as they do.
 */
#include "platform/telephony/sip/callaudio.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform::sip {

class callaudio::stream final : public wavestream {
public:
    stream(std::shared_ptr<callaudio> a, wavedir d) : audio(std::move(a)), dir(d) {}
    ~stream() override {
        // After this the tick no longer touches the port's buffers.
        std::lock_guard<wavegate> lock(audio->gate);
        (dir == wavedir::output ? audio->out : audio->in).reset();
    }

private:
    std::shared_ptr<callaudio> audio;
    wavedir dir;
};

class callaudio::device final : public wavedevice {
public:
    device(std::shared_ptr<callaudio> a, wavedir d) : audio(std::move(a)), dir(d) {}

    waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& s) override {
        if (port->direction() != dir || !(port->format() == waveformat::pcm(1, 8000, 16)))
            return waveerr::badFormat;
        std::lock_guard<wavegate> lock(audio->gate);
        if (audio->ended)
            return waveerr::error;
        std::shared_ptr<waveport>& slot = dir == wavedir::output ? audio->out : audio->in;
        // One port per direction: the stream's destructor clears the slot without checking whose
        // port it holds, so a second open must wait.
        if (slot)
            return waveerr::allocated;
        slot = std::move(port);
        s = std::make_unique<stream>(audio, dir);
        return waveerr::ok;
    }

private:
    std::shared_ptr<callaudio> audio;
    wavedir dir;
};

bool callaudio::takeOutput(std::int16_t* frame) {
    std::size_t got = 0;
    {
        wavegate::pass pass(gate);
        if (pass && out)
            got = out->pull(reinterpret_cast<std::uint8_t*>(frame), frameSamples * 2, true);
    }
    // pull counts bytes, two per sample: 100 bytes give 50 samples, and the other 110 are zeroed.
    // A refused pass leaves 0, so the whole frame is silence.
    got /= 2;
    std::fill(frame + got, frame + frameSamples, 0);
    return got > 0;
}

void callaudio::giveInput(const std::int16_t* frame) {
    wavegate::pass pass(gate);
    if (pass && in)
        in->push(reinterpret_cast<const std::uint8_t*>(frame), frameSamples * 2);
}

std::shared_ptr<wavedevice> callaudio::outputDevice() {
    // shared_from_this needs the call's audio to be already owned by a shared_ptr.
    return std::make_shared<device>(shared_from_this(), wavedir::output);
}

std::shared_ptr<wavedevice> callaudio::inputDevice() {
    return std::make_shared<device>(shared_from_this(), wavedir::input);
}

void callaudio::end() {
    std::lock_guard<wavegate> lock(gate);
    ended = true;
}

} // namespace platform::sip

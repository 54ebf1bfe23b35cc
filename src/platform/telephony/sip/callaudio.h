// The audio of one call as the wave layer sees it: an output device (what
// the line plays to the caller) and an input device (what the caller says),
// registered with the wave layer while the call lasts.
//
// The SIP stack's media tick takes one 20 ms frame from the output and gives
// one to the input; the wave layer's port does the buffer bookkeeping, so the
// line's buffers complete as on any wave device: an output buffer when its
// last sample has gone out in a packet, an input buffer when it is full. Only
// 8000 Hz mono 16-bit PCM is taken (the line's format).
//
// Thread: the devices are opened and closed on the loop thread; the tick runs
// on the stack thread. The tick takes no lock: the loop thread's rare
// changes (a device opened or closed, the call's end) wait at the call's
// gate for the frame in progress (wavegate.h), and a frame that meets one
// goes by as silence, which costs nothing, since a port just opened has no
// buffers yet and one being closed none left.
#pragma once

#include "platform/wave/wavedevice.h"
#include "platform/wave/wavegate.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::sip {

class callaudio : public std::enable_shared_from_this<callaudio> {
public:
    static constexpr std::size_t frameSamples = 160;

    // Stack thread: the next 20 ms to send. Fills `frame` (silence where
    // nothing is queued) and returns true when it came from a queued buffer.
    bool takeOutput(std::int16_t* frame);
    // Stack thread: 20 ms received; lost when no input buffer is queued.
    void giveInput(const std::int16_t* frame);

    // The two devices to register with the wave layer (loop thread).
    std::shared_ptr<wavedevice> outputDevice();
    std::shared_ptr<wavedevice> inputDevice();

    // Loop thread: the call is gone; open handles get nothing more.
    void end();

private:
    class device;
    class stream;
    friend class device;
    friend class stream;

    wavegate gate;
    std::shared_ptr<waveport> out, in; // changed only under the gate's lock
    bool ended = false;
};

} // namespace platform::sip

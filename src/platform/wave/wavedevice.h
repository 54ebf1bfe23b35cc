// What a wave backend implements: a device that can be opened, and the
// stream it runs for one open handle.
//
// The sound card (PortAudio), the file backend and the call devices of a
// telephony provider all plug in here. A backend only moves audio: an output
// stream takes bytes from its waveport (pull) at the device's pace, an input
// stream gives bytes to it (push). The wave layer keeps the headers, the done
// bits and the completion messages, and tells the stream of what the user did
// through the hooks below, so that a backend driven by the loop (no thread of
// its own) can react at once.
//
// Thread: open() and every hook run on the loop thread, with no lock of the
// wave layer held (a hook may call the port). The port itself may be used from
// any thread, for as long as the backend holds it; once the handle is closed
// or its device unregistered the port ignores every call.
#pragma once

#include "platform/wave/wave.h"
#include "platform/wave/waveport.h"

#include <memory>

namespace platform {

// The backend's side of one open handle. Destroying it closes it: after the
// destructor returns the backend must no longer write into the port's buffers
// (it may still call the port, which then does nothing).
class wavestream {
public:
    virtual ~wavestream() = default;
    // A buffer was queued.
    virtual void queued() {}
    // Output: playing (true) or paused (false). Input: started (true) or
    // stopped by reset (false).
    virtual void runningChanged(bool running) { (void)running; }
    // Every queued buffer has just been returned.
    virtual void wasReset() {}
};

class wavedevice {
public:
    virtual ~wavedevice() = default;
    // Opens the device for `port->format()` (a supported PCM format) and
    // `port->direction()`. On success sets `stream` and returns ok; otherwise
    // badFormat (format refused), allocated (busy) or error.
    virtual waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& stream) = 0;
};

} // namespace platform

// The sound-card player: plays any source through a wave output device.
//
// Driven entirely by the device's completions on the loop thread: the player
// owns a hidden target that receives MM_WOM_DONE. `start` primes two 100 ms
// buffers; every completed buffer runs `process`, which tops the queue up (to
// at most 32 buffers, 3.2 s) while the loop is idle, and always refills when
// 28 or more buffers have drained however busy the loop is. At the end of the
// source, once all 32 buffers are back, the player stops itself (`state` 0);
// the last buffer plays in full, ending with the source's padding silence.
//
// `start` while playing replaces the source; with the same format and rate it
// keeps the open device and its buffers. Nothing is shown to the user; every
// failure is a false from `start` with the source destroyed.
#pragma once

#include "gen/gensnd.h"
#include "gen/sndbuffers.h"
#include "platform/eventloop/eventloop.h"
#include "platform/wave/wave.h"

#include <cstdint>
#include <memory>

class sndplayer {
public:
    sndplayer(platform::eventloop& loop, platform::wavesystem& waves);
    // stop, then the hidden target and the headers go.
    ~sndplayer();
    sndplayer(const sndplayer&) = delete;
    sndplayer& operator=(const sndplayer&) = delete;

    // Plays `source`, taking ownership of it in every case (destroyed on
    // failure). M32 and S32 sources are converted to M16 and S16 (the device
    // plays 8- and 16-bit PCM). True when playback was set up.
    bool start(sndsrc* source);
    // Stops and releases device, buffers and source; harmless when stopped.
    void stop();
    // Fills and queues free buffers (after every completed buffer).
    void process();
    // Resets the device and unprepares all 32 headers, clearing their flags.
    void reset();
    // The handler of MM_WOM_DONE; returns 0.
    std::intptr_t msg_MM_WOM_DONE(platform::wavehandle handle, platform::waveheader* hdr);

    // The output device id, -1 for the system's default; set before start.
    std::int8_t device = 0;
    // 0 stopped, 1 playing.
    std::int32_t state = 0;
    // The 32 headers, allocated at construction (null when that failed).
    std::unique_ptr<platform::waveheader[]> hdrs;
    sndblocks blocks;
    std::int32_t framesPerBuf = 0;
    std::int32_t bytesPerBuf = 0;
    platform::wavehandle hwaveout = 0;
    // The source being played, owned; null when stopped.
    sndsrc* source = nullptr;
    // The header to fill next (0..31).
    std::uint8_t nextHdr = 0;
    // How many headers are not queued.
    std::uint8_t freeHdrs = 0;
    // The hidden target that receives the completions.
    platform::targetid window = 0;

private:
    void queueBuffer(platform::waveheader& h);

    platform::eventloop& loop;
    platform::wavesystem& waves;
    // What the caller passed to the running start, before any conversion:
    // a second start with the same object changes nothing.
    const sndsrc* started = nullptr;
};

// The sound-card recorder: records from a wave input device into a sink,
// starting only when the input gets loud enough and trimming the silence at
// the end.
//
// Driven by MM_WIM_DATA on the loop thread through a hidden target of its
// own. Armed, it keeps the latest quiet 100 ms buffer; the first buffer whose
// peak exceeds `threshold` starts the recording, preceded by that quiet
// buffer. Recording stops when the caller calls stop, when the sink's time
// passes `maxTime`, or when a write to the sink fails (a full disk: the
// file keeps what was written); stop cuts the file 0.1 s after the end of
// the last loud buffer and destroys the sink, which finishes the file.
//
// Progress goes to `notify` (not owned, may be null).
#pragma once

#include "gen/gensnd.h"
#include "gen/sndbuffers.h"
#include "gen/sndinntf.h"
#include "platform/eventloop/eventloop.h"
#include "platform/wave/wave.h"

#include <cstdint>
#include <memory>

class sndrec {
public:
    sndrec(platform::eventloop& loop, platform::wavesystem& waves);
    // stop, then the hidden target and the headers go.
    ~sndrec();
    sndrec(const sndrec&) = delete;
    sndrec& operator=(const sndrec&) = delete;

    // Records into `sink` (its format and rate), taking ownership of it in
    // every case (destroyed on failure, which finishes its file). 32-bit
    // sinks are refused. `maxTime` in 1/16384 s, 0 or less for no limit;
    // `threshold` the level a buffer's peak must exceed to count as sound.
    bool start(sndsnk* sink, sndtime maxTime, levdb threshold);
    // Ends recording, cuts off the silent end, destroys the sink; harmless
    // when idle.
    void stop();
    // The handler of MM_WIM_DATA; returns 0.
    std::intptr_t msg_MM_WIM_DATA(platform::wavehandle handle, platform::waveheader* hdr);

    sndinntf* notify = nullptr;
    // The input device id, -1 for the system's default; set before start.
    std::int8_t device = -1;
    std::unique_ptr<platform::waveheader[]> hdrs;
    sndblocks blocks;
    std::int32_t framesPerBuf = 0;
    std::int32_t bytesPerBuf = 0;
    platform::wavehandle hwavein = 0;
    // 0 idle, 1 armed (waiting for sound), 2 recording.
    std::int32_t state = 0;
    sndsnk* sink = nullptr;
    sndtime maxTime = 0;
    levdb threshold = 0;
    // The sink's time at the end of the last loud buffer written.
    sndtime lastLoud = 0;
    // The latest quiet buffer while armed (bytesPerBuf bytes), else null.
    std::unique_ptr<std::uint8_t[]> preroll;
    platform::targetid window = 0;

private:
    platform::eventloop& loop;
    platform::wavesystem& waves;
};

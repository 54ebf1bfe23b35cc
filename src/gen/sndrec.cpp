// The sound-card recorder. Every filled buffer is measured by its peak in the
// sink's format; the observer may stop the recorder from inside a
// notification, so the handler checks the state again after each one.
#include "gen/sndrec.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Reported with time 0 when the recorder is armed and again once it has stopped.
constexpr levdbstereo noLevels{levdb(-127), levdb(-127)};
}

sndrec::sndrec(platform::eventloop& l, platform::wavesystem& w)
    : hdrs(new (std::nothrow) platform::waveheader[sndHeaderCount]), loop(l), waves(w) {
    // The lambda holds `this`, so the recorder must stay at one address for as long as the target
    // exists.
    window = loop.createTarget([this](unsigned msg, std::uintptr_t wp, std::intptr_t lp) {
        if (msg == platform::MM_WIM_DATA)
            return msg_MM_WIM_DATA(wp, reinterpret_cast<platform::waveheader*>(lp));
        return std::intptr_t{0};
    });
}

sndrec::~sndrec() {
    stop();
    loop.destroyTarget(window);
}

bool sndrec::start(sndsnk* snk, sndtime maxT, levdb thresh) {
    if (!snk)
        return false;
    if (snk->Error() || !hdrs) {
        delete snk;
        return false;
    }
    // A null or failed sink is turned away before this point and leaves a running recording alone;
    // a sink refused further down has already ended it.
    stop();
    std::int32_t frames = 0, bytes = 0;
    sndBufferGeometry(snk->rate, snk->fmt, frames, bytes);
    // 32-bit sinks are refused; below 10 Hz a buffer would hold nothing.
    if (snk->fmt == M32::format || snk->fmt == S32::format || frames < 1) {
        delete snk;
        return false;
    }
    if (waves.openInput(hwavein, device, sndWaveFormat(snk->fmt, snk->rate), window) !=
        platform::waveerr::ok) {
        hwavein = 0;
        delete snk;
        return false;
    }
    waves.start(hwavein);
    sndBufferGeometry(snk->rate, snk->fmt, framesPerBuf, bytesPerBuf);
    if (!blocks.allocate(bytesPerBuf)) {
        waves.reset(hwavein);
        waves.close(hwavein);
        hwavein = 0;
        delete snk;
        return false;
    }
    blocks.layout(hdrs.get(), bytesPerBuf);
    for (int i = 0; i < sndHeaderCount; ++i) {
        waves.prepare(hwavein, hdrs[i]);
        waves.queue(hwavein, hdrs[i]);
    }
    if (notify) {
        notify->sintf_wait();
        notify->sintf_time(0, noLevels);
    }
    sink = snk;
    state = 1;
    maxTime = maxT;
    threshold = thresh;
    lastLoud = 0;
    // The lead-in is optional: without memory for it, recording still works. It starts out as
    // silence because the very first buffer may already be loud.
    preroll.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytesPerBuf)]);
    if (preroll)
        std::memset(preroll.get(), sink->fmt.silenceByte(), static_cast<std::size_t>(bytesPerBuf));
    return true;
}

std::intptr_t sndrec::msg_MM_WIM_DATA(platform::wavehandle, platform::waveheader* hdr) {
    // The pointer comes out of a message, so it is checked against the header array before
    // anything is read through it.
    if (!hdrs || hdr < hdrs.get() || hdr >= hdrs.get() + sndHeaderCount)
        return 0;
    // stop clears the flags, so a message handled after it is dropped here.
    if (!(hdr->flags.load() & platform::whdrDone))
        return 0;
    waves.unprepare(hwavein, *hdr);
    hdr->flags = 0;
    if (state == 0)
        return 0;
    const auto frames = static_cast<std::uint16_t>(framesPerBuf);
    levdbstereo levels = sink->fmt.getMaxDB(hdr->data, frames);
    // The louder channel decides: with a threshold of -40, levels of -45 and -38 give a peak of
    // -38 and count as sound. A peak equal to the threshold is still quiet.
    int peak = std::max<int>(levels.left, levels.right);
    if (state == 1) {
        if (peak > threshold) {
            if (preroll)
                sink->write(preroll.get(), frames);
            sink->write(hdr->data, frames);
            // The buffer that starts the recording is loud too: the cut at
            // stop must keep it.
            lastLoud = framesToSndTime(sink->pos, sink->rate);
            state = 2;
            preroll.reset();
            if (notify)
                notify->sintf_rec();
        } else if (preroll) {
            std::memcpy(preroll.get(), hdr->data, static_cast<std::size_t>(bytesPerBuf));
        }
    } else {
        sink->write(hdr->data, frames);
        sndtime t = framesToSndTime(sink->pos, sink->rate);
        if (peak > threshold)
            lastLoud = t;
        if (notify)
            notify->sintf_time(t, levels);
        // The limit is tested after a whole buffer is written, so the file can run past `maxTime`
        // by up to one buffer. The state comes first because the observer may have called stop,
        // which leaves `sink` null.
        if (state != 0 && maxTime > 0 && t > maxTime)
            stop();
    }
    // A write that failed (a full disk) ended the file: so ends the recording,
    // keeping what was written.
    if (state != 0 && sink->Error())
        stop();
    // After a stop the handle is closed and the blocks are released, so the header must not be
    // queued again.
    if (state == 0)
        return 0;
    waves.prepare(hwavein, *hdr);
    waves.queue(hwavein, *hdr);
    return 0;
}

void sndrec::stop() {
    if (state == 0)
        return;
    // The device has to give up its buffers before they are unprepared, and the blocks may go only
    // after it is closed.
    waves.reset(hwavein);
    for (int i = 0; i < sndHeaderCount; ++i) {
        waves.unprepare(hwavein, hdrs[i]);
        hdrs[i].flags = 0;
    }
    waves.close(hwavein);
    hwavein = 0;
    preroll.reset();
    blocks.release();
    // 1638 is 0.1 s in units of 1/16384 s. With the last loud buffer ending at 32768, a sink at
    // 40960 is cut to 34406, while one at 34000 stays whole. The sum is 64-bit so that a late
    // `lastLoud` cannot overflow it.
    std::int64_t a = std::int64_t{lastLoud} + 1638;
    if (a < framesToSndTime(sink->pos, sink->rate))
        sink->seek(sndTimeToFrames(static_cast<sndtime>(a), sink->rate));
    delete sink;
    sink = nullptr;
    state = 0;
    // The observer hears of the end last, when the sink is destroyed and the state is idle, so a
    // stop called from here returns at once.
    if (notify) {
        notify->sintf_time(0, noLevels);
        notify->sintf_stop();
    }
}

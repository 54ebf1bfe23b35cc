// The sound-card player. Headers circulate as a ring: `nextHdr` is the next
// to fill and `freeHdrs` counts those not queued; completions come back in
// queue order, so when header `nextHdr` is still queued all 32 are, and the
// count is set right (0) there.
#include "gen/sndplayer.h"

#include "gen/conv.h"

#include <new>

sndplayer::sndplayer(platform::eventloop& l, platform::wavesystem& w)
    : hdrs(new (std::nothrow) platform::waveheader[sndHeaderCount]), loop(l), waves(w) {
    window = loop.createTarget([this](unsigned msg, std::uintptr_t wp, std::intptr_t lp) {
        if (msg == platform::MM_WOM_DONE)
            return msg_MM_WOM_DONE(wp, reinterpret_cast<platform::waveheader*>(lp));
        return std::intptr_t{0};
    });
}

sndplayer::~sndplayer() {
    stop();
    loop.destroyTarget(window);
}

void sndplayer::queueBuffer(platform::waveheader& h) {
    source->read(h.data, static_cast<std::uint16_t>(framesPerBuf));
    waves.prepare(hwaveout, h);
    waves.queue(hwaveout, h);
}

bool sndplayer::start(sndsrc* src) {
    if (!src)
        return false;
    // The very same object again while it plays: nothing changes. (Checked
    // before conversion, which would wrap it a second time.)
    if (state == 1 && src == started)
        return true;
    if (!hdrs || src->Error()) {
        delete src;
        return false;
    }
    const sndsrc* given = src;
    if (src->fmt == M32::format)
        src = convertSample(src, M16::format); // takes ownership
    else if (src->fmt == S32::format)
        src = convertSample(src, S16::format);
    if (!src)
        return false;

    if (state == 1 && source && source->fmt == src->fmt && source->rate == src->rate) {
        delete source;
        source = nullptr;
        reset();
    } else {
        stop();
        std::int32_t frames = 0, bytes = 0;
        sndBufferGeometry(src->rate, src->fmt, frames, bytes);
        if (frames < 1) { // below 10 Hz a buffer would hold nothing
            delete src;
            return false;
        }
        platform::waveerr e =
            waves.openOutput(hwaveout, device, sndWaveFormat(src->fmt, src->rate), window);
        if (e != platform::waveerr::ok) {
            hwaveout = 0;
            delete src;
            return false;
        }
        sndBufferGeometry(src->rate, src->fmt, framesPerBuf, bytesPerBuf);
        if (!blocks.allocate(bytesPerBuf)) {
            waves.close(hwaveout);
            hwaveout = 0;
            delete src;
            return false;
        }
        blocks.layout(hdrs.get(), bytesPerBuf);
    }
    state = 1;
    source = src;
    started = given;
    queueBuffer(hdrs[0]);
    queueBuffer(hdrs[1]);
    nextHdr = 2;
    freeHdrs = sndHeaderCount - 2;
    return true;
}

void sndplayer::process() {
    if (state == 0)
        return;
    while (freeHdrs >= 28 || !loop.isMessageWaiting()) {
        if (source->atEnd()) {
            if (freeHdrs == sndHeaderCount)
                stop();
            return;
        }
        platform::waveheader& h = hdrs[nextHdr];
        if (h.flags.load() != 0) {
            freeHdrs = 0;
            return;
        }
        queueBuffer(h);
        nextHdr = static_cast<std::uint8_t>((nextHdr + 1) % sndHeaderCount);
        if (freeHdrs > 0)
            --freeHdrs;
    }
}

std::intptr_t sndplayer::msg_MM_WOM_DONE(platform::wavehandle, platform::waveheader* hdr) {
    if (!hdrs || hdr < hdrs.get() || hdr >= hdrs.get() + sndHeaderCount)
        return 0;
    // A buffer returned by reset has had its flags cleared.
    if (!(hdr->flags.load() & platform::whdrDone) || state == 0)
        return 0;
    waves.unprepare(hwaveout, *hdr);
    hdr->flags = 0;
    if (freeHdrs < sndHeaderCount)
        ++freeHdrs;
    process();
    return 0;
}

void sndplayer::reset() {
    waves.reset(hwaveout);
    for (int i = 0; i < sndHeaderCount; ++i) {
        waves.unprepare(hwaveout, hdrs[i]);
        hdrs[i].flags = 0;
    }
}

void sndplayer::stop() {
    if (state == 0)
        return;
    reset();
    waves.close(hwaveout);
    hwaveout = 0;
    blocks.release();
    delete source;
    source = nullptr;
    started = nullptr;
    state = 0;
}

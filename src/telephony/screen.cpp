// Listening in: tap chunks copied to the sound output as they come. See
// screen.h for the shape; here the why of the details.
//
// Each tap chunk goes straight into a free output buffer and is queued: the
// output's own queue is the only jitter buffer, kept short (outQueuedMax
// chunks) so that a sound card running slower than the caller's clock never
// builds up delay; the chunk that would exceed it is dropped. The output is
// primed with two chunks of silence, enough to ride over the loop's delivery
// jitter without an audible gap at the start.
#include "telephony/screen.h"

#include "config/configkeys.h"
#include "platform/base/log.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"

#include <cstring>

namespace telephony {

namespace {

platform::waveformat lineFormat() {
    return platform::waveformat::pcm(1, 8000, 16);
}

constexpr int primeChunks = 2;

} // namespace

bool recordsMessage(const line& ln) {
    return ln.hCall != 0 && ln.ending == 0 && ln.hWaveIn != 0 && ln.recordSink != nullptr;
}

screen::screen(LineApp& a) : app(a) {
    target = app.loop.createTarget([this](unsigned m, std::uintptr_t w, std::intptr_t l) {
        return dispatch(m, w, l);
    });
}

screen::~screen() {
    stop();
    if (attached)
        app.onAudioChange = nullptr;
    app.loop.destroyTarget(target);
}

void screen::attach() {
    app.onAudioChange = [this](line& ln) { audioChanged(ln); };
    attached = true;
}

bool screen::listen(line& ln, std::string& why) {
    if (!recordsMessage(ln)) {
        why = "No message is being recorded on that line.";
        return false;
    }
    if (heard == &ln)
        return true;
    stop();
    if (!openOutput(why))
        return false;
    heard = &ln;
    withPrompts = config::readSwitch(config::keys::screenprompts);
    platform::logLine("screen", "listening to line " + std::to_string(ln.logNumber));
    retap();
    if (onChanged)
        onChanged();
    return true;
}

void screen::stop() {
    if (heard == nullptr && out == 0)
        return;
    closeTap(recTap);
    closeTap(playTap);
    closeOutput();
    bool was = heard != nullptr;
    withPrompts = false;
    heard = nullptr;
    if (was && onChanged)
        onChanged();
}

void screen::end(const std::string& reason) {
    platform::logLine("screen", "listening ended: " + reason);
    stop();
    if (onEnded)
        onEnded(reason);
}

void screen::audioChanged(line& ln) {
    if (&ln != heard) {
        if (recordsMessage(ln) && config::readSwitch(config::keys::screen)) {
            std::string why;
            if (!listen(ln, why))
                end(why);
        }
        return;
    }
    // The heard call ended, or its message did (without prompts there is
    // nothing more to hear on it).
    // A line whose devices are both closed is ending, or going away.
    if (ln.hCall == 0 || (ln.hWaveIn == 0 && ln.hWaveOut == 0) ||
        (!withPrompts && !recordsMessage(ln))) {
        stop();
        return;
    }
    retap();
}

void screen::retap() {
    if (heard == nullptr)
        return;
    platform::wavehandle rec = recordsMessage(*heard) ? heard->hWaveIn : 0;
    platform::wavehandle play = withPrompts ? heard->hWaveOut : 0;
    if (recTap.source != rec) {
        closeTap(recTap);
        if (rec != 0)
            openTapOn(recTap, rec);
    }
    if (playTap.source != play) {
        closeTap(playTap);
        if (play != 0)
            openTapOn(playTap, play);
    }
}

void screen::openTapOn(tap& t, platform::wavehandle source) {
    platform::wavehandle h = 0;
    if (app.wave.openTap(h, source, target) != platform::waveerr::ok)
        return;
    t.handle = h;
    t.source = source;
    t.bufs = std::make_unique<chunk[]>(tapBuffers);
    for (int i = 0; i < tapBuffers; ++i) {
        platform::waveheader& hdr = t.bufs[i].hdr;
        hdr.data = t.bufs[i].mem;
        hdr.length = chunkBytes;
        app.wave.prepare(h, hdr);
        app.wave.queue(h, hdr);
    }
    app.wave.start(h);
}

void screen::closeTap(tap& t) {
    if (t.handle != 0)
        app.wave.close(t.handle); // returns the buffers first: their memory is free now
    t = tap{};
}

bool screen::openOutput(std::string& why) {
    platform::wavehandle h = 0;
    int device = config::readNumber(config::keys::soundoutdevice);
    platform::waveerr e = app.wave.openOutput(h, device, lineFormat(), target);
    if (e != platform::waveerr::ok) {
        why = std::string("The sound output cannot be opened (") + platform::waveErrorText(e) +
              ").";
        return false;
    }
    out = h;
    outBufs = std::make_unique<chunk[]>(outBuffers);
    outQueued = 0;
    dropped = 0;
    for (int i = 0; i < primeChunks; ++i) {
        chunk& c = outBufs[i];
        c.hdr.data = c.mem;
        c.hdr.length = chunkBytes;
        if (app.wave.prepare(out, c.hdr) == platform::waveerr::ok &&
            app.wave.queue(out, c.hdr) == platform::waveerr::ok)
            ++outQueued;
    }
    return true;
}

void screen::closeOutput() {
    if (out != 0)
        app.wave.close(out);
    out = 0;
    outBufs.reset();
    outQueued = 0;
}

std::intptr_t screen::dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    auto* hdr = reinterpret_cast<platform::waveheader*>(lParam);
    if (msg == platform::MM_WIM_DATA)
        chunkIn(static_cast<platform::wavehandle>(wParam), hdr);
    else if (msg == platform::MM_WOM_DONE && wParam == out && out != 0)
        chunkOut(hdr);
    return 0;
}

void screen::chunkIn(platform::wavehandle handle, platform::waveheader* hdr) {
    tap* t = handle == recTap.handle ? &recTap : handle == playTap.handle ? &playTap : nullptr;
    if (t == nullptr || handle == 0 || (hdr->flags.load() & platform::whdrDone) == 0)
        return;
    std::uint32_t n = hdr->bytesRecorded;
    app.wave.unprepare(handle, *hdr);
    if (out != 0 && n > 0) {
        chunk* slot = nullptr;
        for (int i = 0; i < outBuffers && slot == nullptr; ++i)
            if (outBufs[i].hdr.flags.load() == 0)
                slot = &outBufs[i];
        if (slot == nullptr || outQueued >= outQueuedMax) {
            if (++dropped >= stalledChunks) {
                end("The sound output stopped playing.");
                return;
            }
        } else {
            dropped = 0;
            std::memcpy(slot->mem, hdr->data, n);
            slot->hdr.data = slot->mem;
            slot->hdr.length = n;
            platform::waveerr e = app.wave.prepare(out, slot->hdr);
            if (e == platform::waveerr::ok)
                e = app.wave.queue(out, slot->hdr);
            if (e != platform::waveerr::ok) {
                app.wave.unprepare(out, slot->hdr);
                slot->hdr.flags = 0;
                end(std::string("The sound output failed (") + platform::waveErrorText(e) + ").");
                return;
            }
            ++outQueued;
        }
    }
    if (app.wave.prepare(handle, *hdr) == platform::waveerr::ok)
        app.wave.queue(handle, *hdr);
}

void screen::chunkOut(platform::waveheader* hdr) {
    if ((hdr->flags.load() & platform::whdrDone) == 0)
        return;
    app.wave.unprepare(out, *hdr);
    hdr->flags = 0;
    if (outQueued > 0)
        --outQueued;
}

} // namespace telephony

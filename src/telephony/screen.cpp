// Listening in: tap chunks copied to the sound output as they come. See
// screen.h for the shape; here the why of the details.
//
// Each tap chunk goes straight into a free output buffer and is queued: the
// output's own queue is the only jitter buffer. The outputs are opened for
// live audio (their own buffering as low as they offer), so that the queue
// is nearly all of the delay we add. It is kept short: at most aheadMax
// chunks that the device has not taken yet, and when for half a second
// (settleChunks) there were always more than the cushion, the excess is
// skipped. A sound server that starts a stream late (a second or two is
// seen) or a card slower than the caller's clock then costs one skip and
// the delay comes back, where a deeper queue would keep the owner that far
// behind for the rest of the call. Only what the device has not taken counts
// here: what it took and plays later is its own latency (a sound server's,
// a wireless headset's), which no skipping on our side can shorten. The
// speaker of a call with the echo canceller is never skipped (see pickUp).
//
// The cushion: silence of primeChunks before the first chunk, and again
// whenever everything queued has been heard (the output ran dry because the
// loop was late). Without it the next chunks would arrive just in time, and
// every pull of the device between two of them would play part silence: a
// stream of small gaps instead of one.
#include "telephony/screen.h"

#include "config/configkeys.h"
#include "platform/base/log.h"
#include "telephony/echocanceller.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"
#include "telephony/vivr.h"
#include "telephony/vivrmain.h"

#include <algorithm>
#include <cstring>

namespace telephony {

namespace {

platform::waveformat lineFormat() {
    return platform::waveformat::pcm(1, 8000, 16);
}

// A chunk's samples, copied out (its memory need not be aligned for them).
struct chunksamples {
    std::int16_t s[screen::chunkBytes / 2];
    std::size_t n;
    chunksamples(const std::uint8_t* data, std::uint32_t bytes)
        : n(std::min<std::size_t>(bytes, sizeof s) / 2) {
        std::memcpy(s, data, n * 2);
    }
};

} // namespace

bool recordsMessage(const line& ln) {
    return ln.hCall != 0 && ln.ending == 0 && ln.hWaveIn != 0 && ln.recordSink != nullptr;
}

namespace {

// The script of a taken call: the owner talks, so keys, silence and time
// do nothing; the call ends when either side hangs up.
class vIVRTaken final : public vIVR {
public:
    void start() override {}
    void press(char) override {}
    void playcomplete() override {}
    void timeout(int) override {}
    void recordtime(int) override {}
};

} // namespace

screen::screen(LineApp& a) : app(a) {
    target = app.loop.createTarget(
        [this](unsigned m, std::uintptr_t w, std::intptr_t l) { return dispatch(m, w, l); });
}

screen::~screen() {
    stop();
    endTalk({}, false);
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
    if (talking != nullptr) {
        why = "A call is taken; hang it up first.";
        return false;
    }
    if (!openPipe(speaker, config::readNumber(config::keys::soundoutdevice), why))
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
    if (heard == nullptr)
        return;
    closeTap(recTap);
    closeTap(playTap);
    closePipe(speaker);
    heard = nullptr;
    withPrompts = false;
    if (onChanged)
        onChanged();
}

void screen::end(const std::string& reason) {
    platform::logLine("screen", "listening ended: " + reason);
    stop();
    if (onEnded)
        onEnded(reason);
}

bool screen::pickUp(line& ln, std::string& why) {
    auto* answering = dynamic_cast<vIVRMain*>(ln.activeScript);
    if (!recordsMessage(ln) || answering == nullptr) {
        why = "No message is being recorded on that line.";
        return false;
    }
    if (talking != nullptr) {
        why = "A call is taken already; hang it up first.";
        return false;
    }
    stop();
    // The echo canceller pairs the speaker's stream with the microphone's
    // by sample counts: with it on, the speaker's queue is never skipped or
    // re-cushioned (each would shift its stream against the echo), only
    // primed with two chunks at the open. The device still opens for live
    // latency: that is what keeps a taken call's wire-to-speaker delay low.
    bool forEcho = config::readSwitch(config::keys::echocancel);
    if (!openPipe(speaker, config::readNumber(config::keys::soundoutdevice), why, forEcho))
        return false;
    if (!openChunkInput(micIn, config::readNumber(config::keys::soundindevice))) {
        closePipe(speaker);
        why = "The sound input cannot be opened.";
        return false;
    }
    // From here the call is the owner's: the message so far is filed, and
    // the line's own playback gives the call's output to the microphone.
    answering->take(new vIVRTaken);
    ln.closeWaveOut();
    talking = &ln;
    std::string callWhy;
    if (!openPipe(callOut, static_cast<int>(ln.waveOutId), callWhy) ||
        !openChunkInput(callIn, static_cast<int>(ln.waveInId))) {
        endTalk("The call's audio cannot be opened.", true);
        why = "The call's audio cannot be opened; the call was hung up.";
        return false;
    }
    if (config::readSwitch(config::keys::echocancel) && !(echo = echocanceller::create()))
        platform::logLine("screen", "the echo canceller cannot be made; talking without it");
    platform::logLine("screen", "picked up the call on line " + std::to_string(ln.logNumber));
    if (onChanged)
        onChanged();
    return true;
}

void screen::hangUp() {
    if (talking != nullptr)
        endTalk({}, true);
}

void screen::endTalk(const std::string& reason, bool hangUpCall) {
    if (talking == nullptr)
        return;
    line* ln = talking;
    talking = nullptr;
    closeTap(callIn);
    closeTap(micIn);
    closePipe(callOut);
    closePipe(speaker);
    echo.reset();
    if (!reason.empty())
        platform::logLine("screen", "the taken call ended: " + reason);
    if (hangUpCall && ln->hCall != 0 && ln->ending == 0)
        ln->hangUp();
    if (!reason.empty() && onEnded)
        onEnded(reason);
    if (onChanged)
        onChanged();
}

void screen::audioChanged(line& ln) {
    follow(ln);
    // A call began or ended recording, or ended: a view of the calls follows.
    if (onChanged)
        onChanged();
}

void screen::follow(line& ln) {
    if (&ln == talking) {
        // The call ended (its script goes with it), or the line is closing.
        if (ln.hCall == 0 || ln.activeScript == nullptr)
            endTalk({}, false);
        return;
    }
    if (&ln != heard) {
        if (talking == nullptr && recordsMessage(ln) && config::readSwitch(config::keys::screen)) {
            std::string why;
            if (!listen(ln, why))
                end(why);
        }
        return;
    }
    // The heard call ended, or its message did (without prompts there is
    // nothing more to hear on it). A line whose devices are both closed is
    // ending, or going away.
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

void screen::queueChunks(tap& t, platform::wavehandle h) {
    t.handle = h;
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

void screen::openTapOn(tap& t, platform::wavehandle source) {
    platform::wavehandle h = 0;
    if (app.wave.openTap(h, source, target) != platform::waveerr::ok)
        return;
    t.source = source;
    queueChunks(t, h);
}

bool screen::openChunkInput(tap& t, int device) {
    platform::wavehandle h = 0;
    // The microphone keeps the device's usual latency, which the echo
    // canceller was tuned with; the way to the caller stays well short of
    // the owner's 150 ms with it (bench/screen).
    if (app.wave.openInput(h, device, lineFormat(), target) != platform::waveerr::ok)
        return false;
    queueChunks(t, h);
    return true;
}

void screen::closeTap(tap& t) {
    if (t.handle != 0)
        app.wave.close(t.handle); // returns the buffers first: their memory is free now
    t = tap{};
}

bool screen::openPipe(pipe& p, int device, std::string& why, bool forEcho) {
    platform::wavehandle h = 0;
    platform::waveerr e =
        app.wave.openOutput(h, device, lineFormat(), target, platform::wavelatency::live);
    if (e != platform::waveerr::ok) {
        why =
            std::string("The sound output cannot be opened (") + platform::waveErrorText(e) + ").";
        return false;
    }
    p = pipe{};
    p.out = h;
    p.bufs = std::make_unique<chunk[]>(outBuffers);
    p.forEcho = forEcho;
    for (int i = 0; forEcho && i < echoPrimeChunks; ++i)
        put(p, nullptr, chunkBytes, why);
    return true;
}

void screen::closePipe(pipe& p) {
    if (p.out != 0)
        app.wave.close(p.out);
    p = pipe{};
}

std::intptr_t screen::dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    auto* hdr = reinterpret_cast<platform::waveheader*>(lParam);
    auto h = static_cast<platform::wavehandle>(wParam);
    if (h == 0)
        return 0;
    if (msg == platform::MM_WIM_DATA)
        chunkIn(h, hdr);
    else if (msg == platform::MM_WOM_DONE && h == speaker.out)
        chunkOut(speaker, hdr);
    else if (msg == platform::MM_WOM_DONE && h == callOut.out)
        chunkOut(callOut, hdr);
    return 0;
}

void screen::chunkIn(platform::wavehandle handle, platform::waveheader* hdr) {
    tap* t = nullptr;
    pipe* to = nullptr;
    bool toCaller = false;
    if (handle == recTap.handle || handle == playTap.handle) {
        t = handle == recTap.handle ? &recTap : &playTap;
        to = &speaker;
    } else if (handle == callIn.handle) {
        t = &callIn;
        to = &speaker;
    } else if (handle == micIn.handle) {
        t = &micIn;
        to = &callOut;
        toCaller = true;
    }
    if (t == nullptr || (hdr->flags.load() & platform::whdrDone) == 0)
        return;
    app.wave.unprepare(handle, *hdr);
    if (t == &micIn && echo) {
        chunksamples mic(hdr->data, hdr->bytesRecorded);
        echo->capture(mic.s, mic.n, app.loop.now());
        std::memcpy(hdr->data, mic.s, mic.n * 2);
    }
    std::string why;
    if (!feed(*to, *hdr, why)) {
        // The call's output fails when the call goes (its devices go first):
        // nothing to tell the owner; the hang-up finishes it either way.
        if (talking != nullptr)
            endTalk(toCaller ? std::string() : why, true);
        else
            end(why);
        return;
    }
    if (app.wave.prepare(handle, *hdr) == platform::waveerr::ok)
        app.wave.queue(handle, *hdr);
}

bool screen::feed(pipe& p, const platform::waveheader& hdr, std::string& why) {
    std::uint32_t n = hdr.bytesRecorded;
    if (p.out == 0 || n == 0)
        return true;
    if (p.forEcho) {
        if (p.queued >= echoQueuedMax || p.queued >= outBuffers) {
            if (++p.dropped >= stalledChunks) {
                why = "The sound output stopped playing.";
                return false;
            }
            return true;
        }
        p.dropped = 0;
        return put(p, hdr.data, n, why);
    }
    if (p.queued == 0) {
        // Nothing out: the output starts, or it has played all it had.
        for (int i = 0; i < primeChunks; ++i)
            if (!put(p, nullptr, chunkBytes, why))
                return false;
        p.least = aheadMax;
        p.fed = 0;
    }
    // Chunks the device has not taken yet: the delay of ours.
    std::uint32_t pending = 0;
    app.wave.pendingBytes(p.out, pending);
    int ahead = static_cast<int>(pending / chunkBytes);
    p.least = std::min(p.least, ahead);
    if (++p.fed == settleChunks) {
        p.skip = std::max(0, p.least - primeChunks);
        p.least = aheadMax;
        p.fed = 0;
    }
    // Every buffer out (a device that takes audio and never plays it) is a
    // stall too.
    if (ahead >= aheadMax || p.skip > 0 || p.queued >= outBuffers) {
        if (p.skip > 0)
            --p.skip;
        if (++p.dropped >= stalledChunks) {
            why = "The sound output stopped playing.";
            return false;
        }
        return true;
    }
    p.dropped = 0;
    return put(p, hdr.data, n, why);
}

bool screen::put(pipe& p, const std::uint8_t* data, std::uint32_t n, std::string& why) {
    chunk* slot = nullptr;
    for (int i = 0; i < outBuffers && slot == nullptr; ++i)
        if (p.bufs[i].hdr.flags.load() == 0)
            slot = &p.bufs[i];
    if (slot == nullptr)
        return true; // never: feed drops a chunk when every buffer is out
    if (data != nullptr)
        std::memcpy(slot->mem, data, n);
    else
        std::memset(slot->mem, 0, n);
    slot->hdr.data = slot->mem;
    slot->hdr.length = n;
    platform::waveerr e = app.wave.prepare(p.out, slot->hdr);
    if (e == platform::waveerr::ok)
        e = app.wave.queue(p.out, slot->hdr);
    if (e != platform::waveerr::ok) {
        app.wave.unprepare(p.out, slot->hdr);
        slot->hdr.flags = 0;
        why = std::string("The sound output failed (") + platform::waveErrorText(e) + ").";
        return false;
    }
    if (&p == &speaker && echo) {
        chunksamples ref(slot->mem, n);
        echo->played(ref.s, ref.n, app.loop.now(),
                     static_cast<std::size_t>(p.queued) * chunkBytes / 2);
    }
    ++p.queued;
    return true;
}

void screen::chunkOut(pipe& p, platform::waveheader* hdr) {
    if ((hdr->flags.load() & platform::whdrDone) == 0)
        return;
    app.wave.unprepare(p.out, *hdr);
    hdr->flags = 0;
    if (p.queued > 0)
        --p.queued;
    if (!p.playing) {
        // The first chunk heard: the device plays now. What came meanwhile
        // (a sound server may start a stream a second late) is delay, so the
        // first window from here is short.
        p.playing = true;
        p.least = aheadMax;
        p.fed = settleChunks - firstSettleChunks;
    }
}

} // namespace telephony

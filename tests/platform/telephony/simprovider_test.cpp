// The sim provider's own controls and its call audio: the call wave devices
// play and record at 8000 frames per second of loop time, what the line plays
// is captured, what the test feeds is what the line records.
#include "telfixture.h"

#include "support/scratchdir.h"

#include <cstring>
#include <numeric>

namespace teltest {
namespace {

using simlines = telfixture;

// A target that keeps the wave messages it receives.
struct wavesink {
    // The callback holds `this`, so a sink must stay where it was built, and the loop must outlive
    // it because the destructor gives the target back.
    explicit wavesink(eventloop& l) : loop(l) {
        target = loop.createTarget([this](unsigned number, std::uintptr_t w, std::intptr_t lp) {
            got.push_back({number, w, reinterpret_cast<waveheader*>(lp)});
            return std::intptr_t{0};
        });
    }
    ~wavesink() { loop.destroyTarget(target); }
    // The header pointer is the address the test queued, so comparing it with &a.hdr tells which
    // buffer came back.
    struct msg {
        unsigned number;
        std::uintptr_t handle;
        waveheader* hdr;
    };
    eventloop& loop;
    targetid target = 0;
    std::vector<msg> got;
};

// The header points into the vector's own memory. A copied buffer would still point at the first
// one's bytes, so the tests pass buffers by reference or pointer.
struct buffer {
    explicit buffer(std::size_t bytes) : mem(bytes) {
        hdr.data = mem.data();
        hdr.length = static_cast<std::uint32_t>(bytes);
    }
    std::vector<std::uint8_t> mem;
    waveheader hdr;
};

// The byte count must be even and no larger than the buffer. Copying the bytes avoids reading them
// through a pointer of another type.
std::vector<std::int16_t> samplesOf(const buffer& b, std::size_t bytes) {
    std::vector<std::int16_t> v(bytes / 2);
    std::memcpy(v.data(), b.mem.data(), bytes);
    return v;
}

// One channel of 16 bits makes 2 bytes a frame, so a buffer of 8192 bytes holds 4096 samples and
// lasts 512 ms.
const waveformat lineFormat = waveformat::pcm(1, 8000, 16);

TEST_F(simlines, PlayedAudioIsCapturedAtTheLineRate) {
    init();
    linehandle l = openLine(0);
    callhandle c = connectedCall(l);
    std::uint32_t outId = 0;
    ASSERT_EQ(svc.getId(c, deviceClassWaveOut, outId), telOk);

    wavesink ws(loop);
    wavehandle h = 0;
    // Another rate is refused, not converted, and the failed open leaves the device free for the
    // one after it.
    EXPECT_EQ(wave.openOutput(h, static_cast<int>(outId), waveformat::pcm(1, 11025, 16), ws.target),
              waveerr::badFormat);
    ASSERT_EQ(wave.openOutput(h, static_cast<int>(outId), lineFormat, ws.target), waveerr::ok);
    wavehandle h2 = 0;
    EXPECT_EQ(wave.openOutput(h2, static_cast<int>(outId), lineFormat, ws.target),
              waveerr::allocated);

    // Two buffers of 4096 samples (0.512 s each) of a ramp.
    buffer a(8192), b(8192);
    // One ramp rises and the other falls, so a lost, repeated or swapped sample would show in the
    // comparison.
    for (int i = 0; i < 4096; ++i) {
        std::int16_t va = static_cast<std::int16_t>(i), vb = static_cast<std::int16_t>(-i);
        std::memcpy(&a.mem[2 * i], &va, 2);
        std::memcpy(&b.mem[2 * i], &vb, 2);
    }
    ASSERT_EQ(wave.prepare(h, a.hdr), waveerr::ok);
    ASSERT_EQ(wave.prepare(h, b.hdr), waveerr::ok);
    ASSERT_EQ(wave.queue(h, a.hdr), waveerr::ok);
    ASSERT_EQ(wave.queue(h, b.hdr), waveerr::ok);
    // The first buffer lasts 512 ms: at 500 ms it is still playing, and by 520 ms its done message
    // must have come. The second ends at 1024 ms, before the 1040 ms reached below.
    loop.advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(ws.got.empty());
    loop.advance(std::chrono::milliseconds(20));
    ASSERT_EQ(ws.got.size(), 1u);
    EXPECT_EQ(ws.got[0].number, MM_WOM_DONE);
    EXPECT_EQ(ws.got[0].handle, h);
    EXPECT_EQ(ws.got[0].hdr, &a.hdr);
    loop.advance(std::chrono::milliseconds(520));
    ASSERT_EQ(ws.got.size(), 2u);
    EXPECT_EQ(ws.got[1].hdr, &b.hdr);

    const simcall* rec = sim.lastCall(0);
    ASSERT_EQ(rec->heard.size(), 8192u);
    EXPECT_EQ(std::vector<std::int16_t>(rec->heard.begin(), rec->heard.begin() + 4096),
              samplesOf(a, 8192));
    EXPECT_EQ(std::vector<std::int16_t>(rec->heard.begin() + 4096, rec->heard.end()),
              samplesOf(b, 8192));
    // The second buffer was already queued when the first ended, so the sound never broke off and
    // counts as one stretch.
    ASSERT_EQ(rec->stretches.size(), 1u);

    // After a pause in the sound, the next sound starts a new stretch.
    loop.advance(std::chrono::milliseconds(1000));
    std::int64_t queuedAt = loop.now().count();
    // The header is still prepared from its first use, so it can be queued again as it is.
    ASSERT_EQ(wave.queue(h, a.hdr), waveerr::ok);
    loop.advance(std::chrono::milliseconds(600));
    ASSERT_EQ(rec->stretches.size(), 2u);
    EXPECT_EQ(rec->stretches[1].firstSample, 8192u);
    // The start may be off by up to 10 ms, the length of one tick of 80 samples.
    EXPECT_NEAR(static_cast<double>(rec->stretches[1].atMs), static_cast<double>(queuedAt), 10.0);
    EXPECT_EQ(rec->heard.size(), 8192u + 4096u);
    EXPECT_EQ(wave.close(h), waveerr::ok);
}

TEST_F(simlines, ASoundEndingOnATickThenResetOrPausedStartsANewStretch) {
    // The first sound is 400 samples, five ticks exactly: its last tick is a
    // full one, and the next sound is queued before the following tick.
    enum class gap { reset, pause, none };
    // At 80 samples a tick, 400 samples end exactly at 50 ms. No silent tick passes before the
    // second sound, so only the reset or the pause can mark a break; with neither, both sounds
    // form one stretch.
    for (gap g : {gap::reset, gap::pause, gap::none}) {
        SCOPED_TRACE(static_cast<int>(g));
        init();
        linehandle l = openLine(0);
        callhandle c = connectedCall(l);
        std::uint32_t outId = 0;
        ASSERT_EQ(svc.getId(c, deviceClassWaveOut, outId), telOk);
        wavesink ws(loop);
        wavehandle h = 0;
        ASSERT_EQ(wave.openOutput(h, static_cast<int>(outId), lineFormat, ws.target), waveerr::ok);
        buffer a(800), b(800);
        ASSERT_EQ(wave.prepare(h, a.hdr), waveerr::ok);
        ASSERT_EQ(wave.queue(h, a.hdr), waveerr::ok);
        loop.advance(std::chrono::milliseconds(50));
        ASSERT_EQ(ws.got.size(), 1u);
        if (g == gap::reset) {
            ASSERT_EQ(wave.reset(h), waveerr::ok);
        }
        if (g == gap::pause) {
            ASSERT_EQ(wave.pause(h), waveerr::ok);
        }
        ASSERT_EQ(wave.prepare(h, b.hdr), waveerr::ok);
        ASSERT_EQ(wave.queue(h, b.hdr), waveerr::ok);
        // The second sound was queued while the output was paused and needs the restart to play.
        if (g == gap::pause) {
            ASSERT_EQ(wave.restart(h), waveerr::ok);
        }
        // The second sound needs 50 ms; the other 10 leave room for one more tick.
        loop.advance(std::chrono::milliseconds(60));
        const simcall* rec = sim.lastCall(0);
        EXPECT_EQ(rec->heard.size(), 800u);
        ASSERT_EQ(rec->stretches.size(), g == gap::none ? 1u : 2u);
        if (g != gap::none) {
            EXPECT_EQ(rec->stretches[1].firstSample, 400u);
        }
        EXPECT_EQ(wave.close(h), waveerr::ok);
        // Each round ends its call completely, in this order: far end gone, call dropped, call
        // deallocated, service shut down. The next round calls init() again and starts from
        // nothing.
        sim.hangUpFarEnd(0);
        take();
        ASSERT_GT(svc.drop(c), 0);
        take();
        ASSERT_EQ(svc.deallocateCall(c), telOk);
        ASSERT_EQ(svc.shutdown(app), telOk);
    }
}

TEST_F(simlines, FedAudioIsWhatTheLineRecordsThenSilence) {
    init();
    linehandle l = openLine(0);
    callhandle c = connectedCall(l);
    // The 3000 samples are more than one buffer of 2048 and less than two, so the speech ends
    // inside the second buffer.
    std::vector<std::int16_t> speech(3000, 1000);
    sim.feedAudio(0, speech);
    EXPECT_EQ(sim.audioPending(0), 3000u);

    std::uint32_t inId = 0;
    ASSERT_EQ(svc.getId(c, deviceClassWaveIn, inId), telOk);
    wavesink ws(loop);
    wavehandle h = 0;
    ASSERT_EQ(wave.openInput(h, static_cast<int>(inId), lineFormat, ws.target), waveerr::ok);
    buffer a(4096), b(4096);
    for (buffer* x : {&a, &b}) {
        ASSERT_EQ(wave.prepare(h, x->hdr), waveerr::ok);
        ASSERT_EQ(wave.queue(h, x->hdr), waveerr::ok);
    }
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(ws.got.empty()) << "nothing is taken before the input starts";
    EXPECT_EQ(sim.audioPending(0), 3000u);

    ASSERT_EQ(wave.start(h), waveerr::ok);
    // A buffer of 2048 samples fills in 256 ms, so 260 ms completes the first and not the second.
    loop.advance(std::chrono::milliseconds(260));
    ASSERT_EQ(ws.got.size(), 1u);
    EXPECT_EQ(ws.got[0].number, MM_WIM_DATA);
    EXPECT_EQ(ws.got[0].hdr, &a.hdr);
    EXPECT_EQ(a.hdr.bytesRecorded, 4096u);
    EXPECT_EQ(samplesOf(a, 4096), std::vector<std::int16_t>(2048, 1000));
    loop.advance(std::chrono::milliseconds(260));
    ASSERT_EQ(ws.got.size(), 2u);
    std::vector<std::int16_t> want(2048, 0);
    // The first buffer took 2048 of the 3000 samples. The second begins with the 952 left, and its
    // other 1096 are silence.
    std::fill(want.begin(), want.begin() + (3000 - 2048), 1000);
    EXPECT_EQ(samplesOf(b, 4096), want);
    EXPECT_EQ(sim.audioPending(0), 0u);
    // The count includes the silence: two buffers of 2048 samples, though only 3000 were fed.
    EXPECT_EQ(sim.lastCall(0)->samplesRecorded, 4096u);
    EXPECT_EQ(wave.close(h), waveerr::ok);
}

TEST_F(simlines, WavFilesInAndOut) {
    testsupport::scratchdir dir;
    std::vector<std::int16_t> tone(800);
    // The samples step from -8000 to 7000 and repeat every 16. The subtraction is unsigned and
    // wraps for the lower steps; the cast to 16 bits brings the negative value back, so i = 0
    // gives -8000.
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>((i % 16) * 1000 - 8000);
    ASSERT_TRUE(simprovider::writeWav(dir.path("tone.wav"), tone));
    ASSERT_TRUE(simprovider::writeWav(dir.path("empty.wav"), {}));
    {
        std::FILE* f = std::fopen(dir.path("junk.wav").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The file has the RIFF and WAVE marks but neither a format nor a data chunk, so checking
        // the marks alone would not refuse it.
        std::fputs("RIFF....WAVEjunk", f);
        std::fclose(f);
    }
    init();
    linehandle l = openLine(0);
    EXPECT_FALSE(sim.feedWav(0, dir.path("tone.wav"))) << "no call yet";
    connectedCall(l);
    EXPECT_TRUE(sim.feedWav(0, dir.path("tone.wav")));
    EXPECT_EQ(sim.audioPending(0), 800u);
    // A file without samples is valid: the call succeeds and adds nothing to the 800 waiting.
    EXPECT_TRUE(sim.feedWav(0, dir.path("empty.wav")));
    EXPECT_FALSE(sim.feedWav(0, dir.path("junk.wav")));
    EXPECT_FALSE(sim.feedWav(0, dir.path("missing.wav")));
    EXPECT_FALSE(simprovider::writeWav(dir.path("no/such/dir.wav"), tone));
    // The refused files have neither added to the waiting audio nor cleared it.
    EXPECT_EQ(sim.audioPending(0), 800u);
}

TEST_F(simlines, ManualControlsWaitForTheTest) {
    sim.setAutoConnect(false);
    sim.setManualDigits(true);
    sim.setNoAnswerMs(0);
    init();
    linehandle l = openLine(0);
    EXPECT_EQ(sim.offerCall(1, 0), 0u) << "device 1 is not open";
    callhandle c = sim.offerCall(0, callerIdBlocked);
    ASSERT_NE(c, 0u);
    EXPECT_EQ(sim.offerCall(0, 0), 0u) << "one call at a time";
    // A connect before the answer has no effect and is not remembered: the later answer still
    // waits for a connect of its own.
    sim.connect(0);
    take();
    EXPECT_FALSE(sim.lastCall(0)->connected) << "not answered yet";

    telresult req = svc.answer(c);
    ASSERT_GT(req, 0);
    loop.advance(std::chrono::milliseconds(60000));
    EXPECT_TRUE(take().empty()) << "the answer waits for connect()";
    sim.connect(0);
    auto ev = take();
    // The reply to the answer request comes first, carrying its number, and the connected state
    // follows.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].p1, static_cast<std::uint32_t>(req));
    EXPECT_EQ(ev[1].p1, callConnected);

    ASSERT_EQ(svc.monitorDigits(c, digitDtmf), telOk);
    ASSERT_EQ(svc.generateDigits(c, digitDtmf, "1", 0), telOk);
    loop.advance(std::chrono::milliseconds(60000));
    // With manual digits, a minute of loop time does not finish the sending. The far end's key is
    // still reported meanwhile, as an event of its own.
    EXPECT_TRUE(sim.isGenerating(0));
    sim.pressKeys(0, "9");
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::monitorDigits);
    sim.finishDigits(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::generate);
    EXPECT_EQ(ev[0].p1, generateDone);

    sim.busy(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p1, callBusy);
    // The caller is still on a connected call gone busy: digits go out.
    ASSERT_EQ(svc.generateDigits(c, digitDtmf, "#9", 0), telOk);
    sim.finishDigits(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::generate);
    // Each request is kept as one string in the order made. The "9" pressed by the far end is not
    // among them.
    EXPECT_EQ(sim.lastCall(0)->generations, (std::vector<std::string>{"1", "#9"}));
    ASSERT_GT(svc.drop(c), 0);
    take();
    ASSERT_EQ(svc.deallocateCall(c), telOk);

    // With no give-up time an unanswered call rings back until it is dropped.
    sim.setOutgoingOutcome(0, simoutcome::neverAnswered);
    callhandle out = 0;
    ASSERT_GT(svc.makeCall(l, &out, "42", 0, nullptr), 0);
    loop.advance(std::chrono::milliseconds(600000));
    ev = take();
    // The call passes through other states before it rings back, so only the last event is
    // compared.
    ASSERT_EQ(ev.back().p1, callRingback);
    ASSERT_GT(svc.drop(out), 0);
    ev = take();
    EXPECT_EQ(ev.back().p1, callIdle);

    // A manual outcome connects when the test says so.
    ASSERT_EQ(svc.deallocateCall(out), telOk);
    sim.setOutgoingOutcome(0, simoutcome::manual);
    ASSERT_GT(svc.makeCall(l, &out, "43", 0, nullptr), 0);
    ev = take();
    EXPECT_EQ(ev.back().p1, callProceeding);
    sim.busy(0);
    take();
    // The same busy state accepted digits above, on a call that had been connected. What decides
    // is whether the call ever connected.
    EXPECT_EQ(svc.generateDigits(out, digitDtmf, "1", 0), errInvalCallState)
        << "busy before it ever connected: nobody to send digits to";
    // Busy is not final for a manual call: it can still be connected afterwards.
    sim.connect(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p1, callConnected);
}

TEST_F(simlines, AnswerInWaitingFailsWhenTheCallerHangsUp) {
    sim.setAutoConnect(false);
    init();
    openLine(0);
    callhandle c = sim.offerCall(0, 0);
    take();
    telresult req = svc.answer(c);
    ASSERT_GT(req, 0);
    sim.hangUpFarEnd(0);
    // The waiting answer is not left open. Its reply comes before the disconnect, with the
    // request's number in p1 and the failure code in p2.
    auto ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].msg, linemsg::reply);
    EXPECT_EQ(ev[0].p1, static_cast<std::uint32_t>(req));
    EXPECT_EQ(static_cast<telresult>(ev[0].p2), errOperationFailed);
    EXPECT_EQ(ev[1].p1, callDisconnected);
}

TEST_F(simlines, CallerIdAsOffered) {
    init();
    openLine(0);
    // The rows include a number sent along with the blocked flag, an empty number and one of 40
    // digits. The provider must hand on flags and number unchanged, even where they seem to
    // disagree.
    struct row {
        std::uint32_t flags;
        const char* number;
    } rows[] = {{callerIdBlocked | callerIdAddress, "1"},
                {callerIdOutOfArea, ""},
                {callerIdAddress, "0123456789012345678901234567890123456789"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.number);
        callhandle c = sim.offerCall(0, r.flags, r.number);
        take();
        callinfo ci;
        ASSERT_EQ(svc.getCallInfo(c, ci), telOk);
        EXPECT_EQ(ci.callerIdFlags, r.flags);
        EXPECT_EQ(ci.callerIdNumber, r.number) << "passed on whole; the line cuts it";
        // The line takes one call at a time, so each must be dropped and deallocated before the
        // next row can offer its own.
        sim.hangUpFarEnd(0);
        take();
        ASSERT_GT(svc.drop(c), 0);
        take();
        ASSERT_EQ(svc.deallocateCall(c), telOk);
    }
    // Ended calls stay in the provider's record after they are deallocated, one for each row.
    EXPECT_EQ(sim.calls().size(), 3u);
}

} // namespace
} // namespace teltest

// The call audio of a line: playback buffers and their refills, completion,
// stopping, recording with the silence rule and the cut tail, on the sim's
// call wave devices in virtual time.
#include "callfixture.h"

#include "telephony/lineaudio.h"

namespace calltest {
namespace {

class audiotest : public callfixture {
protected:
    std::shared_ptr<probe::log> log = std::make_shared<probe::log>();
    // Clears the answer and the start from the log, so the audio tests see only what happens after
    // the connection.
    line& connected() {
        line& l = openLine(0, new probe(log));
        call();
        log->calls.clear();
        return l;
    }
    // Does not run the loop, so a test can tell a completion reported inside play from one that
    // comes later.
    int completions() const {
        return static_cast<int>(std::count(log->calls.begin(), log->calls.end(), "playcomplete"));
    }
    std::vector<std::int16_t> heardSamples() const { return sim.lastCall(0)->heard; }
    std::vector<std::int16_t> wavSamples(const std::string& name) const {
        std::string b = file(name).value_or("");
        // The samples follow a 46-byte header, two bytes each: a file of 32814 bytes gives 16384
        // samples. A missing file, or one with the header alone, gives none.
        std::vector<std::int16_t> v(b.size() > 46 ? (b.size() - 46) / 2 : 0);
        if (!v.empty())
            std::memcpy(v.data(), b.data() + 46, v.size() * 2);
        return v;
    }
};

TEST_F(audiotest, PlayedSoundEqualsTheOneShotChainForAnyLength) {
    // Shorter than a buffer, exactly 8 buffers (all queued at the start), and
    // long enough for all 16 buffers to circulate.
    for (std::size_t samples : {1000u, 8u * 4096u, 80000u}) {
        SCOPED_TRACE(samples);
        line& l = connected();
        addSound("snd.wav", samples);
        std::size_t before = heardSamples().size();
        telephony::playFile(&l, "snd.wav");
        ASSERT_TRUE(runUntil([&] { return completions() == 1; }));
        std::vector<std::int16_t> heard = heardSamples();
        heard.erase(heard.begin(), heard.begin() + static_cast<long>(before));
        // Converting the whole sound in one go gives the reference, so a sample lost, repeated or
        // changed at a buffer edge would show.
        EXPECT_EQ(heard, asPlayed(program("snd.wav")));
        EXPECT_EQ(l.playSource, nullptr);
        EXPECT_EQ(l.nextOutBuffer, 16);
        sim.hangUpFarEnd(0);
        run();
        lines.clear();
    }
}

// Eight buffers of 4096 samples last 4.096 s at 8000 Hz. At 4.0 s the last one is still playing,
// so a completion sent when the source runs out would come too early.
TEST_F(audiotest, CompletionComesAfterTheLastBufferHasPlayed) {
    line& l = connected();
    addSound("eight.wav", 8 * 4096);
    telephony::playFile(&l, "eight.wav");
    EXPECT_EQ(l.nextOutBuffer, 8);
    runFor(4000ms);
    EXPECT_EQ(completions(), 0);
    EXPECT_EQ(l.nextOutBuffer, 8) << "nothing more was read";
    runFor(200ms);
    EXPECT_EQ(completions(), 1);
}

TEST_F(audiotest, UnplayableSoundsCompleteAtOnce) {
    line& l = connected();
    addSound("empty.wav", 0);
    telephony::playFile(&l, "missing.wav");
    // The loop has not run since the call, so the completion must have come from within play.
    EXPECT_EQ(completions(), 1) << "inside play itself";
    telephony::playFile(&l, "empty.wav");
    EXPECT_EQ(completions(), 2);
    EXPECT_EQ(l.playSource, nullptr);
    l.play(nullptr);
    EXPECT_EQ(completions(), 3);
    // Without a playback device (digits are being sent).
    sim.setManualDigits(true);
    l.dial("1");
    telephony::playFile(&l, "sysTone.wav");
    EXPECT_EQ(completions(), 4);
    runFor(2s);
    // Nothing may be left over from the refused sound that would complete a second time.
    EXPECT_EQ(completions(), 4);
}

// The sound lasts about 10 s and is stopped after one. The device still hands back the buffers it
// held, and these must neither be refilled nor count as the end of the sound.
TEST_F(audiotest, StoppedPlaybackIgnoresTheLateBuffersAndReportsNothing) {
    line& l = connected();
    addSound("long.wav", 80001);
    telephony::playFile(&l, "long.wav");
    runFor(1000ms);
    l.playStop();
    std::size_t n = heardSamples().size();
    runFor(10s);
    EXPECT_EQ(completions(), 0);
    EXPECT_EQ(heardSamples().size(), n);
    EXPECT_EQ(l.playSource, nullptr);
    EXPECT_EQ(l.nextOutBuffer, 16);
}

TEST_F(audiotest, RecordingWritesWhatTheCallerSaid) {
    line& l = connected();
    std::vector<std::int16_t> said = tone(8000 * 3, 5000);
    ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
    EXPECT_EQ(l.hWaveOut, 0u) << "half duplex";
    sim.feedAudio(0, said);
    runFor(2100ms);
    l.recordStop();
    EXPECT_NE(l.hWaveOut, 0u);
    std::vector<std::int16_t> got = wavSamples("rec.wav");
    // In 2100 ms eight buffers of 256 ms fill up, 2048 ms in all. The ninth is only begun and is
    // not written. A plain stop keeps the last second, unlike a far-end hang-up.
    ASSERT_EQ(got.size(), 8u * 2048u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), said.begin()));
    EXPECT_EQ(wavHeaderFrames("rec.wav"), 8 * 2048);
}

TEST_F(audiotest, PlayWhileRecordingFinishesTheFileFirst) {
    line& l = connected();
    ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
    sim.feedAudio(0, tone(8000 * 5));
    runFor(1100ms);
    telephony::playFile(&l, "sysTone.wav");
    // Checked before the loop runs: play itself closes the recording, with four whole buffers
    // (1024 ms of the 1100) in data and header.
    EXPECT_EQ(l.recordSink, nullptr);
    EXPECT_EQ(l.hWaveIn, 0u);
    EXPECT_EQ(wavHeaderFrames("rec.wav"), 4 * 2048);
    EXPECT_EQ(wavFrames("rec.wav"), 4 * 2048);
    ASSERT_TRUE(runUntil([&] { return completions() == 1; }));
}

TEST_F(audiotest, ThirtyThreeSilentBuffersEndTheCallKeepingTwoOfThem) {
    line& l = connected();
    ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
    sim.feedAudio(0, tone(24000)); // 11.7 buffers of speech, then silence
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 30s));
    run();
    // Buffers 0-11 hold speech; the 33rd silent one is buffer 44.
    EXPECT_EQ(wavFrames("rec.wav"), 14 * 2048);
    EXPECT_EQ(wavHeaderFrames("rec.wav"), 14 * 2048);
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    EXPECT_EQ(log->calls.back(), "disconnect");
}

TEST_F(audiotest, SpeechKeepsTheSilenceCountFromEndingTheCall) {
    line& l = connected();
    ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
    // 32 silent buffers, one loud, 32 silent: never 33 in a row.
    std::vector<std::int16_t> fed(32 * 2048, 0);
    std::vector<std::int16_t> loud = tone(2048);
    fed.insert(fed.end(), loud.begin(), loud.end());
    fed.insert(fed.end(), 32 * 2048, 0);
    sim.feedAudio(0, fed);
    runFor(std::chrono::milliseconds(65 * 256 + 100));
    EXPECT_NE(l.hCall, 0u);
    // The loud buffer set the count back to 0, so it stands at 32, one short of ending the call.
    // The extra 100 ms are too short for another buffer.
    EXPECT_EQ(l.silentBuffers, 32);
}

TEST_F(audiotest, FarEndHangUpCutsTheLastSecond) {
    struct row {
        int buffers;
        long long frames;
    } rows[] = {
        {2, 0},                 // 0.512 s: nothing is left, the header alone
        {12, 12 * 2048 - 8000}, // 3.072 s: one second less
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.buffers);
        line& l = connected();
        ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
        sim.feedAudio(0, tone(8000 * 5));
        runFor(std::chrono::milliseconds(r.buffers * 256 + 100));
        sim.hangUpFarEnd(0);
        run();
        // Two buffers are 4096 frames, less than the second to be cut, so the length stops at 0.
        // Twelve are 24576 and leave about 16576.
        std::int32_t expect =
            std::max(0, sndTimeToFrames(framesToSndTime(r.buffers * 2048, 8000) - 16384, 8000));
        EXPECT_EQ(wavFrames("rec.wav"), expect);
        EXPECT_EQ(wavHeaderFrames("rec.wav"), expect);
        // Checks the formula against plain frame arithmetic; the two frames allow for rounding in
        // the time conversion.
        EXPECT_NEAR(static_cast<double>(expect), static_cast<double>(r.frames), 2);
        lines.clear();
        platform::deleteFile(program("rec.wav")); // recordings take only free names
    }
}

// The missing directory makes the file impossible to create. Since recording and playback exclude
// each other, a failed start must give the line its playback back, or later sounds would complete
// unheard.
TEST_F(audiotest, RecordingThatCannotStartReopensPlayback) {
    line& l = connected();
    EXPECT_FALSE(l.recordFile(program("no/such/dir/rec.wav").c_str()));
    EXPECT_EQ(l.hWaveIn, 0u);
    EXPECT_EQ(l.recordSink, nullptr);
    EXPECT_NE(l.hWaveOut, 0u);
}

} // namespace
} // namespace calltest

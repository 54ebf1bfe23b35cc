// The sound-card recorder on the file backend in virtual time: the input
// device records from a WAV file made here, 100 ms buffers at 8000 Hz M16.
// Threshold, pre-roll, the cut after the last loud buffer, maxTime, the
// observer's calls, and the failures of start.
#include "gen/sndrec.h"

#include "gen/wavfile.h"
#include "platform/eventloop/virtualloop.h"
#include "platform/files/files.h"
#include "platform/wave/filedevice.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Must equal the recorder's buffer length, a tenth of a second at 8000 Hz, or the entries of
// buffersWithPeaks would not line up with the buffers the recorder judges.
constexpr int bufFrames = 800;

// One 100 ms buffer per entry: every sample holds the buffer's small index
// value (inaudible), one sample in the middle the given peak.
std::vector<std::int16_t> buffersWithPeaks(const std::vector<int>& peaks) {
    std::vector<std::int16_t> s;
    for (std::size_t b = 0; b < peaks.size(); ++b) {
        // The value b % 4 marks which buffer a sample came from, so the comparisons notice a
        // recording that starts one buffer early or late. With peaks {0, 511}, buffer 1 is 799
        // ones and a 511 at sample 400.
        for (int i = 0; i < bufFrames; ++i)
            s.push_back(static_cast<std::int16_t>(i == 400 && peaks[b] ? peaks[b] : int(b % 4)));
    }
    return s;
}

// Returns void because ASSERT_TRUE needs that. The sample count must be a multiple of bufFrames,
// since the loop hands the sink 800 frames each time without checking how many remain.
void writeInput(const std::string& path, const std::vector<std::int16_t>& samples) {
    sndsnk* k = openWavFileSink(path.c_str(), 8000, M16::format);
    ASSERT_TRUE(k && !k->Error());
    for (std::size_t i = 0; i < samples.size(); i += bufFrames)
        k->write(samples.data() + i, static_cast<std::uint16_t>(bufFrames));
    // Deleting the sink writes out the frames it still gathers and the final header, so the input
    // file is complete before a recorder opens it.
    delete k;
}

std::vector<std::int16_t> recordedSamples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
    std::vector<std::int16_t> s;
    // A file of just the header gives an empty vector, and an odd last byte is dropped. The copy
    // through memcpy avoids reading a 16-bit value from a char buffer that may not be aligned for
    // it.
    for (std::size_t i = wavHeaderBytes; i + 1 < b.size(); i += 2) {
        std::int16_t v;
        std::memcpy(&v, b.data() + i, 2);
        s.push_back(v);
    }
    return s;
}

// Keeps the notifications as strings in order of arrival, so a test can compare the whole
// sequence. Reports with a nonzero time are merely counted, since their number depends on how long
// the recording runs.
struct observer : sndinntf {
    std::vector<std::string> calls;
    // When set, sintf_rec calls stop on this recorder while the recorder is still inside its own
    // notification.
    sndrec* stopOnRec = nullptr;
    void sintf_rec() override {
        calls.push_back("rec");
        if (stopOnRec)
            stopOnRec->stop();
    }
    void sintf_wait() override { calls.push_back("wait"); }
    void sintf_stop() override { calls.push_back("stop"); }
    void sintf_time(sndtime t, levdbstereo l) override {
        if (t == 0)
            calls.push_back("time0 " + std::to_string(l.left) + " " + std::to_string(l.right));
        else
            ++times;
    }
    int times = 0;
};

struct recorder : ::testing::Test {
    testsupport::scratchdir dir;
    std::string inPath = dir.path("input.wav");
    std::string outPath = dir.path("greeting.wav");
    virtualloop loop;
    wavesystem waves{loop};
    unsigned inId = waves.registerDevice(wavedir::input, "file", makeFileInputDevice(loop, inPath));
    observer obs; // outlives the recorder, which reports its stop to it
    sndrec r{loop, waves};

    // Start uses the device number and the observer, so both are set before a test can call it.
    void SetUp() override {
        r.device = static_cast<std::int8_t>(inId);
        r.notify = &obs;
    }
    // The default limit is practically none: 16384 units are one second, so it comes to about
    // 131072 s or 36 hours. The sink passes to the recorder, and opening it creates the output
    // file even if start then fails.
    bool startGreeting(sndtime maxTime = 2147483647) {
        return r.start(openWavFileSink(outPath.c_str(), 8000, M16::format), maxTime, levdb(-25));
    }
};

// The other tests rest on this edge: a peak of 511 equals the -25 threshold and counts as quiet,
// 512 lies one step above it and counts as loud.
TEST(recorderlevels, FixtureAmplitudesSitOnTheThreshold) {
    // 511 and 512 are the edges of -25 and -24 dB for 16-bit peaks.
    for (auto [v, want] : {std::pair{511, -25}, std::pair{512, -24}}) {
        std::vector<std::int16_t> s(bufFrames, 0);
        s[400] = static_cast<std::int16_t>(v);
        EXPECT_EQ(int(M16::format.getMaxDB(s.data(), bufFrames).left), want);
    }
}

TEST_F(recorder, SilenceOnlyLeavesAnEmptyFile) {
    writeInput(inPath, std::vector<std::int16_t>(8000 * 2, 0));
    ASSERT_TRUE(startGreeting());
    EXPECT_EQ(r.state, 1);
    // Fifteen silent buffers pass, and the recorder must still be waiting in state 1.
    loop.advance(1500ms);
    EXPECT_EQ(r.state, 1);
    r.stop();
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.sink, nullptr);
    std::ifstream f(outPath, std::ios::binary | std::ios::ate);
    // The quiet buffer held back as pre-roll is dropped, not written, when no sound ever came.
    EXPECT_EQ(static_cast<long>(f.tellg()), wavHeaderBytes);
    const std::vector<std::string> want = {"wait", "time0 -127 -127", "time0 -127 -127", "stop"};
    EXPECT_EQ(obs.calls, want);
    r.stop(); // harmless when idle
    // A stop while idle must not notify the observer a second time.
    EXPECT_EQ(obs.calls.size(), 4u);
}

TEST_F(recorder, PeakMustExceedTheThresholdAndTheQuietBufferBeforeLeads) {
    std::vector<std::int16_t> in = buffersWithPeaks({0, 0, 511, 512, 0, 0, 0});
    writeInput(inPath, in);
    ASSERT_TRUE(startGreeting());
    // Three buffers have arrived, numbers 0 to 2. The comparison is strict, so a level equal to
    // the threshold does not start the recording.
    loop.advance(300ms); // buffer 2 at -25 dB exactly
    EXPECT_EQ(r.state, 1);
    loop.advance(100ms); // buffer 3 at -24 dB
    EXPECT_EQ(r.state, 2);
    // The held buffer has gone into the file by now, and the recorder keeps no pre-roll while it
    // records.
    EXPECT_EQ(r.preroll, nullptr);
    loop.advance(100ms);
    r.stop();
    std::vector<std::int16_t> got = recordedSamples(outPath);
    // Buffers 2, 3 and 4 were written; the cut keeps 0.1 s after buffer 3.
    std::size_t keep = static_cast<std::size_t>(
        sndTimeToFrames(framesToSndTime(2 * bufFrames, 8000) + 1638, 8000));
    // Two buffers are 1600 frames, about 3277 time units; with 1638 more for 0.1 s and the
    // conversion back rounded down, 2399 frames remain. The cut therefore takes one frame off the
    // 2400 written.
    ASSERT_EQ(got.size(), keep);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), in.begin() + 2 * bufFrames));
    EXPECT_EQ(got[400], 511);
    EXPECT_EQ(got[bufFrames + 400], 512);
}

TEST_F(recorder, CutsTheFileATenthOfASecondAfterTheLastLoudBuffer) {
    // 0.5 s quiet, 1 s loud, then quiet; stopped 2 s after the sound ends.
    std::vector<int> peaks(35, 0);
    for (int b = 5; b < 15; ++b)
        peaks[b] = 8000;
    std::vector<std::int16_t> in = buffersWithPeaks(peaks);
    writeInput(inPath, in);
    ASSERT_TRUE(startGreeting());
    loop.advance(3500ms);
    // Quiet does not end a recording: two seconds after the last loud buffer it is still running,
    // and the silence is removed at stop.
    EXPECT_EQ(r.state, 2);
    r.stop();
    std::vector<std::int16_t> got = recordedSamples(outPath);
    // Pre-roll (buffer 4) and the 10 loud buffers end at 8800 frames.
    sndtime lastLoud = framesToSndTime(11 * bufFrames, 8000);
    std::size_t keep = static_cast<std::size_t>(sndTimeToFrames(lastLoud + 1638, 8000));
    // 8800 frames are 18022 units; 18022 + 1638 = 19660 units, which is 9599.6 frames, rounded
    // down.
    EXPECT_EQ(keep, 9599u);
    ASSERT_EQ(got.size(), keep);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), in.begin() + 4 * bufFrames));
    EXPECT_GT(obs.times, 0);
}

TEST_F(recorder, StopsItselfOnceMaxTimeIsPassed) {
    std::vector<int> peaks(30, 8000);
    writeInput(inPath, buffersWithPeaks(peaks));
    ASSERT_TRUE(startGreeting(16384)); // 1 s
    // The input lasts the full 3 s, so the recorder ends because of its limit and not for lack of
    // sound.
    loop.advance(3s);
    EXPECT_EQ(r.state, 0);
    ASSERT_FALSE(obs.calls.empty());
    EXPECT_EQ(obs.calls.back(), "stop");
    std::vector<std::int16_t> got = recordedSamples(outPath);
    // The silent pre-roll, then loud buffers until the time passed 1 s.
    ASSERT_EQ(got.size(), 11u * bufFrames);
    // The input has a peak of 8000 at this place in each buffer, so a 0 proves that the first
    // buffer is silence supplied by the recorder. With a loud first buffer there was no quiet one
    // to lead.
    EXPECT_EQ(got[400], 0);
    EXPECT_EQ(got[bufFrames + 400], 8000);
}

TEST_F(recorder, AFailedWriteStopsTheRecordingWithWhatWasWritten) {
    std::vector<int> peaks(40, 8000);
    writeInput(inPath, buffersWithPeaks(peaks));
    ASSERT_TRUE(startGreeting());
    loop.advance(1500ms);
    ASSERT_EQ(r.state, 2);
    platform::failNthWrite(1); // the disk is full from the next write on
    loop.advance(300ms);
    platform::failNthWrite(0);
    EXPECT_EQ(r.state, 0) << "stopped by itself";
    ASSERT_FALSE(obs.calls.empty());
    EXPECT_EQ(obs.calls.back(), "stop");
    std::vector<std::int16_t> got = recordedSamples(outPath);
    // The sink gathers up to a second of frames in memory, and those can be lost with the failure.
    // The bound is therefore well below the 15 buffers taken in before it.
    EXPECT_GE(got.size(), 8u * bufFrames);
    EXPECT_EQ(got.size() % bufFrames, 0u) << "whole buffers, the header counting them";
}

TEST_F(recorder, ObserverMayStopFromInsideANotification) {
    writeInput(inPath, buffersWithPeaks({0, 8000, 8000, 8000}));
    obs.stopOnRec = &r;
    ASSERT_TRUE(startGreeting());
    // Buffer 1 is loud and triggers the stop at 200 ms. The remaining time shows that no later
    // buffer reaches the stopped recorder or its observer.
    loop.advance(500ms);
    EXPECT_EQ(r.state, 0);
    const std::vector<std::string> want = {"wait", "time0 -127 -127", "rec", "time0 -127 -127",
                                           "stop"};
    EXPECT_EQ(obs.calls, want);
    // The quiet buffer 0 and the loud buffer 1 are both in the file, though the stop came from
    // inside the call announcing the recording.
    EXPECT_EQ(recordedSamples(outPath).size(), 2u * bufFrames);
}

TEST_F(recorder, FailedStartsDestroyTheSinkAndStayIdle) {
    writeInput(inPath, std::vector<std::int16_t>(800, 0));
    EXPECT_FALSE(r.start(nullptr, 0, levdb(-25)));

    sndsnk* broken = openWavFileSink(dir.path("no/such/dir.wav").c_str(), 8000, M16::format);
    ASSERT_TRUE(broken && broken->Error());
    // A sink that already reports an error is refused, and the recorder deletes it as it does the
    // usable ones below.
    EXPECT_FALSE(r.start(broken, 0, levdb(-25)));

    std::string wide = dir.path("wide.wav");
    // The recorder does not take 32-bit samples. The sink itself is fine, so its file exists and
    // its size can show that the sink was finished.
    EXPECT_FALSE(r.start(openWavFileSink(wide.c_str(), 8000, M32::format), 0, levdb(-25)));
    std::ifstream f(wide, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(f.tellg()), wavHeaderBytes) << "destroyed, so finished";

    // At 5 Hz a tenth of a second is half a frame, so no buffer could be formed.
    EXPECT_FALSE(r.start(openWavFileSink(wide.c_str(), 5, M16::format), 0, levdb(-25)));

    r.device = 9;
    EXPECT_FALSE(startGreeting());
    r.device = static_cast<std::int8_t>(inId);

    // Here the failure is injected into one of the blocks start needs, after the checks on sink
    // and device have passed.
    sndFailNthBlock(8);
    EXPECT_FALSE(startGreeting());
    EXPECT_EQ(r.state, 0);
    // A start that fails tells the observer nothing, not even a wait followed by a stop.
    EXPECT_TRUE(obs.calls.empty());
    EXPECT_TRUE(startGreeting()) << "the device was closed again";
}

} // namespace

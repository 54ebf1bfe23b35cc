// The sound-card player on the file backend in virtual time: buffer geometry,
// priming and refilling, the end, the three cases of start while playing,
// reset's late completions, and the failures of start.
#include "gen/sndplayer.h"

#include "platform/eventloop/virtualloop.h"
#include "platform/wave/filedevice.h"
#include "support/memsource.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testsupport::memsource;

namespace {

// A source that tells when it is destroyed.
struct trackedsource : memsource {
    trackedsource(sft f, int rateHz, std::vector<std::uint8_t> data, bool* g)
        : memsource(f, rateHz, std::move(data)), gone(g) {}
    // The flag belongs to the test, so it must outlive the source. It tells the tests that the
    // player, which takes a raw pointer, has deleted what it was given.
    ~trackedsource() override { *gone = true; }
    bool* gone;
};

// Steps of 7 modulo 256 visit each byte value once before repeating, so a shifted or dropped
// stretch shows up in a comparison. Two seeds differ at each index: seed 1 begins 1, 8, 15 and
// seed 2 begins 2, 9, 16.
std::vector<std::uint8_t> ramp(std::size_t bytes, int seed = 0) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    return v;
}

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A header counts as queued while its flags are nonzero, so this sees the device's side of the
// queue, independent of the player's own freeHdrs.
int queuedCount(const sndplayer& p) {
    int n = 0;
    for (int i = 0; i < sndHeaderCount; ++i)
        n += p.hdrs[i].flags.load() != 0;
    return n;
}

// Declaration order matters: members are destroyed in reverse, so the player goes first, while the
// wave system, the loop and the directory that it relies on still exist.
struct player : ::testing::Test {
    testsupport::scratchdir dir;
    std::string outPath = dir.path("played.wav");
    virtualloop loop;
    wavesystem waves{loop};
    unsigned outId =
        waves.registerDevice(wavedir::output, "file", makeFileOutputDevice(loop, outPath));
    sndplayer p{loop, waves};

    // Runs virtual time, not real time; the 60 s keep a player that fails to stop from running the
    // loop for good.
    void playToEnd() {
        loop.runUntil([&] { return p.state == 0; }, 60s);
    }
    // The audio the device played, after the file device's 44-byte header.
    std::vector<std::uint8_t> played() {
        std::vector<std::uint8_t> f = readAll(outPath);
        // A file shorter than its header gives an empty result, since f.begin() + 44 would
        // otherwise lie past the end.
        return f.size() < 44 ? std::vector<std::uint8_t>{}
                             : std::vector<std::uint8_t>(f.begin() + 44, f.end());
    }
};

// A tenth of a second is rate / 10 rounded down, so 11025 Hz gives 1102 frames. The cap then works
// on frames and on bytes: 44100 Hz M8 drops from 4410 to 4096 frames, while S16 gets 4095, because
// 4096 frames of 4 bytes would be 16384 bytes, above the 16380 expected here.
TEST(sndbuffers, GeometryIsTenthOfASecondCapped) {
    struct row {
        int rate;
        sft fmt;
        int frames, bytes;
    };
    const row rows[] = {
        {8000, M16::format, 800, 1600},    {22050, S16::format, 2205, 8820},
        {44100, S16::format, 4095, 16380}, {48000, S16::format, 4095, 16380},
        {44100, M8::format, 4096, 4096},   {96000, M16::format, 4096, 8192},
        {11025, S8::format, 1102, 2204},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        std::int32_t frames = 0, bytes = 0;
        sndBufferGeometry(r.rate, r.fmt, frames, bytes);
        EXPECT_EQ(frames, r.frames);
        EXPECT_EQ(bytes, r.bytes);
    }
}

TEST_F(player, StereoFilesGetTheirBufferSizes) {
    struct row {
        int rate;
        int frames, bytes;
    };
    for (row r : {row{22050, 2205, 8820}, row{44100, 4095, 16380}}) {
        SCOPED_TRACE(r.rate);
        ASSERT_TRUE(p.start(new memsource(S16::format, r.rate, ramp(40000))));
        EXPECT_EQ(p.framesPerBuf, r.frames);
        EXPECT_EQ(p.bytesPerBuf, r.bytes);
        // The last header is checked because start sets up the whole ring, not just the two
        // headers it primes.
        EXPECT_EQ(p.hdrs[31].length, static_cast<std::uint32_t>(r.bytes));
        // The headers' data areas follow one another at a distance of bytesPerBuf, so a new buffer
        // size moves them all.
        EXPECT_EQ(p.hdrs[5].data, p.hdrs[4].data + r.bytes);
        // The next round has to begin from a stopped player, so that it opens the device for its
        // own rate.
        p.stop();
    }
}

TEST_F(player, PrimesTwoThenFillsTheQueueAndPlaysToTheEnd) {
    // 40.5 buffers of 8000 Hz M16: more than the 32 the queue can hold.
    std::vector<std::uint8_t> data = ramp(40 * 1600 + 800);
    // The raw pointer is for peeking at the read counter while the source plays. The player owns
    // the source, so src must not be used once playback has ended.
    auto* src = new memsource(M16::format, 8000, data);
    ASSERT_TRUE(p.start(src));
    EXPECT_EQ(p.state, 1);
    // Start reads two buffers and leaves the rest to the completions; nextHdr is then the index of
    // the header to fill next, and 32 - 2 headers are free.
    EXPECT_EQ(src->reads, 2);
    EXPECT_EQ(p.nextHdr, 2);
    EXPECT_EQ(p.freeHdrs, 30);
    EXPECT_EQ(queuedCount(p), 2);

    loop.advance(100ms); // the first buffer is back: the queue fills to 32
    // One returned buffer makes 31 headers free, and all of them are filled in one go: 2 + 31 = 33
    // reads, with 1 + 31 buffers queued.
    EXPECT_EQ(src->reads, 33);
    EXPECT_EQ(queuedCount(p), 32);
    EXPECT_EQ(p.freeHdrs, 0);

    playToEnd();
    EXPECT_EQ(p.source, nullptr);
    EXPECT_EQ(p.hwaveout, 0u);
    // The last buffer plays in full, with the source's padding silence.
    std::vector<std::uint8_t> want = data;
    // 64800 bytes fill 40 buffers and half of another. The 41st is padded with 800 zero bytes, and
    // 41 buffers of 100 ms give the 4100 ms checked below.
    want.resize(41 * 1600, 0);
    EXPECT_EQ(played(), want);
    EXPECT_EQ(loop.now(), 4100ms) << "ended when the last buffer was back";
}

// 600 bytes are 300 frames, less than half a buffer. Priming still queues two buffers, so 3200
// bytes are played, the last 2600 of them silence.
TEST_F(player, ShortSourcePlaysThePrimedBuffers) {
    std::vector<std::uint8_t> data = ramp(600);
    ASSERT_TRUE(p.start(new memsource(M16::format, 8000, data)));
    playToEnd();
    std::vector<std::uint8_t> want = data;
    want.resize(2 * 1600, 0);
    EXPECT_EQ(played(), want);
}

TEST_F(player, StartWithTheSameObjectChangesNothing) {
    auto* src = new memsource(M16::format, 8000, ramp(16000));
    ASSERT_TRUE(p.start(src));
    // After 250 ms two buffers have come back and the third is half played, so a restart would be
    // visible in the counters saved next.
    loop.advance(250ms);
    int reads = src->reads;
    wavehandle h = p.hwaveout;
    std::uint8_t next = p.nextHdr;
    // Passing the current source again must return before any cleanup: destroying the old source
    // first would destroy the new one too.
    EXPECT_TRUE(p.start(src));
    EXPECT_EQ(p.source, src);
    EXPECT_EQ(src->reads, reads);
    EXPECT_EQ(p.hwaveout, h);
    EXPECT_EQ(p.nextHdr, next);
}

TEST_F(player, SameFormatKeepsTheDeviceOtherFormatReopensIt) {
    bool firstGone = false, secondGone = false;
    ASSERT_TRUE(p.start(new trackedsource(M16::format, 8000, ramp(16000, 1), &firstGone)));
    loop.advance(250ms);
    wavehandle h = p.hwaveout;

    // 3200 bytes are exactly two buffers, so the second source ends without padding and must form
    // the very tail of the file.
    std::vector<std::uint8_t> second = ramp(3200, 2);
    ASSERT_TRUE(p.start(new trackedsource(M16::format, 8000, second, &secondGone)));
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(p.hwaveout, h) << "the open device is kept";
    // The header ring starts over from 0 for the new source, though the device stays open.
    EXPECT_EQ(p.nextHdr, 2);
    EXPECT_EQ(p.freeHdrs, 30);
    EXPECT_EQ(queuedCount(p), 2);
    playToEnd();
    EXPECT_TRUE(secondGone);
    // The file holds what the first source played before the switch, then
    // the second source whole.
    std::vector<std::uint8_t> out = played();
    ASSERT_GE(out.size(), second.size());
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.end() - 3200));

    bool thirdGone = false;
    // The player stopped at the end of the previous source, so this start opens the device afresh
    // and h must be read again.
    ASSERT_TRUE(p.start(new memsource(M16::format, 8000, ramp(16000))));
    h = p.hwaveout;
    ASSERT_TRUE(p.start(new trackedsource(M16::format, 11025, ramp(4000), &thirdGone)));
    EXPECT_NE(p.hwaveout, h) << "another rate reopens the device";
    EXPECT_EQ(p.framesPerBuf, 1102);
    p.stop();
    EXPECT_TRUE(thirdGone);
    EXPECT_EQ(p.state, 0);
}

TEST_F(player, LateCompletionsOfResetBuffersDoNothing) {
    auto* src = new memsource(M16::format, 8000, ramp(16000));
    ASSERT_TRUE(p.start(src));
    // At 50 ms the first 100 ms buffer is still playing, so reset takes back both buffers early.
    loop.advance(50ms);
    p.reset(); // both primed buffers return, their messages follow
    for (int i = 0; i < sndHeaderCount; ++i)
        EXPECT_EQ(p.hdrs[i].flags.load(), 0u);
    EXPECT_TRUE(loop.isMessageWaiting());
    // Delivering the late messages must neither count the two headers as free again, which would
    // give 32, nor trigger a refill, which would raise the read count above 2.
    loop.runUntilIdle();
    EXPECT_EQ(p.freeHdrs, 30);
    EXPECT_EQ(src->reads, 2);
    EXPECT_EQ(p.state, 1);
}

TEST_F(player, ThirtyTwoBitSourcesPlayAsSixteenBit) {
    // The expected output is each sample divided by 16, so these values convert without a
    // remainder.
    std::vector<std::int32_t> v = {16 * 1000, -16 * 2000, 16 * 300};
    ASSERT_TRUE(p.start(memsource::of(M32::format, 8000, v)));
    EXPECT_EQ(p.source->fmt, M16::format);
    // 800 frames of 2 bytes: the size follows the converted format, not the 3200 bytes that the
    // 32-bit source would need.
    EXPECT_EQ(p.bytesPerBuf, 1600);
    playToEnd();
    std::vector<std::uint8_t> out = played();
    ASSERT_EQ(out.size(), 3200u);
    std::vector<std::uint8_t> f = readAll(outPath);
    EXPECT_EQ(f[34], 16) << "bits per sample";
    const std::int16_t* s = reinterpret_cast<const std::int16_t*>(out.data());
    EXPECT_EQ(s[0], 1000);
    EXPECT_EQ(s[1], -2000);
    EXPECT_EQ(s[2], 300);
}

// Start takes ownership even when it fails, so each case sets gone back to false and expects the
// flag to be set by the time start returns.
TEST_F(player, FailedStartsDestroyTheSourceAndStayStopped) {
    EXPECT_FALSE(p.start(nullptr));

    bool gone = false;
    auto* bad = new trackedsource(M16::format, 8000, ramp(100), &gone);
    bad->failed = true;
    EXPECT_FALSE(p.start(bad));
    EXPECT_TRUE(gone);

    gone = false;
    EXPECT_FALSE(p.start(new trackedsource(M16::format, 5, ramp(100), &gone)))
        << "5 Hz: a buffer would hold no frame";
    EXPECT_TRUE(gone);

    gone = false;
    // No device was registered under this number, so the failure comes from opening the device.
    // The valid number must be put back before the cases below.
    p.device = 5;
    EXPECT_FALSE(p.start(new trackedsource(M16::format, 8000, ramp(100), &gone)));
    EXPECT_TRUE(gone);
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(p.hwaveout, 0u);
    p.device = static_cast<std::int8_t>(outId);

    gone = false;
    // The injected failure fires once, which is why the last start can succeed without switching
    // it off.
    sndFailNthBlock(3);
    EXPECT_FALSE(p.start(new trackedsource(M16::format, 8000, ramp(100), &gone)));
    EXPECT_TRUE(gone);
    EXPECT_EQ(p.state, 0);
    // The device was closed again: it opens now.
    EXPECT_TRUE(p.start(new memsource(M16::format, 8000, ramp(100))));
}

} // namespace

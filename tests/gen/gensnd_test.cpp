// Formats, peak and mean-square levels, the time unit, the end test and the
// assertion of the sound library.
#include "gen/gensnd.h"

#include "platform/base/assertbox.h"
#include "support/memsource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Shared state of the assertion tests: recordBox writes the caption, line and count here instead
// of stopping the run, and replies with answer. It is global because the handler receives only a
// caption and a line, so a test that reads it must hold a boxrecorder, which zeroes the count
// first.
std::string lastCaption;
int lastLine = 0;
int boxes = 0;
platform::assertanswer answer = platform::assertanswer::retry;

platform::assertanswer recordBox(std::string_view caption, int line) {
    lastCaption = caption;
    lastLine = line;
    ++boxes;
    return answer;
}

// Installs the recording handler for one test.
struct boxrecorder {
    // Only the count and the answer are reset. lastCaption and lastLine keep the values of an
    // earlier test, so check boxes before trusting them.
    boxrecorder() {
        boxes = 0;
        answer = platform::assertanswer::retry;
        previous = platform::setAssertHandler(&recordBox);
    }
    // Puts the earlier handler back even when a test returns early; the death test below counts on
    // finding the default one.
    ~boxrecorder() { platform::setAssertHandler(previous); }
    platform::asserthandler previous;
};

// At 1000 Hz and 8000 frames a second one cycle takes 8 frames, so 256 and 2048 frames both hold
// whole cycles and the mean square does not depend on where the buffer ends.
std::vector<std::int16_t> sine(double amplitude, int frames) {
    std::vector<std::int16_t> v(frames);
    for (int i = 0; i < frames; ++i)
        v[i] = static_cast<std::int16_t>(
            std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * i / 8000.0)));
    return v;
}

} // namespace

TEST(sft, comparesByCodeOnlyAndDescribesTheSixFormats) {
    EXPECT_EQ((sft{4, 1}), (sft{4, 7}));
    EXPECT_NE((sft{4, 1}), (sft{5, 1}));
    struct caseT {
        sft f;
        int code, shift, channels, bits, silence;
    } cases[] = {
        {M8::format, 2, 0, 1, 8, 128}, {S8::format, 3, 1, 2, 8, 128}, {M16::format, 4, 1, 1, 16, 0},
        {S16::format, 5, 2, 2, 16, 0}, {M32::format, 8, 2, 1, 32, 0}, {S32::format, 9, 3, 2, 32, 0},
    };
    // The shift is the base-2 logarithm of the frame size: S16 has shift 2, and 1 << 2 = 4 bytes
    // is two channels of 16 bits. Only 8-bit formats are unsigned, hence their silence byte of
    // 128.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.f.code, c.code);
        EXPECT_EQ(c.f.shift, c.shift);
        EXPECT_EQ(c.f.channels(), c.channels);
        EXPECT_EQ(c.f.bitsPerSample(), c.bits);
        EXPECT_EQ(c.f.silenceByte(), c.silence);
        EXPECT_EQ(c.f.frameBytes(), 1 << c.shift);
        EXPECT_EQ(sft::fromCode(c.code).shift, c.shift);
        EXPECT_TRUE(c.f.isValid());
    }
    for (int bad : {0, 1, 6, 7, 10, 255})
        EXPECT_FALSE(sft::isValidCode(bad)) << bad;
}

// Peaks are brought to a common scale before the logarithm: 16-bit samples times 16, 8-bit
// distances from 128 times 2048. There 131072 reads 0 dB, so 16-bit 8192 and 8-bit 192 agree, and
// doubling adds 6. Magnitude 10 gives 160 >> 7 = 1, or -60, while magnitude 1 gives 16 >> 7 = 0
// and so the floor of -127. Mono formats report the same level on both sides.
TEST(levels, peakOfEveryFormatInDecibels) {
    struct caseT {
        const char* what;
        sft f;
        std::vector<std::uint8_t> bytes; // little-endian frames
        int left, right;
    } cases[] = {
        {"16-bit magnitude 1", M16::format, {0x01, 0x00, 0xFF, 0xFF}, -127, -127},
        {"16-bit magnitude 10", M16::format, {0x0A, 0x00}, -60, -60},
        {"16-bit 8192", M16::format, {0x00, 0x20}, 0, 0},
        {"16-bit -16384", M16::format, {0x00, 0xC0}, 6, 6},
        {"16-bit 32767", M16::format, {0xFF, 0x7F}, 11, 11},
        {"16-bit -32768", M16::format, {0x00, 0x80}, 12, 12},
        {"16-bit empty", M16::format, {}, -127, -127},
        {"8-bit silence", M8::format, {128, 128, 128}, -127, -127},
        {"8-bit 0", M8::format, {128, 0}, 6, 6},
        {"8-bit 255", M8::format, {255}, 6, 6},
        {"8-bit stereo silence", S8::format, {128, 128}, -127, -127},
        {"8-bit stereo left 0, right 192", S8::format, {0, 192, 128, 128}, 6, 0},
        {"16-bit stereo 8192 / 16384", S16::format, {0x00, 0x20, 0x00, 0x40}, 0, 6},
        {"32-bit 131072", M32::format, {0x00, 0x00, 0x02, 0x00}, 0, 0},
        // The level is capped: x = peak >> 7 stops at 32767.
        {"32-bit INT32_MIN", M32::format, {0x00, 0x00, 0x00, 0x80}, 30, 30},
        {"32-bit stereo right only", S32::format, {0, 0, 0, 0, 0x00, 0x00, 0x04, 0x00}, -127, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count is in frames, not bytes or samples, so the byte size is shifted down by the
        // format's own shift.
        levdbstereo l =
            c.f.getMaxDB(c.bytes.data(), static_cast<std::uint16_t>(c.bytes.size() >> c.f.shift));
        EXPECT_EQ(int(l.left), c.left);
        EXPECT_EQ(int(l.right), c.right);
    }
}

TEST(levels, peakOperationsOnTheTwentyBitScale) {
    const std::int16_t s16[] = {100, -3000, 2000, 50};
    // As two stereo frames the left samples are 100 and 2000 and the right ones -3000 and 50. So
    // getMaxMono, which looks at the left channel only, gives 2000 * 16 = 32000, and getMax takes
    // the louder side, 3000 * 16 = 48000.
    EXPECT_EQ(S16::getMax(s16, 2), 48000);
    EXPECT_EQ(S16::getMaxMono(s16, 2), 32000);
    EXPECT_EQ(S16::getMaxRight(s16, 2), 48000);
    EXPECT_EQ(M16::getMax(s16, 4), 48000);
    const std::uint8_t s8[] = {130, 100, 200, 128};
    // Left holds 130 and 200, at most 72 from the midpoint 128; right holds 100 and 128, at most
    // 28 from it.
    EXPECT_EQ(S8::getMaxMono(s8, 2), 72 * 2048);
    EXPECT_EQ(S8::getMaxRight(s8, 2), 28 * 2048);
    EXPECT_EQ(S8::getMax(s8, 2), 72 * 2048);
    EXPECT_EQ(M8::getMax(s8, 0), 0);
    const std::int32_t s32[] = {-7, 5, 9, -11};
    EXPECT_EQ(S32::getMax(s32, 2), 11);
    EXPECT_EQ(S32::getMaxMono(s32, 2), 9);
    EXPECT_EQ(S32::getMaxRight(s32, 2), 11);
    // Three mono frames stop before the -11, so the peak is 9.
    EXPECT_EQ(M32::getMax(s32, 3), 9);
}

// This scale differs from the peak one: a full-scale square reads 18 here, though a peak of 32767
// reads 11 there. A sine lies 3 dB below a square of the same amplitude, hence 15, and amplitude
// 8192 lies 12 dB lower again, hence 3.
TEST(levels, meanSquareInDecibels) {
    struct caseT {
        const char* what;
        std::vector<std::int16_t> v;
        int db;
    } cases[] = {
        {"no frames", {}, -127},
        {"silence", std::vector<std::int16_t>(2048, 0), -127},
        {"full-scale sine", sine(32767, 2048), 15},
        {"sine 8192", sine(8192, 2048), 3},
        {"sine 1000", sine(1000, 2048), -15},
        {"sine 100", sine(100, 2048), -35},
        // Small signals lose bits to the truncation of the sum (S = 12 here,
        // P = 3): an amplitude-10 sine reads -55 over 2048 frames and -57
        // over 256 (S = 1, P = 2).
        {"sine 10, 2048 frames", sine(10, 2048), -55},
        {"sine 10, 256 frames", sine(10, 256), -57},
        {"full-scale square",
         [] {
             std::vector<std::int16_t> v(2048);
             // Four frames at each extreme; every square is equal, so this is the loudest signal
             // of its length short of -32768.
             for (int i = 0; i < 2048; ++i)
                 v[i] = (i / 4) % 2 ? -32767 : 32767;
             return v;
         }(),
         18},
        // 65535 frames of -32768: the sums would pass 32 bits.
        {"longest full-scale buffer", std::vector<std::int16_t>(65535, -32768), 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(int(M16::getRMSDB(c.v.data(), static_cast<std::uint16_t>(c.v.size()))), c.db);
    }
}

TEST(levels, impossibleFormatAssertsThenMeasuresAsTheNearestStereoFormat) {
    boxrecorder rec;
    // The right sample, 262144, is twice the 0 dB peak and reads 6. Code 6 is measured as 32-bit
    // stereo, and code 1 below as 8-bit stereo, where byte 0 lies 128 from the midpoint and also
    // reads 6.
    const std::int32_t s32[] = {0, 131072 * 2};
    levdbstereo high = sft{6, 3}.getMaxDB(s32, 1);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(lastCaption, "gen/gensnd");
    EXPECT_GT(lastLine, 0);
    EXPECT_EQ(int(high.left), -127);
    EXPECT_EQ(int(high.right), 6);

    const std::uint8_t s8[] = {0, 128};
    levdbstereo low = sft{1, 1}.getMaxDB(s8, 1);
    // One more box for the second call: an assertion is raised once per measurement, not once per
    // channel.
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(int(low.left), 6);
    EXPECT_EQ(int(low.right), -127);
}

TEST(assertfailDeathTest, abortEndsTheProcessWithCodeOne) {
    // Each statement runs in a child process of its own, so the handler set in the first one does
    // not reach the second, which needs the default handler. Exit code 7 there shows that
    // assertfail returned.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::setAssertHandler(
                [](std::string_view, int) { return platform::assertanswer::abort; });
            assertfail("gen/conv", 12);
        },
        testing::ExitedWithCode(1), "");
    // The default handler writes the caption and line and carries on.
    EXPECT_EXIT(
        {
            assertfail("gen/conv", 34);
            std::exit(7);
        },
        testing::ExitedWithCode(7), "gen/conv: line 34");
}

TEST(sndtime, convertsBetweenFramesAndSixteenthousandthsOfASecond) {
    struct caseT {
        std::int32_t frames, rate;
        sndtime t;
    } toTime[] = {
        {8000, 8000, 16384},
        {1, 8000, 2},
        {44100, 44100, 16384},
        {-8000, 8000, -16384},
        {1000000000, 8000, 2048000000},
        {5, 0, 0},
    };
    // The time is frames * 16384 / rate with the fraction dropped: one frame at 8000 Hz is 2.048
    // and gives 2. For 1000000000 frames the product needs more than 32 bits although the result
    // fits. A rate of 0 gives 0 rather than a division by zero.
    for (const auto& c : toTime)
        EXPECT_EQ(framesToSndTime(c.frames, c.rate), c.t) << c.frames << " at " << c.rate;
    struct back {
        sndtime t;
        std::int32_t rate, frames;
    } toFrames[] = {
        {16384, 8000, 8000},   {8192, 44100, 22050},           {1, 8000, 0},
        {-16384, 8000, -8000}, {2048000000, 8000, 1000000000},
    };
    for (const auto& c : toFrames)
        EXPECT_EQ(sndTimeToFrames(c.t, c.rate), c.frames) << c.t << " at " << c.rate;
    // Cutting one second off a recording of 12345 frames at 8000 Hz.
    EXPECT_EQ(sndTimeToFrames(framesToSndTime(12345, 8000) - 16384, 8000), 4344);
}

TEST(sndsrc, endTestAsksConfirmEndOnceAndGivesTheValidFrames) {
    std::unique_ptr<testsupport::memsource> s(testsupport::memsource::of<std::int16_t>(
        M16::format, 8000, std::vector<std::int16_t>(100)));
    std::int16_t buf[64];
    s->read(buf, 64);
    // At frame 64 of 100 the end is not reached, so the source is not asked to confirm it.
    EXPECT_FALSE(s->atEnd());
    EXPECT_EQ(s->confirms, 0);
    s->read(buf, 36); // the last full block: pos == len
    EXPECT_TRUE(s->atEnd());
    EXPECT_EQ(s->confirms, 1);
    EXPECT_EQ(s->validFrames(36), 36);
    s->seek(90);
    s->read(buf, 64);
    EXPECT_TRUE(s->atEnd());
    // The read from frame 90 asked for 64 frames but only 10 lay before the end; the next read
    // starts past it, and its count stops at 0 instead of going negative.
    EXPECT_EQ(s->validFrames(64), 10);
    s->read(buf, 64);
    EXPECT_EQ(s->validFrames(64), 0);
    // A file that grew: the end test finds the new length.
    s->seek(100);
    // Twenty bytes are ten 16-bit mono frames, so the length goes from 100 to 110.
    s->append(std::vector<std::uint8_t>(20, 0));
    EXPECT_FALSE(s->atEnd());
    EXPECT_EQ(s->len, 110);
}

// The peak of a 32-bit block wherever its extremes sit (each vector lane, the
// tail) and with the one value whose negation does not fit.
TEST(levels, peakOfLongThirtyTwoBitBlocks) {
    for (std::size_t n : {1u, 3u, 4u, 5u, 64u, 4099u})
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1})
            for (std::int32_t extreme : {524287, -524288, INT32_MIN}) {
                SCOPED_TRACE(testing::Message() << n << " " << at << " " << extreme);
                std::vector<std::int32_t> v(n, 3);
                for (std::size_t i = 0; i < n; i += 2)
                    v[i] = -5;
                v[at] = extreme;
                std::int32_t want = extreme == INT32_MIN ? INT32_MAX : std::abs(extreme);
                EXPECT_EQ(M32::getMax(v.data(), static_cast<std::uint16_t>(n)), want);
            }
}

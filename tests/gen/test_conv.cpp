// Format and channel conversion: the sample rules of both families, the
// look-ahead limiter's gain path, and the stream behaviour (pass-through,
// errors, seek, length, streamed versus one-shot reads).
#include "gen/conv.h"

#include "support/memsource.h"
#include "support/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using testsupport::memsource;
using testsupport::readAll;

namespace {

// Turns typed samples into the raw bytes a memsource is built from, in the machine's own byte
// order. The table tests send these through convertValues, which reads the converter once and has
// asValues widen the result to 64-bit numbers, so one expected list serves all sample sizes. The
// limiter tests build the converter directly, and the stream tests compare two converters over
// equal input.
template <typename T> std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
    std::vector<std::uint8_t> b(v.size() * sizeof(T));
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Takes the sample size from the source's format. 8-bit samples stay unsigned, with silence at
// 128, and leftover bytes too few for a sample are ignored.
std::vector<std::int64_t> asValues(const sndsrc& s, const std::vector<std::uint8_t>& raw) {
    std::vector<std::int64_t> out;
    const int bytes = s.fmt.bytesPerSample();
    for (std::size_t i = 0; i + bytes <= raw.size(); i += bytes) {
        if (bytes == 1) {
            out.push_back(raw[i]);
        } else if (bytes == 2) {
            std::int16_t v;
            std::memcpy(&v, &raw[i], 2);
            out.push_back(v);
        } else {
            std::int32_t v;
            std::memcpy(&v, &raw[i], 4);
            out.push_back(v);
        }
    }
    return out;
}

// Converts the frames in `in` (format `from`) to `to` and returns the samples.
std::vector<std::int64_t> convertValues(sft from, const std::vector<std::uint8_t>& in, sft to) {
    auto* src = new memsource(from, 8000, in);
    // Only the returned object is held here, which also covers the case where convertSample hands
    // back the source itself.
    std::unique_ptr<sndsrc> c(convertSample(src, to));
    EXPECT_EQ(c->fmt.code, to.code);
    const std::size_t frames = in.size() >> from.shift;
    std::vector<std::uint8_t> raw(frames << to.shift);
    // The count is 16 bits wide, so a table case must stay below 65536 frames.
    c->read(raw.data(), static_cast<std::uint16_t>(frames));
    return asValues(*c, raw);
}

} // namespace

TEST(convertSample, returnsTheSourceItselfWhenThereIsNothingToDo) {
    EXPECT_EQ(convertSample(nullptr, M16::format), nullptr);

    struct {
        sft from;
        sft to;
    } cases[] = {
        {M16::format, M16::format}, {S32::format, S32::format},
        {M8::format, sft{2, 3}},  // same code, other shift: formats compare by code
        {M16::format, sft{6, 2}}, // target not one of the six
        {sft{7, 2}, M16::format}, // source not one of the six
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from.code) << " -> " << int(c.to.code));
        auto* src = new memsource(c.from, 8000, std::vector<std::uint8_t>(16));
        std::unique_ptr<sndsrc> out(convertSample(src, c.to));
        // Compares pointers: the very same object must come back, not a converter that merely
        // copies.
        EXPECT_EQ(out.get(), src);
    }

    auto* failing = new memsource(M16::format, 8000, std::vector<std::uint8_t>(16));
    // The error must be set before the call, since convertSample decides then whether to wrap the
    // source. M16 to M8 would otherwise need a converter.
    failing->failed = true;
    std::unique_ptr<sndsrc> out(convertSample(failing, M8::format));
    EXPECT_EQ(out.get(), failing);
}

// Widening multiplies: 8-bit 255 becomes (255 - 128) * 128 = 16256 in 16 bits, and 16-bit samples
// grow by 16 in 32 bits. Narrowing at unit gain shifts right and so rounds down, not towards zero:
// -17 >> 4 is -2, and 16-bit -1 gives (-1 >> 7) + 128 = 127. To mono the left sample is kept, not
// a mix; to stereo it is doubled.
TEST(convertSample, appliesTheSampleRules) {
    struct {
        const char* what;
        sft from;
        std::vector<std::uint8_t> in;
        sft to;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"S16 to M16 keeps left",
         S16::format,
         bytesOf<std::int16_t>({1000, -1000}),
         M16::format,
         {1000}},
        {"M16 to S16 doubles",
         M16::format,
         bytesOf<std::int16_t>({1000}),
         S16::format,
         {1000, 1000}},
        {"M8 to M16", M8::format, {255, 0, 128}, M16::format, {16256, -16384, 0}},
        {"M16 to M32",
         M16::format,
         bytesOf<std::int16_t>({-32768, 32767}),
         M32::format,
         {-524288, 524272}},
        {"S8 to S32", S8::format, {200, 10}, S32::format, {72 * 2048, -118 * 2048}},
        {"M8 to S8 copies", M8::format, {7, 250}, S8::format, {7, 7, 250, 250}},
        {"S8 to M8 keeps left", S8::format, {7, 250, 9, 1}, M8::format, {7, 9}},
        {"S32 to M32 keeps left",
         S32::format,
         bytesOf<std::int32_t>({-5, 9, 11, 3}),
         M32::format,
         {-5, 11}},
        {"S16 to M32 keeps left", S16::format, bytesOf<std::int16_t>({-3, 7}), M32::format, {-48}},
        {"M16 to M8 quiet",
         M16::format,
         bytesOf<std::int16_t>({8192, -8192, 127, -1}),
         M8::format,
         {192, 64, 128, 127}},
        {"M32 to M16 unit gain",
         M32::format,
         bytesOf<std::int32_t>({524287, -524287, 17, -17}),
         M16::format,
         {32767, -32768, 1, -2}},
        {"M32 to S8 unit gain",
         M32::format,
         bytesOf<std::int32_t>({262143, -262144 + 1}),
         S8::format,
         {255, 255, 0, 0}},
        {"S16 to S8 unit gain",
         S16::format,
         bytesOf<std::int16_t>({16383, -16383}),
         S8::format,
         {255, 0}},
        // The limiter looks only at the channel that reaches a mono output.
        {"S32 to M16 ignores a loud right",
         S32::format,
         bytesOf<std::int32_t>({160, 1 << 30}),
         M16::format,
         {10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convertValues(c.from, c.in, c.to), c.expected);
    }
}

// A block is a twentieth of a second plus one frame, held between 1 and 4096: 22050 / 20 + 1 =
// 1103, while 96000 would give 4801 and is cut to 4096. A zero or negative rate still yields one
// frame, so a block is not empty.
TEST(sndsrc_sLcnv, blockLengthFollowsTheRate) {
    struct {
        std::int32_t rate;
        std::uint16_t blockLen;
    } cases[] = {{8000, 401}, {22050, 1103}, {44100, 2206}, {96000, 4096}, {0, 1}, {-4000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        sndsrc_sLcnv<M8, M16> l(new memsource(M16::format, c.rate, {}));
        EXPECT_EQ(l.blockFrames(), c.blockLen);
    }
}

TEST(sndsrc_sLcnv, gainTargetLetsNoPeakThroughAboveTheLimit) {
    using L8 = sndsrc_sLcnv<M8, M16>;
    using L16 = sndsrc_sLcnv<M16, M32>;
    // Peaks are on the 32-bit scale, where 262143 is the largest that fits 8 bits and 524287 the
    // largest that fits 16. Up to there the gain is the unit value 2147483647; twice the limit
    // gives 32767 * 32768, just under half of it.
    EXPECT_EQ(L8::gainTarget(262143), 2147483647);
    EXPECT_EQ(L8::gainTarget(524288), 32767 * 32768);
    EXPECT_EQ(L16::gainTarget(524287), 2147483647);
    EXPECT_EQ(L16::gainTarget(1048576), ((524287LL * 1024) / 16384) * 32768);
    EXPECT_GT(L16::gainTarget(INT32_MAX), 0); // no overflow for the largest peak
    // The largest sample of each peak, narrowed at the peak's gain, stays
    // within the output's range.
    for (std::int32_t v : {16384, 20000, 32767}) {
        SCOPED_TRACE(v);
        // A 16-bit sample is multiplied by 16 to get its peak on the scale gainTarget expects. All
        // three values lie above the 8-bit limit: 16384 * 16 = 262144 is over by one.
        std::int64_t g = L8::gainTarget(v * 16);
        EXPECT_LE((v * (g >> 14)) >> 24, 127);
    }
    for (std::int32_t p : {524288, 600001, 1048576, 1 << 24, 1 << 30, INT32_MAX}) {
        SCOPED_TRACE(p);
        std::int64_t g = L16::gainTarget(p);
        // Repeats the narrowing in 64 bits. For 1048576 the gain is 1073709056, which >> 19 is
        // 2047, and 1048576 * 2047 >> 16 = 32752 stays under 32767.
        EXPECT_LE((p * (g >> 19)) >> 16, 32767);
    }
}

// Quiet constant blocks, two full-scale blocks, quiet again, through M16 to
// M8 at 8000 Hz (401-frame blocks): the gain falls over the block before the
// loud ones, holds there, and returns to unit over the block after.
TEST(sndsrc_sLcnv, limiterTurnsDownOneBlockAheadAndRecoversOverOneBlock) {
    const int bl = 401;
    // Ten blocks, with 5 and 6 loud. The quiet input is constant, so outside the loud blocks any
    // change in the output comes from the gain alone.
    std::vector<std::int16_t> in(static_cast<std::size_t>(bl) * 10, 4096);
    for (int i = 5 * bl; i < 7 * bl; ++i)
        in[i] = (i % 2) ? 32767 : -32768;
    sndsrc_sLcnv<M8, M16> l(memsource::of(M16::format, 8000, in));
    ASSERT_FALSE(l.Error());
    std::vector<std::uint8_t> out = readAll<std::uint8_t>(l, in.size());

    auto at = [&](int block, int i) { return int(out[static_cast<std::size_t>(block * bl + i)]); };
    for (int i = 0; i < 4 * bl; ++i)
        ASSERT_EQ(out[i], 160) << i; // (4096 >> 7) + 128 at unit gain
    // Block 4 ramps down towards the loud blocks' gain.
    EXPECT_GE(at(4, 0), 159);
    // The ramp heads for the loud gain, at which 4096 comes out as 4096 * 65534 >> 24 = 15, or
    // 143.
    EXPECT_LT(at(4, bl - 1), 160);
    for (int i = 1; i < bl; ++i)
        ASSERT_LE(at(4, i), at(4, i - 1));
    // The loud blocks never wrap round: full scale comes out at the extremes.
    for (int i = 5 * bl; i < 7 * bl; ++i) {
        // At a peak of 524288, 32767 * 65534 >> 24 is 127 and -32768 * 65534 >> 24 is -128, which
        // the offset of 128 turns into 255 and 0.
        if (in[i] > 0) {
            ASSERT_EQ(out[i], 255) << i;
        } else
            ASSERT_EQ(out[i], 0) << i;
    }
    // Block 7 ramps back up, block 8 is at unit gain again.
    for (int i = 1; i < bl; ++i)
        ASSERT_GE(at(7, i), at(7, i - 1));
    // The gain must still be down on the first frame after the loud blocks; an instant jump back
    // would also pass the rising check above.
    EXPECT_LT(at(7, 0), 160);
    for (int i = 8 * bl; i < 10 * bl; ++i)
        ASSERT_EQ(out[i], 160) << i;
}

TEST(sndsrc_sLcnv, loudThirtyTwoBitSignalIsBroughtUnderSixteenBits) {
    const int n = 16000;
    std::vector<std::int32_t> in(n);
    // The amplitude is twice what 16 bits can hold on this scale, so the limiter has to work at
    // about half gain.
    for (int i = 0; i < n; ++i)
        in[i] =
            static_cast<std::int32_t>(std::lround(1048576 * std::sin(2 * M_PI * 440 * i / 8000.0)));
    sndsrc_sLcnv<M16, M32> l(memsource::of(M32::format, 8000, in));
    std::vector<std::int16_t> out = readAll<std::int16_t>(l, n);
    int peak = 0;
    for (int i = 0; i < n; ++i) {
        // No sample changes sign (a wrapped product would).
        if (in[i] > 4096) {
            ASSERT_GE(out[i], 0) << i;
        }
        if (in[i] < -4096) {
            ASSERT_LE(out[i], 0) << i;
        }
        peak = std::max(peak, std::abs(int{out[i]}));
    }
    // The lower bound catches a limiter that turns down too far; the upper one also rules out
    // -32768, whose magnitude is 32768.
    EXPECT_GE(peak, 32000);
    EXPECT_LE(peak, 32767);
}

TEST(sndsrc_sLcnv, sourceInErrorReadsNothing) {
    auto* src = new memsource(M16::format, 8000, std::vector<std::uint8_t>(100));
    src->failed = true;
    sndsrc_sLcnv<M8, M16> l(src);
    EXPECT_TRUE(l.Error());
    EXPECT_FALSE(l.canSeek());
    // Construction must not fetch look-ahead blocks from a source already in error.
    EXPECT_EQ(src->reads, 0);
    // The fill pattern shows any write: a failed read leaves the caller's buffer and the position
    // as they were.
    std::vector<std::uint8_t> buf(10, 0xAB);
    l.read(buf.data(), 10);
    EXPECT_EQ(buf, std::vector<std::uint8_t>(10, 0xAB));
    EXPECT_EQ(l.pos, 0);

    // A null source counts as an error instead of being dereferenced.
    sndsrc_sLcnv<M16, S32> none(nullptr);
    EXPECT_TRUE(none.Error());
}

TEST(convertSample, streamedReadsEqualOneShotReads) {
    // Loud noise through a narrowing converter (gain ramps everywhere) and a
    // widening one (pieces above 4096 frames).
    const std::vector<std::int16_t> in = testsupport::noise(30000, 32767, 7);
    for (sft to : {M8::format, S32::format}) {
        SCOPED_TRACE(int(to.code));
        std::unique_ptr<sndsrc> a(convertSample(memsource::of(M16::format, 11025, in), to));
        std::unique_ptr<sndsrc> b(convertSample(memsource::of(M16::format, 11025, in), to));
        const std::size_t fb = std::size_t{1} << to.shift;
        std::vector<std::uint8_t> one(in.size() * fb);
        a->read(one.data(), static_cast<std::uint16_t>(in.size()));

        std::vector<std::uint8_t> many(in.size() * fb);
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> size(1, 5000);
        std::size_t done = 0;
        while (done < in.size()) {
            std::size_t n = std::min<std::size_t>(size(rng), in.size() - done);
            b->read(many.data() + done * fb, static_cast<std::uint16_t>(n));
            done += n;
        }
        EXPECT_EQ(one, many);
        EXPECT_EQ(a->pos, b->pos);
    }
}

TEST(convertSample, seekRestartsAtTheFrameWithTheLimiterRebuilt) {
    const std::vector<std::int16_t> in = testsupport::noise(20000, 32767, 11);
    for (sft to : {M8::format, S16::format}) {
        SCOPED_TRACE(int(to.code));
        std::unique_ptr<sndsrc> c(convertSample(memsource::of(M16::format, 8000, in), to));
        std::vector<std::uint8_t> skip(3000u << to.shift);
        c->read(skip.data(), 3000);
        ASSERT_TRUE(c->canSeek());
        c->seek(12345);
        EXPECT_EQ(c->pos, 12345);
        std::vector<std::uint8_t> got(2000u << to.shift);
        c->read(got.data(), 2000);

        // A converter built on a source that already stands at the frame.
        auto* at = memsource::of(M16::format, 8000, in);
        at->seek(12345);
        std::unique_ptr<sndsrc> fresh(convertSample(at, to));
        std::vector<std::uint8_t> want(2000u << to.shift);
        fresh->read(want.data(), 2000);
        EXPECT_EQ(got, want);
    }
}

TEST(convertSample, lengthFollowsTheSource) {
    for (sft to : {M8::format, M32::format}) {
        SCOPED_TRACE(int(to.code));
        auto* src = new memsource(M16::format, 8000, std::vector<std::uint8_t>(200));
        std::unique_ptr<sndsrc> c(convertSample(src, to));
        EXPECT_EQ(c->len, 100);
        EXPECT_EQ(c->rate, 8000);
        EXPECT_EQ(c->pos, 0);
        src->append(std::vector<std::uint8_t>(100));
        // The converter holds its own copy of the length, so the 50 frames added to the source
        // show only after confirmEnd.
        EXPECT_EQ(c->len, 100);
        c->confirmEnd();
        EXPECT_EQ(c->len, 150);
        // Unlike the length, this is not cached: canSeek follows the source at the time of the
        // call.
        src->seekable = false;
        EXPECT_FALSE(c->canSeek());
    }
}

// At unit gain the narrowing of 32-bit blocks is v >> 4 for every sample, in
// whatever piece sizes it is read (the vector loop and its tail), mono and
// stereo, with negative values rounding down.
TEST(sndsrc_sLcnv, unitGainNarrowingIsTheShiftInAnyPieces) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> d(-524287, 524287);
    for (sft from : {M32::format, S32::format}) {
        SCOPED_TRACE(from.code);
        const int ch = from.code == S32::format.code ? 2 : 1;
        std::vector<std::int32_t> v(std::size_t(3001) * ch);
        for (auto& x : v)
            x = d(rng);
        std::unique_ptr<sndsrc> s(convertSample(new memsource(from, 8000, bytesOf(v)),
                                                ch == 2 ? S16::format : M16::format));
        std::vector<std::int16_t> got;
        for (std::uint16_t piece : {1, 7, 8, 9, 100, 2876})
            for (std::int16_t x : readAll<std::int16_t>(*s, piece, piece))
                got.push_back(x);
        ASSERT_EQ(got.size(), v.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(got[i], v[i] >> 4) << "sample " << i;
    }
}

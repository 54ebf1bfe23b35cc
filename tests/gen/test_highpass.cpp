// The telephone-band high-pass filter: its coefficient, its response against
// the analytic one, the decay of a constant, the two channel states, seeking
// and what it wraps.
#include "gen/highpass.h"

#include "support/memsource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <vector>

using testsupport::memsource;
using testsupport::readAll;

// The coefficient is in 256ths and sets the pole p = 1 - coef / 256, so 61 at 8000 Hz gives p of
// about 0.762. A frequency or rate of zero or below gives 0, and a huge cut-off stops at 256,
// where p is 0.
TEST(pHighPass, coefficientFollowsCutOffAndRate) {
    struct {
        std::int32_t freq, rate, coef;
    } cases[] = {
        {350, 8000, 61}, {350, 11025, 46}, {350, 22050, 24}, {350, 44100, 12},     {0, 8000, 0},
        {-50, 8000, 0},  {350, 0, 0},      {350, -8000, 0},  {1000000, 8000, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.rate);
        EXPECT_EQ(pHighPass::coefficientFor(c.freq, c.rate), c.coef);
    }
}

TEST(pHighPass, executeWrapsByChannelCountAndPassesErrorsThrough) {
    EXPECT_EQ(pHighPass{350}.execute(nullptr), nullptr);

    auto* failing = new memsource(M16::format, 8000, std::vector<std::uint8_t>(8));
    failing->failed = true;
    // A source in error comes back as the same pointer, so this unique_ptr is its only owner.
    // Deleting `failing` as well would free it twice.
    std::unique_ptr<sndsrc> same(pHighPass{350}.execute(failing));
    EXPECT_EQ(same.get(), failing);
    EXPECT_TRUE(same->Error());

    struct {
        sft in;
        sft out;
        bool stereo;
    } cases[] = {
        {M8::format, M32::format, false},  {M16::format, M32::format, false},
        {M32::format, M32::format, false}, {S8::format, S32::format, true},
        {S16::format, S32::format, true},  {S32::format, S32::format, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.in.code));
        // Shifting 40 by the format's shift gives the byte size of 40 frames, which is why the
        // length expected below is 40 for mono and stereo alike, at each sample width.
        std::unique_ptr<sndsrc> f(pHighPass{350}.execute(
            new memsource(c.in, 11025, std::vector<std::uint8_t>(std::size_t{40} << c.in.shift))));
        EXPECT_EQ(f->fmt.code, c.out.code);
        EXPECT_EQ(f->rate, 11025);
        EXPECT_EQ(f->len, 40);
        EXPECT_EQ(f->pos, 0);
        if (c.stereo) {
            // The cast also checks the class: it gives a usable pointer only if execute chose the
            // stereo wrapper. 46 is the coefficient for 350 Hz at 11025 Hz.
            EXPECT_EQ(dynamic_cast<sndsrc_pHighPassStereo*>(f.get())->coefficient(), 46);
        } else
            EXPECT_EQ(dynamic_cast<sndsrc_pHighPassMono*>(f.get())->coefficient(), 46);
    }
}

TEST(pHighPass, constantDecaysByPEachFrame) {
    std::unique_ptr<sndsrc> f(pHighPass{350}.execute(
        memsource::of(M32::format, 8000, std::vector<std::int32_t>(200, 100000))));
    std::vector<std::int32_t> y = readAll<std::int32_t>(*f, 200);
    const double p = 1 - 61 / 256.0; // 0.76171875
    EXPECT_EQ(y[0], 100000);         // the state starts at zero
    // A constant has no difference between frames, so only the fed-back p * y[n - 1] remains:
    // 100000, then about 76172, then about 58021. The tolerance of one unit covers integer
    // rounding in each frame.
    for (int n = 1; n < 40; ++n)
        ASSERT_NEAR(y[n], p * y[n - 1], 1.0) << n;
    // The exact value drops below 1 after about 43 frames, so by frame 100 only a rounding residue
    // of one unit may be left.
    for (int n = 100; n < 200; ++n)
        ASSERT_LE(std::abs(y[n]), 1) << n;
}

TEST(pHighPass, eightBitSilenceGivesZeros) {
    std::unique_ptr<sndsrc> f(pHighPass{350}.execute(
        new memsource(M8::format, 8000, std::vector<std::uint8_t>(500, 128))));
    // The source holds 500 frames but 600 are read. The last 100 lie past its end and must come
    // out as zeros too, with no step where the data stops.
    EXPECT_EQ(readAll<std::int32_t>(*f, 600), std::vector<std::int32_t>(600, 0));
}

// The measured gain of a sine against |1 - z^-1| / |1 - p z^-1|.
TEST(pHighPass, responseMatchesTheFirstOrderSection) {
    struct {
        double hz;
        std::int32_t rate;
    } cases[] = {{100, 8000}, {270, 8000}, {1000, 8000}, {3900, 8000}, {100, 44100}, {320, 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate);
        const int n = c.rate * 2;
        std::vector<std::int32_t> in(n);
        for (int i = 0; i < n; ++i)
            in[i] = static_cast<std::int32_t>(
                std::lround(200000 * std::sin(2 * M_PI * c.hz * i / c.rate)));
        std::unique_ptr<sndsrc> f(pHighPass{350}.execute(memsource::of(M32::format, c.rate, in)));
        std::vector<std::int32_t> out = readAll<std::int32_t>(*f, n);
        double e_in = 0, e_out = 0;
        // The first second is skipped so that the start-up transient does not count. The
        // frequencies are whole numbers of hertz, so the second that is measured holds whole
        // cycles.
        for (int i = n / 2; i < n; ++i) {
            e_in += double(in[i]) * in[i];
            e_out += double(out[i]) * out[i];
        }
        const double p = 1 - pHighPass::coefficientFor(350, c.rate) / 256.0;
        // This variable holds z^-1, a unit vector turned by minus the angle per sample, so it goes
        // into the formula below without being inverted.
        const std::complex<double> z = std::polar(1.0, -2 * M_PI * c.hz / c.rate);
        const double analytic = 20 * std::log10(std::abs((1.0 - z) / (1.0 - p * z)));
        // Energies take 10 * log10 where the amplitude ratio above takes 20. At 1000 Hz and a rate
        // of 8000 the analytic gain is about 1.079, or +0.66 dB: the section rises slightly above
        // unity.
        EXPECT_NEAR(10 * std::log10(e_out / e_in), analytic, 0.05);
    }
}

TEST(pHighPass, stereoChannelsHaveTheirOwnState) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-300000, 300000);
    std::vector<std::int32_t> left(3000), both(6000, 0);
    // Only the even slots are filled, so the right channel stays silent and any leak from the left
    // shows as a nonzero value.
    for (std::size_t i = 0; i < left.size(); ++i)
        both[2 * i] = left[i] = d(rng);
    std::unique_ptr<sndsrc> st(pHighPass{350}.execute(memsource::of(S32::format, 8000, both)));
    std::unique_ptr<sndsrc> mono(pHighPass{350}.execute(memsource::of(M32::format, 8000, left)));
    // The two sources are read in different chunk sizes, 777 and 1000 frames, so the match also
    // needs the state to carry over between reads.
    std::vector<std::int32_t> s = readAll<std::int32_t>(*st, 3000, 777);
    std::vector<std::int32_t> m = readAll<std::int32_t>(*mono, 3000, 1000);
    for (std::size_t i = 0; i < m.size(); ++i) {
        ASSERT_EQ(s[2 * i], m[i]) << i;
        ASSERT_EQ(s[2 * i + 1], 0) << i;
    }
}

TEST(pHighPass, streamedReadsEqualOneShotReads) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<std::int16_t> in(2 * 20000);
    for (auto& x : in)
        x = static_cast<std::int16_t>(d(rng));
    std::unique_ptr<sndsrc> a(pHighPass{350}.execute(memsource::of(S16::format, 22050, in)));
    std::unique_ptr<sndsrc> b(pHighPass{350}.execute(memsource::of(S16::format, 22050, in)));
    std::vector<std::int32_t> one = readAll<std::int32_t>(*a, 20000, 20000);
    std::vector<std::int32_t> many(one.size());
    std::uniform_int_distribution<int> size(1, 4096);
    for (std::size_t done = 0; done < 20000;) {
        std::size_t n = std::min<std::size_t>(size(rng), 20000 - done);
        // Two values make a frame, hence 2 * done. The count is at most 4096, so the cast to 16
        // bits loses nothing.
        b->read(many.data() + 2 * done, static_cast<std::uint16_t>(n));
        done += n;
    }
    EXPECT_EQ(one, many);
}

// After a seek the filter has settled on the 64 frames before the target: the
// output equals a continuous run's wherever the earlier history no longer
// counts (silence before the settling frames), and is within a unit of it
// otherwise at 8000 Hz, where p^64 is negligible.
TEST(pHighPass, seekSettlesOnTheSixtyFourFramesBefore) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-400000, 400000);
    std::vector<std::int32_t> in(6000, 0);
    for (std::size_t i = 300; i < in.size(); ++i)
        in[i] = d(rng);
    std::unique_ptr<sndsrc> whole(pHighPass{350}.execute(memsource::of(M32::format, 8000, in)));
    const std::vector<std::int32_t> all = readAll<std::int32_t>(*whole, 6000);

    std::unique_ptr<sndsrc> f(pHighPass{350}.execute(memsource::of(M32::format, 8000, in)));
    // This leaves the filter holding state from frame 1233, which the seek has to discard.
    readAll<std::int32_t>(*f, 1234);
    // Settling starts at 364 - 64 = 300, the first frame of noise. The continuous run also reaches
    // it with zero state, so the match must be exact.
    f->seek(364);
    EXPECT_EQ(f->pos, 364);
    std::vector<std::int32_t> got = readAll<std::int32_t>(*f, 1000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 364));

    f->seek(3000);
    got = readAll<std::int32_t>(*f, 1000);
    // Here the settling frames follow earlier noise. What is lost is scaled by 0.7617^64, about
    // 2.7e-8, so the tolerance is there for rounding.
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR(got[i], all[3000 + i], 1) << i;

    EXPECT_TRUE(f->canSeek());
    f->seek(10); // before 64: the input delivers silence before its start
    // Input frames 10 to 109 are silent, so zeros are expected, and state left over from the noise
    // around frame 4000 would show.
    got = readAll<std::int32_t>(*f, 100);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 10));
}

TEST(pHighPass, samplesBeyondTheTwentyBitScaleSaturate) {
    std::vector<std::int32_t> in(2000);
    // Three frames at the minimum alternate with three at the maximum, so each edge is a
    // difference too large for 32 bits.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 3) % 2 ? INT32_MAX : INT32_MIN;
    std::unique_ptr<sndsrc> f(pHighPass{350}.execute(memsource::of(M32::format, 8000, in)));
    std::vector<std::int32_t> out = readAll<std::int32_t>(*f, in.size());
    // The frames picked are 3, 9, 15 and so on, the first of each high run. A difference that
    // wrapped there would come out negative.
    for (std::size_t i = 0; i < in.size(); ++i)
        if (in[i] > 0 && i % 3 == 0) {
            ASSERT_GT(out[i], 0) << i;
        } // a rising edge stays a rising edge
}

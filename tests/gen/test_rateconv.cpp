// The rate converter: the ratio search and the filter design, bit-exactness of
// every instruction-set variant against a plain model of the integer
// definition, streaming, seeking, the length rule, and what the filter does
// to constant and sine inputs.
#include "gen/rateconv.h"

#include "gen/conv.h"
#include "gen/highpass.h"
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

// The converter as the plain definition states it: 32-bit samples in one
// interleaved block, the block normalised in place, one sum per output frame.
// Sums are formed in 64 bits and `overflows` counts the frames whose 32-bit
// sum would have wrapped.
class plainconverter {
public:
    // Designs the filter and primes the first block. The 31 leading zero frames put input frame 0
    // under tap 31, the centre of the window, so output frame 0 lines up with it and there is no
    // delay.
    plainconverter(std::vector<std::int32_t> samples, int channels, std::int32_t inRate,
                   std::int32_t outRate)
        : in(std::move(samples)), ch(channels) {
        // The two rates must have a usable ratio. With L at 0 the division and remainder in run
        // would be undefined.
        rateratio r = chooseRateRatio(inRate, outRate);
        L = r.phases;
        M = r.step;
        // The floor of 1/31 that the converter puts under the cut-off at high input rates is not
        // modelled. The lowest value used with this class is 8000 / 44100 - 0.046875, about 0.135,
        // well above it.
        double fc = inRate < outRate ? 0.975 : double(outRate) / inRate - 0.046875;
        double beta = inRate < outRate ? 2.12 : 4.538;
        rows.resize(std::size_t{L} * 63);
        for (unsigned i = 0; i < L; ++i)
            for (unsigned j = 0; j < 63; ++j)
                rows[i * 63 + j] = rateCoefficient(i, j, L, fc, beta);
        // 4160 is a block of 4096 start positions plus 64 frames of overlap. A window starting at
        // 4095 ends at 4157, so it still lies inside.
        hist.assign(4160u * ch, 0);
        for (int f = 31; f < 4160; ++f)
            for (int c = 0; c < ch; ++c)
                hist[f * ch + c] = input(f - 31, c);
        // 4160 - 31 = 4129 input frames have been taken so far.
        next = 4129;
        normalise();
    }

    // Frame k is computed at input position k * M / L, held as a whole part in inIndex and a
    // remainder in phase. Both persist, so a second call goes on where the first stopped.
    std::vector<std::int32_t> run(std::size_t frames) {
        std::vector<std::int32_t> out;
        for (std::size_t k = 0; k < frames; ++k) {
            if (inIndex >= 4096) {
                // The tail becomes the head of the next block and is scaled back up by the old
                // shift, so this must come before normalise picks a new one. Bits rounded away
                // earlier stay lost, and the model has to reproduce that loss.
                for (int v = 0; v < 64 * ch; ++v)
                    hist[v] = hist[4096 * ch + v] * (1 << shift);
                for (int f = 64; f < 4160; ++f)
                    for (int c = 0; c < ch; ++c)
                        hist[f * ch + c] = input(next + f - 64, c);
                next += 4096;
                normalise();
                // The overshoot is kept: a position of 4100 becomes 4, the same frame in the moved
                // block.
                inIndex -= 4096;
            }
            for (int c = 0; c < ch; ++c) {
                std::int64_t sum = 0;
                // Rows have 63 taps here. The converter's rows have a 64th, which is zero and adds
                // nothing.
                for (int j = 0; j < 63; ++j)
                    sum += std::int64_t{rows[phase * 63 + j]} * hist[(inIndex + j) * ch + c];
                std::int64_t rounded = sum + outRound;
                if (rounded > INT32_MAX || rounded < INT32_MIN)
                    ++overflows;
                // Coefficients are scaled by 32768 and samples were divided by 2^shift, so
                // shifting right by 15 - shift undoes both. With a shift of 4 that is 11 bits, and
                // outRound is 1024.
                out.push_back(static_cast<std::int32_t>(rounded >> (15 - shift)));
            }
            // For 37 phases and a step of 51, phase 0 goes to 51, which moves the input on by one
            // frame and leaves phase 14.
            phase += M;
            inIndex += phase / L;
            phase %= L;
        }
        return out;
    }

    int overflows = 0;

private:
    // Frames before the start or past the end read as silence, so run may be asked for more frames
    // than the input covers.
    std::int32_t input(std::int64_t frame, int c) const {
        std::int64_t n = static_cast<std::int64_t>(in.size()) / ch;
        return frame >= 0 && frame < n ? in[frame * ch + c] : 0;
    }

    // Scales the whole block by one shift shared by both channels. The peak must stay below 2^30,
    // since a shift above 15 would make the shift count for outRound negative.
    void normalise() {
        std::int32_t hi = 0, lo = 0;
        for (std::int32_t v : hist) {
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        // The negation is done in 64 bits because the lowest 32-bit value has no positive
        // counterpart in 32.
        std::int64_t mag = std::max<std::int64_t>(hi, -std::int64_t{lo});
        shift = 0;
        // The shift is picked by truncating but applied with rounding, so a scaled sample can
        // reach 32768, one more than 16 bits hold. The history therefore stays 32 bits wide.
        while ((mag >> shift) > 32767)
            ++shift;
        if (shift > 0)
            for (auto& v : hist)
                v = static_cast<std::int32_t>((std::int64_t{v} + ((1 << shift) >> 1)) >> shift);
        // Half of the final divisor, so that the output rounds to nearest. At a shift of 15 the
        // divisor is 1 and this is 0.
        outRound = (1 << (15 - shift)) >> 1;
    }

    std::vector<std::int32_t> in;
    int ch;
    unsigned L = 1, M = 1;
    std::vector<std::int32_t> rows;
    // Interleaved samples, already divided by 2^shift. They mean nothing without the shift of the
    // current block.
    std::vector<std::int32_t> hist;
    // The first input frame not yet copied into hist.
    std::int64_t next = 0;
    int inIndex = 0;
    unsigned phase = 0;
    int shift = 0;
    std::int32_t outRound = 0;
};

// Brings 16-bit samples to the 20-bit scale that the converter works in: 32767 becomes 524272. The
// model can then take the same signal as a 16-bit source.
std::vector<std::int32_t> widened(const std::vector<std::int16_t>& v) {
    std::vector<std::int32_t> w(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        w[i] = v[i] * 16;
    return w;
}

// Lists only what the processor supports, so the tests do not force a variant that it cannot run.
std::vector<ratekernel::isa> variants() {
    std::vector<ratekernel::isa> v;
    for (auto i : {ratekernel::isa::generic, ratekernel::isa::sse2, ratekernel::isa::avx2})
        if (ratekernel::supported(i))
            v.push_back(i);
    return v;
}

// Restores the best variant when a test that forces one ends.
struct variantguard {
    ratekernel::isa saved = ratekernel::current();
    // The destructor also runs when a failed ASSERT leaves the test early, so a forced variant
    // does not carry over into later tests.
    ~variantguard() { ratekernel::force(saved); }
};

} // namespace

TEST(chooseRateRatio, findsTheFractions) {
    struct {
        std::int32_t in, out;
        unsigned L, M;
    } cases[] = {
        {11025, 8000, 37, 51},
        {22050, 8000, 37, 102},
        {44100, 8000, 39, 215},
        {16000, 8000, 1, 2},
        {8000, 16000, 2, 1},
        {48000, 8000, 1, 6},
        // The search's fraction is more than 500 ppm off (2/11, 4/11, 3/11,
        // 20/29): the exact ratio instead.
        {8000, 44100, 441, 80},
        {16000, 44100, 441, 160},
        {12000, 44100, 147, 40},
        {11025, 16000, 640, 441},
        // Within 500 ppm: the search's fraction stays.
        {44100, 48000, 37, 34},
        // Beyond the converter's range: M would be 0, or more than a block per frame.
        {1, 8000, 0, 0},
        {100000000, 8000, 0, 0},
        {8000, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        rateratio r = chooseRateRatio(c.in, c.out);
        EXPECT_EQ(r.phases, c.L);
        EXPECT_EQ(r.step, c.M);
    }
}

TEST(rateCoefficient, isAKaiserWindowedSincWithUnitGain) {
    // One frame of input is enough, because only the filter design is examined and nothing is
    // read.
    std::unique_ptr<sndsrc> s(
        convertSampleRate(new memsource(M16::format, 11025, std::vector<std::uint8_t>(2)), 8000));
    auto* c = dynamic_cast<cnvSrcSampleSlowBase*>(s.get());
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->phaseCount(), 37);
    ASSERT_EQ(c->stepFrames(), 51);
    const double fc = 8000.0 / 11025 - 0.046875;
    // At the centre tap of phase 0 both the sinc and the window are 1, so the coefficient is the
    // cut-off itself in 32768ths: 22241.
    EXPECT_EQ(c->coefficient(0, 31), static_cast<std::int32_t>(std::trunc(fc * 32768 + 0.5)));
    for (unsigned i = 0; i < 37; ++i) {
        SCOPED_TRACE(i);
        std::int32_t sum = 0;
        for (unsigned j = 0; j < 64; ++j)
            sum += c->coefficient(i, j);
        EXPECT_EQ(c->coefficient(i, 63), 0);
        // The rounded taps need not add up to 32768. 24 units is a gain error of about 0.07
        // percent.
        EXPECT_NEAR(sum, 32768, 24);
        if (i == 9) {
            EXPECT_EQ(sum, 32787);
        } // so a constant 1000 gives 1001 on this phase
    }
    // The window is even: phase i at tap j mirrors phase L - i at tap 63 - j.
    EXPECT_EQ(c->coefficient(1, 30), c->coefficient(36, 33));
    // Tap j of phase i lies j - 31 - i / 37 frames from the centre. Tap 2 of phase 5 is at -(29 +
    // 5/37), and tap 61 of phase 32 is at the same distance on the other side.
    EXPECT_EQ(c->coefficient(5, 2), c->coefficient(32, 61));
}

TEST(rateCoefficient, highInputRatesKeepTheRuleCutOffWhileItIsUsable) {
    // The rule's cut-off (target / input - 0.046875) wherever its sinc's
    // main lobe fits the taps; beyond, where that value goes to zero
    // and below, the smallest cut-off that fits, so the filter keeps about
    // unit gain and stays under the target's band.
    struct row {
        std::int32_t inRate;
        double fc; // expected cut-off
    } rows[] = {
        {48000, 8000.0 / 48000 - 0.046875},
        {88200, 8000.0 / 88200 - 0.046875},
        {96000, 8000.0 / 96000 - 0.046875},
        {128000, 1.0 / 31}, // the rule's 0.015625 would lose 5 dB
        {192000, 1.0 / 31}, // the rule's value is below zero
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.inRate);
        std::unique_ptr<sndsrc> s(convertSampleRate(
            new memsource(M16::format, r.inRate, std::vector<std::uint8_t>(2)), 8000));
        auto* c = dynamic_cast<cnvSrcSampleSlowBase*>(s.get());
        ASSERT_NE(c, nullptr);
        const unsigned L = c->phaseCount();
        for (unsigned i = 0; i < L; ++i) {
            std::int32_t sum = 0;
            for (unsigned j = 0; j < 63; ++j) {
                ASSERT_EQ(c->coefficient(i, j), rateCoefficient(i, j, L, r.fc, 4.538))
                    << "phase " << i << " tap " << j;
                sum += c->coefficient(i, j);
            }
            EXPECT_GT(sum, 0.88 * 32768) << "phase " << i;
            EXPECT_LT(sum, 1.01 * 32768) << "phase " << i;
        }
        EXPECT_LT(r.fc, 8000.0 / r.inRate) << "cut off below the target's band";
    }
}

TEST(convertSampleRate, returnsTheSourceWhenItCannotOrNeedNotConvert) {
    EXPECT_EQ(convertSampleRate(nullptr, 8000), nullptr);
    struct {
        const char* what;
        sft fmt;
        std::int32_t rate;
        std::int32_t target;
        bool failed;
    } cases[] = {
        {"same rate", M16::format, 8000, 8000, false},
        {"in error", M16::format, 11025, 8000, true},
        {"no target rate", M16::format, 11025, 0, false},
        {"no source rate", M16::format, 0, 8000, false},
        {"ratio out of range", M16::format, 2, 8000, false},
        {"format outside the six", sft{6, 1}, 11025, 8000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* src = new memsource(c.fmt, c.rate, std::vector<std::uint8_t>(16));
        src->failed = c.failed;
        // Whether or not it converts, the call hands back the one pointer to own. In these cases
        // it is the source itself, so `src` must not be deleted separately.
        std::unique_ptr<sndsrc> out(convertSampleRate(src, c.target));
        EXPECT_EQ(out.get(), src);
    }
}

TEST(convertSampleRate, widensAndSetsRateAndLength) {
    // The length is len * 37 / 51 rounded down: 50 frames give 36.27, so 36. Splitting off whole
    // groups of 51 keeps the products small. 10000 is 196 groups and 4 over, which makes 7252 + 2
    // = 7254.
    struct {
        sft in;
        std::int32_t len;
        sft out;
        std::int32_t outLen;
    } cases[] = {
        {M16::format, 0, M32::format, 0},
        {M16::format, 50, M32::format, 36},
        {M16::format, 51, M32::format, 37},
        {M16::format, 10000, M32::format, (10000 / 51) * 37 + ((10000 % 51) * 37) / 51},
        {S8::format, 11025, S32::format, (11025 / 51) * 37 + ((11025 % 51) * 37) / 51},
        {M32::format, 102, M32::format, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        auto* src =
            new memsource(c.in, 11025, std::vector<std::uint8_t>(std::size_t(c.len) << c.in.shift));
        std::unique_ptr<sndsrc> s(convertSampleRate(src, 8000));
        EXPECT_EQ(s->fmt.code, c.out.code);
        EXPECT_EQ(s->rate, 8000);
        EXPECT_EQ(s->len, c.outLen);
        EXPECT_EQ(s->pos, 0);
    }

    auto* src = new memsource(M16::format, 11025, std::vector<std::uint8_t>(102));
    std::unique_ptr<sndsrc> s(convertSampleRate(src, 8000));
    src->append(std::vector<std::uint8_t>(102));
    // The source now has 102 frames, but the converter keeps the length it worked out for 51 until
    // confirmEnd makes it look again.
    EXPECT_EQ(s->len, 37);
    s->confirmEnd();
    EXPECT_EQ(s->len, 74);
    EXPECT_TRUE(s->canSeek());
    src->seekable = false;
    // Whether seeking is possible is asked of the source at each call, not remembered from
    // construction.
    EXPECT_FALSE(s->canSeek());
}

// Every variant of the inner loop against the plain definition, over inputs
// that take each kind of block: 16-bit-derived input at every shift, input
// that is not 16-bit derived (a peak rounding to +32768), and stereo.
TEST(convertSampleRate, everyVariantMatchesThePlainDefinition) {
    struct testcase {
        const char* what;
        std::int32_t in, out;
        int channels;
        std::vector<std::int32_t> samples;
    };
    std::vector<testcase> cases;
    cases.push_back(
        {"44100 mono full scale", 44100, 8000, 1, widened(testsupport::noise(30000, 32767, 1))});
    cases.push_back(
        {"11025 mono quiet", 11025, 8000, 1, widened(testsupport::noise(20000, 2000, 2))});
    cases.push_back(
        {"22050 stereo", 22050, 8000, 2, widened(testsupport::noise(2 * 15000, 20000, 3))});
    cases.push_back({"16000 mono", 16000, 8000, 1, widened(testsupport::noise(20000, 12000, 4))});
    cases.push_back({"8000 up mono", 8000, 16000, 1, widened(testsupport::noise(9000, 9000, 5))});
    cases.push_back(
        {"8000 up stereo", 8000, 16000, 2, widened(testsupport::noise(2 * 9000, 30000, 6))});
    cases.push_back({"8000 up to 44100, 441 phases", 8000, 44100, 1,
                     widened(testsupport::noise(9000, 20000, 9))});
    {
        // Peaks of 65535 normalise (shift 1, rounding) to +32768.
        std::vector<std::int32_t> v = widened(testsupport::noise(20000, 4000, 7));
        for (std::size_t i = 0; i < v.size(); i += 997)
            v[i] = 65535;
        cases.push_back({"not 16-bit derived", 44100, 8000, 1, v});
    }
    {
        std::vector<std::int32_t> v(30000);
        std::mt19937 rng(8);
        std::uniform_int_distribution<int> d(-524287, 524287);
        for (auto& x : v)
            x = d(rng);
        cases.push_back({"20-bit noise", 22050, 8000, 1, v});
    }
    variantguard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plainconverter plain(c.samples, c.channels, c.in, c.out);
        const std::size_t frames =
            static_cast<std::size_t>(std::int64_t(c.samples.size() / c.channels) * c.out / c.in) +
            100;
        const std::vector<std::int32_t> want = plain.run(frames);
        EXPECT_EQ(plain.overflows, 0);
        for (ratekernel::isa v : variants()) {
            SCOPED_TRACE(static_cast<int>(v));
            ratekernel::force(v);
            sft f = c.channels == 2 ? S32::format : M32::format;
            std::unique_ptr<sndsrc> s(convertSampleRate(memsource::of(f, c.in, c.samples), c.out));
            ASSERT_EQ(readAll<std::int32_t>(*s, frames, 1000), want);
        }
    }
}

// A window whose full-scale samples follow the signs of the coefficients sums
// past the 32-bit range; the converter then sums in 64 bits instead of
// wrapping round to the opposite sign.
TEST(convertSampleRate, windowSumsPastThirtyTwoBitsDoNotWrap) {
    // This converter only supplies coefficients. The input below has to be built from their signs
    // before the one under test can exist.
    std::unique_ptr<sndsrc> probe(
        convertSampleRate(new memsource(M16::format, 8000, std::vector<std::uint8_t>(2)), 16000));
    auto* design = dynamic_cast<cnvSrcSampleSlowBase*>(probe.get());
    ASSERT_NE(design, nullptr);
    std::vector<std::int16_t> in(6000, 0);
    const int m = 3000; // output frame 2m + 1 sits at input m + 1/2, phase 1
    // Matching signs make each product positive or zero, so the sum is 32767 times the total of
    // the absolute coefficients, the largest this row can give.
    for (int j = 0; j < 63; ++j)
        in[m - 31 + j] = design->coefficient(1, j) < 0 ? -32767 : 32767;
    const std::vector<std::int32_t> samples = widened(in);
    plainconverter plain(samples, 1, 8000, 16000);
    const std::vector<std::int32_t> want = plain.run(12000);
    // Proves that the input really goes past 32 bits. Without it the comparison below could pass
    // while testing nothing new.
    EXPECT_GT(plain.overflows, 0);

    variantguard guard;
    for (ratekernel::isa v : variants()) {
        SCOPED_TRACE(static_cast<int>(v));
        ratekernel::force(v);
        std::unique_ptr<sndsrc> s(convertSampleRate(memsource::of(M16::format, 8000, in), 16000));
        std::vector<std::int32_t> got = readAll<std::int32_t>(*s, 12000);
        EXPECT_EQ(got, want);
        // 524288 is 32768 * 16, full scale on the 20-bit scale. A sum that wrapped would have come
        // out negative.
        EXPECT_GT(got[2 * m + 1], 524288); // louder than full scale, and positive
    }
}

TEST(convertSampleRate, streamedReadsEqualOneShotReads) {
    const std::vector<std::int16_t> in = testsupport::noise(2 * 60000, 30000, 9);
    std::unique_ptr<sndsrc> a(convertSampleRate(memsource::of(S16::format, 44100, in), 8000));
    std::unique_ptr<sndsrc> b(convertSampleRate(memsource::of(S16::format, 44100, in), 8000));
    const std::size_t frames = 11000;
    std::vector<std::int32_t> one = readAll<std::int32_t>(*a, frames, frames);
    std::vector<std::int32_t> many(one.size());
    std::mt19937 rng(10);
    std::uniform_int_distribution<int> size(1, 5000);
    for (std::size_t done = 0; done < frames;) {
        std::size_t n = std::min<std::size_t>(size(rng), frames - done);
        b->read(many.data() + 2 * done, static_cast<std::uint16_t>(n));
        done += n;
    }
    EXPECT_EQ(one, many);
    EXPECT_EQ(b->pos, static_cast<std::int32_t>(frames));
}

TEST(convertSampleRate, stereoKeepsItsChannelsApart) {
    const std::vector<std::int16_t> left = testsupport::noise(20000, 25000, 12);
    std::vector<std::int16_t> both(2 * left.size(), 0);
    for (std::size_t i = 0; i < left.size(); ++i)
        both[2 * i] = left[i];
    std::unique_ptr<sndsrc> st(convertSampleRate(memsource::of(S16::format, 22050, both), 8000));
    std::unique_ptr<sndsrc> mono(convertSampleRate(memsource::of(M16::format, 22050, left), 8000));
    const std::size_t frames = 7000;
    std::vector<std::int32_t> s = readAll<std::int32_t>(*st, frames);
    std::vector<std::int32_t> m = readAll<std::int32_t>(*mono, frames);
    for (std::size_t k = 0; k < frames; ++k) {
        ASSERT_EQ(s[2 * k], m[k]) << k;
        ASSERT_EQ(s[2 * k + 1], 0) << k;
    }
}

// The filter rows do not sum to 32768 exactly: a constant 1000 gives
// (row sum * 1000 + 16384) >> 15 once the window is full, which is 1001 on
// the phase whose row sums to 32787, and 1000 elsewhere.
TEST(convertSampleRate, constantInputSettlesOnTheRowSums) {
    std::unique_ptr<sndsrc> s(convertSampleRate(
        memsource::of(M32::format, 11025, std::vector<std::int32_t>(20000, 1000)), 8000));
    auto* c = dynamic_cast<cnvSrcSampleSlowBase*>(s.get());
    ASSERT_NE(c, nullptr);
    std::vector<std::int32_t> out = readAll<std::int32_t>(*s, 14000);
    // At first the window still covers the zeros before the start. Frame 0 sees only taps 31 to
    // 62, about 0.84 of the row, hence outputs from about 839.
    for (int k = 0; k < 30; ++k) {
        EXPECT_GE(out[k], 830) << k;
        EXPECT_LE(out[k], 1070) << k;
    }
    int ones = 0;
    // By frame 30 the window starts at input frame 41, past the 31 leading zeros. Frame 13999
    // still ends before input frame 20000, so no silence enters at either end.
    for (int k = 30; k < 14000; ++k) {
        unsigned phase = (static_cast<unsigned>(k) * 51) % 37;
        std::int32_t sum = 0;
        for (unsigned j = 0; j < 63; ++j)
            sum += c->coefficient(phase, j);
        // A peak of 1000 needs no shift, so the full 15 bits are rounded once: (32787 * 1000 +
        // 16384) >> 15 is 1001.
        ASSERT_EQ(out[k], (sum * 1000 + 16384) >> 15) << k;
        ones += out[k] == 1001;
        if (phase != 9) {
            ASSERT_EQ(out[k], 1000) << k;
        }
    }
    // Phase 9 comes up once in 37 frames, about 377 times in this range.
    EXPECT_GT(ones, 300);
}

TEST(convertSampleRate, sineKeepsItsAmplitudeUpAndDown) {
    const int n = 16000;
    std::vector<std::int16_t> sine(n);
    for (int i = 0; i < n; ++i)
        sine[i] =
            static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    sndsrc* up = convertSampleRate(memsource::of(M16::format, 8000, sine), 16000);
    // The second converter takes over the first, so `up` is a plain pointer and only `back` is
    // freed.
    std::unique_ptr<sndsrc> back(convertSampleRate(up, 8000));
    ASSERT_EQ(back->rate, 8000);
    std::vector<std::int32_t> out = readAll<std::int32_t>(*back, n);
    double in2 = 0, out2 = 0;
    // Both ratios are exact and the filter is centred, so sample i lines up with output i. The
    // ends are left out because silence leaks into the window there.
    for (int i = 1000; i < n - 1000; ++i) {
        // The output is on the 20-bit scale, so the 16-bit input is multiplied by 16 before the
        // energies are compared.
        in2 += double(sine[i]) * 16 * sine[i] * 16;
        out2 += double(out[i]) * out[i];
    }
    EXPECT_NEAR(10 * std::log10(out2 / in2), 0.0, 0.2);
}

// 8000 -> 44100 Hz runs at the exact ratio 80/441: a second of a 1 kHz tone
// gives 44100 frames of the same tone, in phase to the end (the fraction
// the search alone finds, 2/11, would give 44000 frames, sharp, drifting
// by two cycles over the second).
TEST(convertSampleRate, upsamplingTo44100IsExactInLengthAndPitch) {
    std::vector<std::int16_t> sine(8000);
    for (int i = 0; i < 8000; ++i)
        sine[i] =
            static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    std::unique_ptr<sndsrc> s(convertSampleRate(memsource::of(M16::format, 8000, sine), 44100));
    ASSERT_EQ(s->len, 44100);
    std::vector<std::int32_t> out = readAll<std::int32_t>(*s, 44100);
    double worst = 0;
    for (int k = 1000; k < 43000; ++k)
        worst = std::max(
            worst, std::fabs(out[k] / 16.0 - 10000 * std::sin(2 * M_PI * 1000 * k / 44100.0)));
    EXPECT_LT(worst, 300) << "of 10000";
}

// With an input quiet enough that no block needs a shift, normalisation loses
// nothing and a seek to any frame continues exactly as a run from the start.
TEST(convertSampleRate, seekPositionsTheOutputAtTheFrame) {
    const std::vector<std::int16_t> in = testsupport::noise(40000, 2000, 13);
    std::unique_ptr<sndsrc> whole(convertSampleRate(memsource::of(M16::format, 11025, in), 8000));
    const std::vector<std::int32_t> all = readAll<std::int32_t>(*whole, 29000);
    std::unique_ptr<sndsrc> s(convertSampleRate(memsource::of(M16::format, 11025, in), 8000));
    for (std::int32_t f : {12345, 0, 1, 37, 5000, 25000}) {
        SCOPED_TRACE(f);
        s->seek(f);
        EXPECT_EQ(s->pos, f);
        std::vector<std::int32_t> got = readAll<std::int32_t>(*s, 3000);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), all.begin() + f));
    }
    s->seek(-10);
    std::vector<std::int32_t> got = readAll<std::int32_t>(*s, 3010);
    EXPECT_TRUE(std::equal(got.begin() + 10, got.end(), all.begin()));
}

TEST(convertSampleRate, seekToZeroReproducesAFreshConverter) {
    // Loud, and through the high-pass filter, so blocks shift and round.
    const std::vector<std::int16_t> in = testsupport::noise(2 * 30000, 32767, 14);
    auto make = [&] {
        return std::unique_ptr<sndsrc>(
            convertSampleRate(pHighPass{350}.execute(memsource::of(S16::format, 44100, in)), 8000));
    };
    std::unique_ptr<sndsrc> fresh = make();
    const std::vector<std::int32_t> want = readAll<std::int32_t>(*fresh, 5000);
    std::unique_ptr<sndsrc> s = make();
    readAll<std::int32_t>(*s, 3333);
    s->seek(0);
    EXPECT_EQ(readAll<std::int32_t>(*s, 5000), want);
}

// The inner loops on their own, with rows and samples far beyond what a
// real filter holds, so that every sum path is taken: each variant gives
// the exact sum, shifted, rounded and saturated, and stops at the block's end.
TEST(ratekernel, everyPathGivesTheExactSum) {
    const unsigned L = 3, M = 7;
    std::mt19937 rng(21);
    alignas(64) static std::int16_t x16[ratekernel::histFrames];
    alignas(64) static std::int32_t x32[ratekernel::histFrames];
    alignas(64) static std::int16_t rows16[3 * ratekernel::rowTaps];
    alignas(64) static std::int32_t rows32[3 * ratekernel::rowTaps];
    struct {
        const char* what;
        int sampleMax;
        int coefMax;
        int shift;
    } cases[] = {
        {"small", 1000, 2000, 11}, {"full scale", 32767, 32767, 15}, {"upshift", 32767, 30000, -2}};
    variantguard guard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::uniform_int_distribution<int> xs(-c.sampleMax - 1, c.sampleMax);
        std::uniform_int_distribution<int> hs(-c.coefMax, c.coefMax);
        for (int i = 0; i < ratekernel::histFrames; ++i)
            x32[i] = x16[i] = static_cast<std::int16_t>(xs(rng));
        // The last tap of each row stays zero, as in a designed filter, even though the kernels
        // are given full rows of 64.
        for (unsigned i = 0; i < 3 * ratekernel::rowTaps; ++i)
            rows32[i] = rows16[i] = static_cast<std::int16_t>(i % 64 == 63 ? 0 : hs(rng));
        // A positive shift adds half the divisor first. A negative one multiplies instead, by 4
        // for -2, and has nothing to round.
        const ratekernel::scaling sc{c.shift > 0 ? (1 << c.shift) >> 1 : 0, c.shift};
        // Starting 96 frames before the end of the block, at 7/3 input frames per output, leaves
        // about 41 outputs, so each run ends at the boundary.
        const std::int32_t start = 4000;
        std::vector<std::int32_t> want;
        std::int64_t in = start;
        unsigned phase = 1;
        while (in < ratekernel::blockFrames) {
            std::int64_t sum = 0;
            for (int j = 0; j < 64; ++j)
                sum += std::int64_t{rows32[phase * 64 + j]} * x32[in + j];
            std::int64_t v = c.shift >= 0 ? (sum + sc.round) >> c.shift : sum * (1 << -c.shift);
            // Only the negative shift can take a value out of 32 bits here. The other two divide
            // the sum far below the limits.
            want.push_back(
                static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)));
            phase += M;
            in += phase / L;
            phase %= L;
        }
        // The largest possible sum is then 63 * 1001 * 2000, about 126 million, well inside 32
        // bits. At full scale it could reach about 68 thousand million.
        const bool fits = c.sampleMax <= 1000;
        for (ratekernel::isa v : variants()) {
            SCOPED_TRACE(static_cast<int>(v));
            ratekernel::force(v);
            using fn = unsigned (*)(const ratekernel::run&, ratekernel::cursor&, unsigned);
            struct path {
                fn f;
                bool narrowValues;
                bool lanes;
            } paths[] = {{ratekernel::runWide, true, false},
                         {ratekernel::runWide, true, fits},
                         {ratekernel::runExact, false, false},
                         {ratekernel::runNarrow, true, false}};
            for (const auto& p : paths) {
                if (p.f == ratekernel::runNarrow && !fits)
                    continue; // the narrow path is only chosen when no sum can overflow
                // Only the exact path takes a negative shift, so the others are not called with
                // one.
                if (c.shift < 0 && p.f != ratekernel::runExact)
                    continue;
                // The fill pattern marks slots that must not be written. The buffer has room for a
                // gap after each value and a few slots beyond the last.
                std::vector<std::int32_t> got(2 * want.size() + 8, 0x5A5A5A5A);
                ratekernel::run r{};
                r.x = p.narrowValues ? static_cast<const void*>(x16) : x32;
                r.rows = p.narrowValues ? static_cast<const void*>(rows16) : rows32;
                // The step is passed already divided: 7 / 3 is 2 whole frames and 1 phase, so the
                // kernel can advance without dividing.
                r.st = {L, M / L, M % L};
                r.sc = sc;
                r.out = reinterpret_cast<unsigned char*>(got.data());
                r.strideBytes = 8; // every other value, as for stereo
                r.lanesFit = p.lanes;
                ratekernel::cursor cur{start, 1};
                // The limit of 10000 is far more than the block can give, so the kernel has to
                // stop by itself at the block's end.
                unsigned made = p.f(r, cur, 10000);
                ASSERT_EQ(made, want.size());
                EXPECT_GE(cur.inIndex, ratekernel::blockFrames);
                for (std::size_t k = 0; k < want.size(); ++k) {
                    ASSERT_EQ(got[2 * k], want[k]) << k;
                    ASSERT_EQ(got[2 * k + 1], 0x5A5A5A5A) << k;
                }
            }
        }
    }
}

// Sample-rate conversion: a polyphase windowed-sinc resampler on integers.
//
// The ratio input rate / target rate is approximated by M/L with L below 200
// (L output frames for every M input frames). Each of the L phases has a row
// of 63 coefficients in Q15: a sinc with a Kaiser window, cut off at 0.975 of
// the input Nyquist frequency when upsampling (beta 2.12) and at target /
// input - 0.046875 when downsampling (beta 4.538). Output frame k lies at
// input time k * M / L exactly, with no delay.
//
// The input is read 4096 frames at a time into a block that keeps the 64
// frames before it as history. Each block is normalised: shifted right just
// far enough that its largest magnitude fits in 16 bits (with rounding), so
// that the 63 products of a 16-bit sample and a Q15 coefficient sum within 32
// bits; the output is shifted back by 15 minus that shift. Output is the
// 32-bit working format (M32 or S32) on the 20-bit scale.
//
// Exactness: output equals the plain definition (a 32-bit sum per frame) for
// every input whose sums stay within the 32-bit range. Where a block's peak
// could take a sum past it (full-scale signals whose signs follow the
// coefficients'), the sums of that block are formed in 64 bits instead of
// wrapping round, and results saturate at the 32-bit range.
#pragma once

#include "gen/gensnd.h"
#include "gen/ratekernel.h"

#include <cstdint>
#include <memory>

// Converts `source` to `targetRate` frames per second. Takes ownership of
// `source` and returns the source itself (null, in error, already at the
// target rate, a rate that is not positive, a ratio beyond the converter's
// range, or a format outside the six, which is also a programming error
// reported through assertfail("gen/conv", line)), or the converter that now
// owns it; null when memory for the converter cannot be obtained (the source
// is then destroyed). 8- and 16-bit sources are first widened to M32 or S32.
sndsrc* convertSampleRate(sndsrc* source, std::int32_t targetRate);

// The ratio M/L chosen for a conversion: the smallest L below 200 whose
// rounded M / L is within 0.001 of inputRate / targetRate, else the closest.
// That absolute bound is loose for small ratios (upsampling by 4 to 6): where
// the fraction found is more than 500 ppm off the ratio (8000 -> 44100 Hz
// would give 2/11, 0.23 % short and sharp), the exact ratio is taken instead
// when it needs at most 640 phases (8000 -> 44100 Hz: 80/441).
struct rateratio {
    std::uint16_t phases; // L
    std::uint16_t step;   // M
};

// The search of the ratio. Both rates must be positive. Returns phases 0 when
// the ratio is beyond the converter's range (M would be 0, or too large for
// the 16-bit phase arithmetic).
rateratio chooseRateRatio(std::int32_t inputRate, std::int32_t targetRate);

// The coefficient of phase i (0..L-1) and tap j (0..62) for the given cut-off
// `fc` (a fraction of the input Nyquist frequency) and Kaiser `beta`.
std::int32_t rateCoefficient(unsigned i, unsigned j, unsigned phases, double fc, double beta);

// The common part of the mono and the stereo converter: the filter design,
// the input block and its normalisation, the phase arithmetic, seeking and
// the length. `read` is left to the two subclasses.
class cnvSrcSampleSlowBase : public sndsrc {
public:
    ~cnvSrcSampleSlowBase() override;

    void confirmEnd() override;
    bool canSeek() const override;
    // Positions the output at frame `frame` of the converted stream (frames
    // before 0 are allowed: the input then delivers silence before its start).
    void seek(std::int32_t frame) override;

    std::uint16_t phaseCount() const { return phases; }
    std::uint16_t stepFrames() const { return step; }
    // False when the memory for the coefficient rows could not be had.
    bool hasRows() const { return rows16 != nullptr; }
    // Coefficient j (0..63; 63 is the zero pad) of phase row i.
    std::int32_t coefficient(unsigned i, unsigned j) const { return rows32[i * 64 + j]; }
    // Current block normalisation shift.
    std::uint8_t blockShift() const { return normShift; }

protected:
    // Takes ownership of `source` (M32 or S32 matching `channels`, not in
    // error). Designs the filter and fills and normalises the first block.
    cnvSrcSampleSlowBase(sndsrc* source, std::int32_t targetRate, rateratio ratio, int channels);

    // Produces `frames` output frames into `buf` (pos has been advanced).
    void produce(snd* buf, std::uint16_t frames);

private:
    // How a block's windows are summed (see ratekernel.h).
    enum class blockkind : std::uint8_t { narrow, wide, exact };

    void design(std::int32_t inputRate, std::int32_t targetRate);
    void readInto(int firstFrame, int frames);
    void normalise();
    void refill();
    std::int32_t normalisedAt(int frame, int channel) const;
    std::int32_t lengthFor(std::int32_t inputLen) const;

    std::unique_ptr<sndsrc> src; // the owned input (M32 or S32)
    std::uint16_t phases;        // L: output frames per period, filter phases
    std::uint16_t step;          // M: input frames per period
    std::int16_t inIndex = 0;    // block frame under the first tap of the next window
    std::uint16_t phase = 0;     // 0..L-1, in 1/L input frames
    std::uint8_t normShift = 0;  // right shift of the block's samples
    std::uint8_t outShift = 15;  // 15 - normShift (0 when normShift is above 15)
    std::int32_t outRound = 0;   // (1 << outShift) >> 1
    int chans;                   // 1 or 2
    blockkind kind = blockkind::narrow;
    std::int64_t maxAbsRowSum = 0; // largest sum of |coefficient| over the rows
    std::int64_t laneAbsSum = 0;   // ratekernel::laneBound of the rows
    std::int64_t blockPeak = 0;    // largest normalised magnitude of the block

    // The raw block, frames interleaved as the input delivers them; the
    // history frames hold the previous block's normalised values shifted back.
    std::int32_t hist[2 * ratekernel::histFrames];
    // The normalised block per channel, as 16-bit values (narrow and wide
    // blocks) or 32-bit values (exact blocks).
    alignas(64) std::int16_t norm16[2][ratekernel::histFrames];
    alignas(64) std::int32_t norm32[2][ratekernel::histFrames];
    // The coefficient rows, 64 per phase (the 64th is zero), as 16-bit and
    // as 32-bit values, both in `rowMemory` (64-byte aligned). Null when the
    // memory could not be had: convertSampleRate then gives null.
    std::unique_ptr<unsigned char[]> rowMemory;
    std::int16_t* rows16 = nullptr;
    std::int32_t* rows32 = nullptr;
};

// Mono converter: M32 in, M32 out.
class cnvSrcSampleMonoSlow final : public cnvSrcSampleSlowBase {
public:
    cnvSrcSampleMonoSlow(sndsrc* source, std::int32_t targetRate, rateratio ratio);
    void read(snd* buf, std::uint16_t frames) override;
};

// Stereo converter: S32 in, S32 out; the channels are filtered apart.
class cnvSrcSampleStereoSlow final : public cnvSrcSampleSlowBase {
public:
    cnvSrcSampleStereoSlow(sndsrc* source, std::int32_t targetRate, rateratio ratio);
    void read(snd* buf, std::uint16_t frames) override;
};

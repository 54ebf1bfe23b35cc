// The inner loop of the rate converter: one 63-tap filter row (padded to 64
// with a zero tap) against a window of the normalised input block, per
// output frame, stepping the filter phase by M/L input frames without a
// division.
//
// The block and the coefficients are kept as 16-bit values wherever they fit,
// so that the products pair up in 16-bit multiply-add instructions; the
// widest instruction set the processor offers is chosen at run time. Every
// variant gives the same result as the plain definition: the sum of the 63
// products in 32 bits, plus the rounding term, shifted right.
//
// Internal to the sound library; the converter in rateconv.cpp is the only
// user (and the tests, which compare the variants with each other).
#pragma once

#include <cstdint>

namespace ratekernel {

// Frames in one input block after the 64 frames of history.
inline constexpr int blockFrames = 4096;
// Frames of history kept ahead of each block: the 63 taps, padded to 64.
inline constexpr int historyFrames = 64;
// Frames of one channel's block: history followed by the new frames.
inline constexpr int histFrames = historyFrames + blockFrames;
// Coefficients per stored row (63 taps and a zero).
inline constexpr int rowTaps = 64;

// Where the next output frame's window starts (`inIndex`, a frame of the
// block) and its fractional position in 1/L input frames (`phase`).
struct cursor {
    std::int32_t inIndex;
    std::uint32_t phase;
};

// The ratio M/L as q = M / L and r = M mod L, so that stepping the phase
// needs no division.
struct stepping {
    std::uint32_t phases; // L
    std::uint32_t whole;  // q
    std::uint32_t rest;   // r
};

// How the output of a block is scaled: (sum + round) >> shift when `shift`
// is at least 0, sum << -shift otherwise (inputs beyond the 20-bit scale).
struct scaling {
    std::int32_t round;
    int shift;
};

// One channel's run over a block: produces at most `frames` output frames,
// stopping early when the cursor reaches the end of the block (inIndex at
// blockFrames). Writes output k as a 32-bit value at out + k * strideBytes
// (no alignment needed). Returns the frames produced; the cursor moves on.
//
// `x` is the channel's normalised block (histFrames values), `rows` the L
// rows of rowTaps coefficients, 32-byte aligned.
struct run {
    const void* x;
    const void* rows;
    stepping st;
    scaling sc;
    unsigned char* out;
    unsigned strideBytes;
    // For runWide: true when the block's peak times laneBound(rows) fits in
    // 32 bits, so that partial sums of a few taps may be formed in 32 bits.
    bool lanesFit;
};

// The largest sum of |coefficient| over the taps that the wide loop adds in
// one 32-bit lane before widening (8 taps of 64), over all rows.
std::int64_t laneBound(const std::int16_t* rows, unsigned phases);

// 16-bit block and rows, sums that provably fit in 32 bits.
unsigned runNarrow(const run& r, cursor& c, unsigned frames);
// 16-bit block and rows, sums formed in 64 bits (blocks whose peak could
// take a sum past the 32-bit range). Results saturate at the 32-bit range.
// Partial sums of a few taps are formed in 32 bits when `lanesFit` says so.
unsigned runWide(const run& r, cursor& c, unsigned frames);
// 32-bit block and rows (values that do not fit in 16 bits), sums in 64
// bits, results saturated at the 32-bit range.
unsigned runExact(const run& r, cursor& c, unsigned frames);

// The block operations of the normalisation, over whole blocks (histFrames
// frames, a multiple of 16).
//
// The largest and the smallest of `count` values, both starting at 0.
void extremes(const std::int32_t* values, unsigned count, std::int32_t& hi, std::int32_t& lo);
// (value + ((1 << shift) >> 1)) >> shift of `frames` frames of `channels`
// (1 or 2) interleaved values, stored per channel as 16-bit values in `left`
// and (stereo) `right`. Every result must fit in 16 bits and shift be below
// 16 (the converter checks both first).
void narrowBlock(const std::int32_t* values, unsigned frames, int channels, int shift,
                 std::int16_t* left, std::int16_t* right);

// The instruction sets of the variants, best last.
enum class isa { generic, sse2, avx2 };

// The variant in use (the best this processor supports, unless forced).
isa current();
// Whether this processor can run `which`.
bool supported(isa which);
// Forces a variant (tests compare them); an unsupported one is ignored.
void force(isa which);

} // namespace ratekernel

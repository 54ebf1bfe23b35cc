// Sample format and channel conversion.
//
// convertSample wraps a source in a converter that delivers another of the
// six formats. Two families do the work:
// - sndsrc_scnv<To, From> widens (8 -> 16 -> 32 bits) or changes the channel
//   count at the same size, sample by sample: 8 to 16 bits is (u - 128) * 128,
//   8 to 32 bits (u - 128) * 2048, 16 to 32 bits v * 16; mono to stereo puts the
//   sample on both sides, stereo to mono keeps the left sample.
// - sndsrc_sLcnv<To, From> narrows (32 -> 16 or 8 bits, 16 -> 8 bits). The
//   narrower format has less headroom on the 20-bit scale, so it runs a
//   look-ahead limiter: the input is read in blocks of about 1/20 s, two
//   blocks ahead of what is delivered, and the gain moves in a straight line
//   across each block towards the largest gain that lets the peak of that
//   block and the next one through at no more than `limit`. Quiet signals pass
//   at unit gain: 16 to 8 bits is (v >> 7) + 128, 32 to 8 bits (v >> 11) + 128,
//   32 to 16 bits v >> 4.
//
// Both take `rate` and `len` from their input, start at `pos` 0, own their
// input and destroy it with themselves. Integer arithmetic only.
#pragma once

#include "gen/gensnd.h"

#include <cstdint>
#include <memory>

// Converts `source` to `target`. Takes ownership of `source` and returns
// either `source` itself (when it is null, in error, already of the target's
// code, or when either code is not one of the six) or the converter that now
// owns it. When memory for the converter cannot be obtained, `source` is
// destroyed and null is returned. The caller owns the result.
sndsrc* convertSample(sndsrc* source, sft target);

// Widening and channel-count converter. `read` takes any count; it reads its
// input in pieces of at most 4096 frames into the buffer it holds.
template <typename To, typename From> class sndsrc_scnv final : public sndsrc {
public:
    // Takes ownership of `source`, which must not be null or in error.
    explicit sndsrc_scnv(sndsrc* source);

    void read(snd* buf, std::uint16_t frames) override;
    void confirmEnd() override;
    bool canSeek() const override;
    void seek(std::int32_t frame) override;

private:
    From inBlock[4096];          // input frames of the piece being converted
    std::unique_ptr<sndsrc> src; // the owned input
};

// Narrowing converter with the look-ahead limiter. `read` takes any count.
template <typename To, typename From> class sndsrc_sLcnv final : public sndsrc {
public:
    // The largest peak on the 20-bit scale that passes at unit gain.
    static constexpr std::int32_t limitFor = To::bits == 8 ? 262143 : 524287;
    // curGain at unit gain: the gain is a fraction of 2^31.
    static constexpr std::int32_t unitGain = 2147483647;

    // Takes ownership of `source` (which may be null or in error: the
    // converter then reports Error and reads nothing). Reads the first two
    // look-ahead blocks.
    explicit sndsrc_sLcnv(sndsrc* source);

    // True when the input was missing or in error, or a block could not be
    // allocated. Such a converter leaves read buffers untouched.
    bool Error() const override { return failed; }
    void read(snd* buf, std::uint16_t frames) override;
    void confirmEnd() override;
    bool canSeek() const override;
    void seek(std::int32_t frame) override;

    // Rebuilds the look-ahead state from the input's current position.
    void restart();

    // The gain target for a block peak `peak` on the 20-bit scale.
    static std::int32_t gainTarget(std::int32_t peak);

    // The current gain (a fraction of 2^31), for meters and tests.
    std::int32_t gain() const { return curGain; }
    std::uint16_t blockFrames() const { return blockLen; }

private:
    std::int32_t blockPeak(const From* block) const;
    void deliver(unsigned char* out, unsigned count);
    void advanceBlock();

    std::unique_ptr<sndsrc> src;     // the owned input
    std::int32_t limit = limitFor;   // largest peak passed at unit gain
    std::uint16_t blockLen = 1;      // frames per look-ahead block
    std::uint16_t index = 0;         // next frame of `cur` to deliver
    std::unique_ptr<From[]> cur;     // the block being delivered
    std::unique_ptr<From[]> next;    // the block read ahead
    std::int32_t nextPeak = 0;       // peak of `next`
    std::int32_t curGain = unitGain; // gain of the next frame delivered
    std::int32_t gainStep = 0;       // added to curGain after each frame
    bool failed = false;             // set at construction, see Error
};

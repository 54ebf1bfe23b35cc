// The telephone-band high-pass filter: a first-order filter that takes hum and
// rumble out of every sound played to a line.
//
// With k = coef / 256 and the low-pass state acc (256 times the current
// low-frequency estimate), each sample x becomes y = x - (acc >> 8) and then
// acc += y * coef. That is H(z) = (1 - z^-1) / (1 - p z^-1) with p = 1 - k:
// no gain at DC, about -10 dB at 100 Hz and a little gain near the Nyquist
// frequency (2 / (1 + p)). For a cut-off of 350 Hz, coef is 61 at 8000 Hz and
// 12 at 44100 Hz.
//
// The filter works on the 32-bit formats at the input's own rate: the input
// is widened to M32 or S32 first. Stereo keeps one state per channel.
#pragma once

#include "gen/gensnd.h"

#include <cstdint>
#include <memory>

// The filter's parameter: its cut-off frequency.
struct pHighPass {
    std::int32_t freq; // cut-off in Hz

    // Wraps `source` in the filter. Takes ownership of `source`; returns null
    // for a null source, the source itself when it is in error (so that its
    // error stays visible), otherwise the filter that now owns it (null when
    // memory cannot be obtained; the source is then destroyed).
    sndsrc* execute(sndsrc* source) const;

    // trunc((1 - e^(-2 pi freq / rate)) * 256), kept within 0..256 (a
    // negative or absent rate or cut-off cannot make the filter unstable).
    static std::int32_t coefficientFor(std::int32_t freq, std::int32_t rate);
};

// Mono filter, M32 in and out.
class sndsrc_pHighPassMono final : public sndsrc {
public:
    // Takes ownership of `source` (not null, not in error).
    sndsrc_pHighPassMono(sndsrc* source, std::int32_t freq);

    bool Error() const override { return src->Error(); }
    void read(snd* buf, std::uint16_t frames) override;
    void confirmEnd() override;
    bool canSeek() const override { return src->canSeek(); }
    // Settles the filter on the 64 frames before `frame`.
    void seek(std::int32_t frame) override;

    std::int32_t coefficient() const { return coef; }

private:
    std::unique_ptr<sndsrc> src; // the owned input, M32
    std::int32_t coef;           // k in 1/256
    // Low-pass state, 256 times the low-frequency estimate (8 fractional
    // bits). Within 32 bits for inputs on the 20-bit scale; held in 64 so
    // that louder inputs cannot overflow it.
    std::int64_t acc = 0;
};

// Stereo filter, S32 in and out, one state per channel.
class sndsrc_pHighPassStereo final : public sndsrc {
public:
    sndsrc_pHighPassStereo(sndsrc* source, std::int32_t freq);

    bool Error() const override { return src->Error(); }
    void read(snd* buf, std::uint16_t frames) override;
    void confirmEnd() override;
    bool canSeek() const override { return src->canSeek(); }
    void seek(std::int32_t frame) override;

    std::int32_t coefficient() const { return coef; }

private:
    std::unique_ptr<sndsrc> src; // the owned input, S32
    std::int32_t coef;           // k in 1/256
    std::int64_t accLeft = 0;    // left channel state, as acc of the mono filter
    std::int64_t accRight = 0;   // right channel state
};

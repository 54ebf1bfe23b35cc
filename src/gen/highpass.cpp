// The high-pass filter streams. The state is held in 64 bits: for inputs on
// the 20-bit scale it never leaves the 32-bit range, so the result is that of
// 32-bit arithmetic, while samples beyond that scale (a 32-bit file taken as
// it stands) cannot overflow it. Outputs are stored saturated to 32 bits,
// outside the filter's dependency chain.
#include "gen/highpass.h"

#include "gen/conv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr int settleFrames = 64;

inline std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Filters `count` samples from `p`, in place.
void filter(std::int32_t* p, unsigned count, std::int64_t coef, std::int64_t& acc) {
    std::int64_t a = acc;
    for (unsigned i = 0; i < count; ++i, ++p) {
        std::int64_t y = std::int64_t{*p} - (a >> 8);
        *p = saturate(y);
        a += y * coef;
    }
    acc = a;
}

// Both channels in one pass, so that the two independent chains overlap.
void filterStereo(std::int32_t* p, unsigned frames, std::int64_t coef, std::int64_t& accL,
                  std::int64_t& accR) {
    std::int64_t l = accL;
    std::int64_t r = accR;
    for (unsigned i = 0; i < frames; ++i, p += 2) {
        std::int64_t yl = std::int64_t{p[0]} - (l >> 8);
        std::int64_t yr = std::int64_t{p[1]} - (r >> 8);
        p[0] = saturate(yl);
        p[1] = saturate(yr);
        l += yl * coef;
        r += yr * coef;
    }
    accL = l;
    accR = r;
}

std::int32_t before(std::int32_t frame) {
    return static_cast<std::int32_t>(
        std::max<std::int64_t>(std::int64_t{frame} - settleFrames, INT32_MIN));
}

} // namespace

std::int32_t pHighPass::coefficientFor(std::int32_t freq, std::int32_t rate) {
    if (freq <= 0 || rate <= 0)
        return 0;
    const double k = std::trunc((1 - std::exp(-6.283185307 * freq / rate)) * 256);
    return static_cast<std::int32_t>(std::clamp(k, 0.0, 256.0));
}

sndsrc* pHighPass::execute(sndsrc* source) const {
    if (!source || source->Error())
        return source;
    const bool stereo = source->fmt.stereo();
    sndsrc* wide = convertSample(source, stereo ? S32::format : M32::format);
    if (!wide)
        return nullptr;
    // A format outside the six comes back unconverted: it cannot be filtered.
    if (wide->fmt.code != (stereo ? S32::format.code : M32::format.code))
        return wide;
    sndsrc* f;
    if (stereo)
        f = new (std::nothrow) sndsrc_pHighPassStereo(wide, freq);
    else
        f = new (std::nothrow) sndsrc_pHighPassMono(wide, freq);
    if (!f)
        delete wide; // ownership was handed over; the caller gets null
    return f;
}

// ---- mono ----

sndsrc_pHighPassMono::sndsrc_pHighPassMono(sndsrc* source, std::int32_t freq) : src(source) {
    pos = src->pos;
    rate = src->rate;
    fmt = src->fmt;
    len = src->len;
    coef = pHighPass::coefficientFor(freq, rate);
}

void sndsrc_pHighPassMono::read(snd* buf, std::uint16_t frames) {
    pos += frames;
    src->read(buf, frames);
    // The caller's buffer need not be aligned: filter a copy in pieces.
    auto* bytes = static_cast<unsigned char*>(buf);
    std::int32_t piece[1024];
    std::int64_t a = acc;
    for (unsigned done = 0; done < frames;) {
        unsigned n = std::min<unsigned>(1024, frames - done);
        std::memcpy(piece, bytes + std::size_t{done} * 4, n * 4u);
        filter(piece, n, coef, a);
        std::memcpy(bytes + std::size_t{done} * 4, piece, n * 4u);
        done += n;
    }
    acc = a;
}

void sndsrc_pHighPassMono::confirmEnd() {
    src->confirmEnd();
    len = src->len;
}

void sndsrc_pHighPassMono::seek(std::int32_t frame) {
    src->seek(before(frame));
    acc = 0;
    std::int32_t scratch[settleFrames];
    read(scratch, settleFrames);
    pos = frame;
}

// ---- stereo ----

sndsrc_pHighPassStereo::sndsrc_pHighPassStereo(sndsrc* source, std::int32_t freq) : src(source) {
    pos = src->pos;
    rate = src->rate;
    fmt = src->fmt;
    len = src->len;
    coef = pHighPass::coefficientFor(freq, rate);
}

void sndsrc_pHighPassStereo::read(snd* buf, std::uint16_t frames) {
    pos += frames;
    src->read(buf, frames);
    auto* bytes = static_cast<unsigned char*>(buf);
    std::int32_t piece[2 * 512];
    std::int64_t l = accLeft;
    std::int64_t r = accRight;
    for (unsigned done = 0; done < frames;) {
        unsigned n = std::min<unsigned>(512, frames - done);
        std::memcpy(piece, bytes + std::size_t{done} * 8, n * 8u);
        filterStereo(piece, n, coef, l, r);
        std::memcpy(bytes + std::size_t{done} * 8, piece, n * 8u);
        done += n;
    }
    accLeft = l;
    accRight = r;
}

void sndsrc_pHighPassStereo::confirmEnd() {
    src->confirmEnd();
    len = src->len;
}

void sndsrc_pHighPassStereo::seek(std::int32_t frame) {
    src->seek(before(frame));
    accLeft = 0;
    accRight = 0;
    std::int32_t scratch[2 * settleFrames];
    read(scratch, settleFrames);
    pos = frame;
}

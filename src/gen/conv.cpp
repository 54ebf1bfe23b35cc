// The two converter families and the factory that picks one. The sample
// rules are written once, for a sample width pair, and the frame layouts
// (mono or stereo, left first) are handled by the small accessors below, so
// every instance of the table in convertSample is the same few lines.
//
// The limiter's arithmetic is 32-bit products of the sample and the top bits
// of the gain, so its output is the same on every machine; its gain never
// exceeds the target of the block being delivered, so no product overflows and no output wraps.
// Products are still formed in 64 bits and the result clamped to the output
// range, which costs nothing and keeps a pathological input from being
// undefined behaviour.
#include "gen/conv.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned pieceFrames = 4096;

template <typename F> constexpr bool isStereo = F::channels == 2;

template <typename F> typename F::sample leftOf(const F& f) {
    if constexpr (isStereo<F>)
        return f.l;
    else
        return f.v;
}

template <typename F> typename F::sample rightOf(const F& f) {
    if constexpr (isStereo<F>)
        return f.r;
    else
        return f.v;
}

template <typename F> F makeFrame(typename F::sample l, typename F::sample r) {
    F f;
    if constexpr (isStereo<F>) {
        f.l = l;
        f.r = r;
    } else {
        (void)r;
        f.v = l;
    }
    return f;
}

// Callers' buffers carry no alignment promise: frames are stored by memcpy,
// which the compiler turns into a plain store.
template <typename F> void storeFrame(unsigned char* out, unsigned i, const F& f) {
    std::memcpy(out + std::size_t{i} * sizeof(F), &f, sizeof(F));
}

// Widening of one sample (or a copy at equal width).
template <int ToBits, int FromBits, typename In> auto widen(In s) {
    if constexpr (ToBits == FromBits)
        return s;
    else if constexpr (FromBits == 8 && ToBits == 16)
        return static_cast<std::int16_t>((int{s} - 128) * 128);
    else if constexpr (FromBits == 8 && ToBits == 32)
        return static_cast<std::int32_t>((int{s} - 128) * 2048);
    else
        return static_cast<std::int32_t>(std::int32_t{s} * 16);
}

// Narrowing of one sample at unit gain.
template <int ToBits, int FromBits> auto narrowUnit(std::int32_t v) {
    if constexpr (ToBits == 8) {
        std::int32_t u = (v >> (FromBits == 16 ? 7 : 11)) + 128;
        return static_cast<std::uint8_t>(std::clamp(u, 0, 255));
    } else {
        return static_cast<std::int16_t>(std::clamp(v >> 4, -32768, 32767));
    }
}

// Narrowing of one sample at gain g (a fraction of 2^31).
template <int ToBits, int FromBits> auto narrowGain(std::int32_t v, std::int32_t g) {
    if constexpr (ToBits == 8) {
        std::int64_t p = std::int64_t{v} * (g >> (FromBits == 16 ? 14 : 18));
        std::int64_t u = (p >> 24) + 128;
        return static_cast<std::uint8_t>(std::clamp<std::int64_t>(u, 0, 255));
    } else {
        std::int64_t p = std::int64_t{v} * (g >> 19);
        return static_cast<std::int16_t>(std::clamp<std::int64_t>(p >> 16, -32768, 32767));
    }
}

// 16-bit samples to 32 bits (v * 16), `count` samples. The rate converter and
// the filter widen every 16-bit greeting this way, so it gets the vector
// instructions every x86-64 processor has.
void widen16to32(const unsigned char* in, unsigned char* out, unsigned count) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * std::size_t{i}));
        __m128i lo = _mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16), 4);
        __m128i hi = _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{i}), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * std::size_t{i} + 16), hi);
    }
#endif
    for (; i < count; ++i) {
        std::int16_t v;
        std::memcpy(&v, in + 2 * std::size_t{i}, 2);
        std::int32_t w = std::int32_t{v} * 16;
        std::memcpy(out + 4 * std::size_t{i}, &w, 4);
    }
}

// 32-bit samples to 16 bits at unit gain (v >> 4, clamped), `count`
// samples: what every greeting at a rate other than the line's goes through
// after the rate converter. The vector form's saturating pack is the clamp.
void narrow32to16(const unsigned char* in, unsigned char* out, unsigned count) {
    unsigned i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const unsigned char* at = in + 4 * std::size_t{i};
        __m128i a = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), 4);
        __m128i b = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * std::size_t{i}),
                         _mm_packs_epi32(a, b));
    }
#endif
    for (; i < count; ++i) {
        std::int32_t v;
        std::memcpy(&v, in + 4 * std::size_t{i}, 4);
        auto w = static_cast<std::int16_t>(std::clamp(v >> 4, -32768, 32767));
        std::memcpy(out + 2 * std::size_t{i}, &w, 2);
    }
}

} // namespace

// ---- sndsrc_scnv ----

template <typename To, typename From>
sndsrc_scnv<To, From>::sndsrc_scnv(sndsrc* source) : src(source) {
    fmt = To::format;
    rate = src->rate;
    len = src->len;
}

template <typename To, typename From>
void sndsrc_scnv<To, From>::read(snd* buf, std::uint16_t frames) {
    auto* out = static_cast<unsigned char*>(buf);
    pos += frames;
    unsigned done = 0;
    while (done < frames) {
        unsigned n = std::min<unsigned>(pieceFrames, frames - done);
        src->read(inBlock, static_cast<std::uint16_t>(n));
        if constexpr (From::bits == 16 && To::bits == 32 && From::channels == To::channels) {
            widen16to32(reinterpret_cast<const unsigned char*>(inBlock),
                        out + std::size_t{done} * sizeof(To), n * From::channels);
            done += n;
            continue;
        }
        for (unsigned i = 0; i < n; ++i) {
            auto l = widen<To::bits, From::bits>(leftOf(inBlock[i]));
            if constexpr (isStereo<To>) {
                auto r = widen<To::bits, From::bits>(rightOf(inBlock[i]));
                storeFrame(out, done + i, makeFrame<To>(l, r));
            } else {
                storeFrame(out, done + i, makeFrame<To>(l, l));
            }
        }
        done += n;
    }
}

template <typename To, typename From> void sndsrc_scnv<To, From>::confirmEnd() {
    src->confirmEnd();
    len = src->len;
}

template <typename To, typename From> bool sndsrc_scnv<To, From>::canSeek() const {
    return src->canSeek();
}

template <typename To, typename From> void sndsrc_scnv<To, From>::seek(std::int32_t frame) {
    src->seek(frame);
    pos = frame;
}

// ---- sndsrc_sLcnv ----

template <typename To, typename From>
sndsrc_sLcnv<To, From>::sndsrc_sLcnv(sndsrc* source) : src(source) {
    fmt = To::format;
    failed = !src || src->Error();
    if (src) {
        rate = src->rate;
        len = src->len;
    }
    // About 1/20 s per block; rates from a damaged file must not give an
    // empty or oversized block.
    std::int64_t bl = (std::int64_t{rate} + 20) / 20;
    blockLen = static_cast<std::uint16_t>(std::clamp<std::int64_t>(bl, 1, 4096));
    if (!failed) {
        cur.reset(new (std::nothrow) From[blockLen]);
        next.reset(new (std::nothrow) From[blockLen]);
        failed = !cur || !next;
    }
    restart();
}

template <typename To, typename From>
std::int32_t sndsrc_sLcnv<To, From>::gainTarget(std::int32_t peak) {
    if (peak <= limitFor)
        return unitGain;
    // The divisor rounds peak / 64 up, so the target never lets the peak
    // through above the limit.
    std::int64_t div = (std::int64_t{peak} + 63) >> 6;
    return static_cast<std::int32_t>(((std::int64_t{limitFor} * 1024) / div) * 32768);
}

template <typename To, typename From>
std::int32_t sndsrc_sLcnv<To, From>::blockPeak(const From* block) const {
    if constexpr (isStereo<From> && !isStereo<To>)
        return From::getMaxMono(block, blockLen);
    else
        return From::getMax(block, blockLen);
}

template <typename To, typename From> void sndsrc_sLcnv<To, From>::restart() {
    if (failed)
        return;
    src->read(cur.get(), blockLen);
    src->read(next.get(), blockLen);
    nextPeak = blockPeak(next.get());
    curGain = gainTarget(std::max(blockPeak(cur.get()), nextPeak));
    gainStep = 0;
    index = 0;
}

template <typename To, typename From>
void sndsrc_sLcnv<To, From>::deliver(unsigned char* out, unsigned count) {
    const From* in = cur.get() + index;
    if (curGain == unitGain && gainStep == 0) {
        if constexpr (From::bits == 32 && To::bits == 16 && From::channels == To::channels) {
            narrow32to16(reinterpret_cast<const unsigned char*>(in), out, count * From::channels);
            return;
        }
        for (unsigned i = 0; i < count; ++i) {
            auto l = narrowUnit<To::bits, From::bits>(leftOf(in[i]));
            if constexpr (isStereo<To>)
                storeFrame(out, i,
                           makeFrame<To>(l, narrowUnit<To::bits, From::bits>(rightOf(in[i]))));
            else
                storeFrame(out, i, makeFrame<To>(l, l));
        }
        return;
    }
    std::int32_t g = curGain;
    const std::int32_t step = gainStep;
    for (unsigned i = 0; i < count; ++i) {
        auto l = narrowGain<To::bits, From::bits>(leftOf(in[i]), g);
        if constexpr (isStereo<To>)
            storeFrame(out, i,
                       makeFrame<To>(l, narrowGain<To::bits, From::bits>(rightOf(in[i]), g)));
        else
            storeFrame(out, i, makeFrame<To>(l, l));
        g += step;
    }
    curGain = g;
}

template <typename To, typename From> void sndsrc_sLcnv<To, From>::advanceBlock() {
    std::swap(cur, next);
    index = 0;
    src->read(next.get(), blockLen);
    std::int32_t newPeak = blockPeak(next.get());
    std::int32_t t = gainTarget(std::max(nextPeak, newPeak));
    nextPeak = newPeak;
    // Truncating division with the remainder taken first, so that the gain
    // lands on t exactly after the block's last frame.
    std::int32_t diff = t - curGain;
    gainStep = diff / blockLen;
    curGain += diff % blockLen;
}

template <typename To, typename From>
void sndsrc_sLcnv<To, From>::read(snd* buf, std::uint16_t frames) {
    if (failed)
        return;
    pos += frames;
    auto* out = static_cast<unsigned char*>(buf);
    unsigned done = 0;
    while (done < frames) {
        unsigned n = std::min<unsigned>(blockLen - index, frames - done);
        deliver(out + std::size_t{done} * sizeof(To), n);
        index = static_cast<std::uint16_t>(index + n);
        done += n;
        if (index == blockLen)
            advanceBlock();
    }
}

template <typename To, typename From> void sndsrc_sLcnv<To, From>::confirmEnd() {
    if (failed)
        return;
    src->confirmEnd();
    len = src->len;
}

template <typename To, typename From> bool sndsrc_sLcnv<To, From>::canSeek() const {
    return !failed && src->canSeek();
}

template <typename To, typename From> void sndsrc_sLcnv<To, From>::seek(std::int32_t frame) {
    if (failed)
        return;
    src->seek(frame);
    pos = frame;
    restart();
}

// The instances of the conversion table, for code that builds a converter
// directly.
template class sndsrc_scnv<S8, M8>;
template class sndsrc_scnv<M16, M8>;
template class sndsrc_scnv<S16, M8>;
template class sndsrc_scnv<M32, M8>;
template class sndsrc_scnv<S32, M8>;
template class sndsrc_scnv<M8, S8>;
template class sndsrc_scnv<M16, S8>;
template class sndsrc_scnv<S16, S8>;
template class sndsrc_scnv<M32, S8>;
template class sndsrc_scnv<S32, S8>;
template class sndsrc_scnv<S16, M16>;
template class sndsrc_scnv<M32, M16>;
template class sndsrc_scnv<S32, M16>;
template class sndsrc_scnv<M16, S16>;
template class sndsrc_scnv<M32, S16>;
template class sndsrc_scnv<S32, S16>;
template class sndsrc_scnv<S32, M32>;
template class sndsrc_scnv<M32, S32>;
template class sndsrc_sLcnv<M8, M16>;
template class sndsrc_sLcnv<S8, M16>;
template class sndsrc_sLcnv<M8, S16>;
template class sndsrc_sLcnv<S8, S16>;
template class sndsrc_sLcnv<M8, M32>;
template class sndsrc_sLcnv<S8, M32>;
template class sndsrc_sLcnv<M16, M32>;
template class sndsrc_sLcnv<S16, M32>;
template class sndsrc_sLcnv<M8, S32>;
template class sndsrc_sLcnv<S8, S32>;
template class sndsrc_sLcnv<M16, S32>;
template class sndsrc_sLcnv<S16, S32>;

// ---- convertSample ----

namespace {

template <typename To, typename From> sndsrc* wrap(sndsrc* source) {
    sndsrc* c;
    if constexpr (To::bits < From::bits)
        c = new (std::nothrow) sndsrc_sLcnv<To, From>(source);
    else
        c = new (std::nothrow) sndsrc_scnv<To, From>(source);
    if (!c)
        delete source; // ownership was handed over; the caller gets null
    return c;
}

template <typename From> sndsrc* wrapTo(sndsrc* source, int toCode) {
    switch (toCode) {
    case 2:
        return wrap<M8, From>(source);
    case 3:
        return wrap<S8, From>(source);
    case 4:
        return wrap<M16, From>(source);
    case 5:
        return wrap<S16, From>(source);
    case 8:
        return wrap<M32, From>(source);
    default:
        return wrap<S32, From>(source);
    }
}

} // namespace

sndsrc* convertSample(sndsrc* source, sft target) {
    if (!source || source->Error())
        return source;
    const int from = source->fmt.code;
    if (from == target.code || !sft::isValidCode(from) || !sft::isValidCode(target.code))
        return source;
    switch (from) {
    case 2:
        return wrapTo<M8>(source, target.code);
    case 3:
        return wrapTo<S8>(source, target.code);
    case 4:
        return wrapTo<M16>(source, target.code);
    case 5:
        return wrapTo<S16>(source, target.code);
    case 8:
        return wrapTo<M32>(source, target.code);
    default:
        return wrapTo<S32>(source, target.code);
    }
}

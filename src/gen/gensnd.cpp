// Levels, peak measurement, the time unit and the assertion of the sound
// library. The decibel tables and the block-wise search below are integer
// approximations of 20*log10 that the meters and the silence detector rely on
// figure for figure; keep them exact.
#include "gen/gensnd.h"

#include "platform/base/assertbox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const std::int8_t levdb::lin_to_db[32] = {-127, -60, -54, -51, -48, -46, -45, -43, -42, -41, -40,
                                          -39,  -39, -38, -37, -37, -36, -36, -35, -35, -34, -34,
                                          -33,  -33, -33, -32, -32, -32, -31, -31, -31, -30};

// These are levels of power, roughly 10*log10(i) - 60, so doubling the index adds about 3 dB where
// lin_to_db adds about 6. Entry 16 is -48.
const std::int8_t levdb::sqr_to_db[32] = {-127, -60, -57, -55, -54, -53, -52, -52, -51, -51, -50,
                                          -50,  -49, -49, -49, -48, -48, -48, -48, -47, -47, -47,
                                          -47,  -47, -46, -46, -46, -46, -46, -46, -45, -45};

// Each step of k divides x by 4, which is 12 dB of amplitude, until it fits the 32 entries. The
// cap at 32767 keeps the index at 31 or below when k stops at 5. A peak of 131072 gives x = 1024,
// k = 3 and index 16, so -36 + 36 = 0 dB.
levdb levdb::fromPeak(std::int32_t peak) {
    std::int32_t x = std::min(std::max(peak, 0) >> 7, 32767);
    int k = 0;
    while (k < 5 && x >= (32 << (2 * k)))
        ++k;
    return levdb(lin_to_db[x >> (2 * k)] + 12 * k);
}

// Dividing a power by 4 is only 6 dB, hence 6 * k here. For p = 1024, k is 3 and the index 16,
// giving -48 + 18 = -30. The bound of 14 stops the search before 32 << 28, which would not fit 32
// bits; the largest p then still gives index 15.
levdb levdb::fromMeanSquare(std::uint32_t p) {
    int k = 0;
    while (k < 14 && p >= (std::uint32_t{32} << (2 * k)))
        ++k;
    return levdb(sqr_to_db[p >> (2 * k)] + 6 * k);
}

namespace {

// Samples are read through memcpy: a snd buffer carries no alignment promise.
template <typename T> T sampleAt(const snd* buf, std::size_t index) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(buf) + index * sizeof(T), sizeof(T));
    return v;
}

// Peak of every `stride`-th sample from `first`, as (largest, smallest) with
// both starting at `zero`.
template <typename T>
void extremes(const snd* buf, std::size_t count, std::size_t first, std::size_t stride, T zero,
              T& hi, T& lo) {
    // Starting at silence makes an empty range yield a peak of 0, and keeps hi from falling below
    // silence or lo from rising above it.
    hi = zero;
    lo = zero;
    for (std::size_t i = first; i < count; i += stride) {
        T v = sampleAt<T>(buf, i);
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
}

std::int32_t peak8(const snd* buf, std::size_t count, std::size_t first, std::size_t stride) {
    std::uint8_t hi, lo;
    extremes<std::uint8_t>(buf, count, first, stride, 128, hi, lo);
    // The subtractions are done in int, so they cannot wrap. The range is lopsided: a sample of 0
    // gives 128 * 2048 = 262144, while 255 gives 127 * 2048 = 260096.
    return std::max(hi - 128, 128 - lo) * 2048;
}

std::int32_t peak16(const snd* buf, std::size_t count, std::size_t first, std::size_t stride) {
    std::int16_t hi, lo;
    extremes<std::int16_t>(buf, count, first, stride, 0, hi, lo);
    // The sample is widened before it is negated, so -32768 becomes 32768 and the peak 524288.
    return std::max<std::int32_t>(hi, -std::int32_t{lo}) * 16;
}

// Largest and smallest of `count` contiguous 32-bit samples (both starting
// at 0). The limiter looks at every block a rate converter delivers this way,
// so it gets the vector instructions every x86-64 processor has (SSE2 has no
// 32-bit max or min: a compare and a select).
void extremes32(const snd* buf, std::size_t count, std::int32_t& hi, std::int32_t& lo) {
    std::size_t i = 0;
    hi = 0;
    lo = 0;
#if defined(__SSE2__)
    const auto* p = static_cast<const unsigned char*>(buf);
    __m128i vhi = _mm_setzero_si128();
    __m128i vlo = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * i));
        __m128i above = _mm_cmpgt_epi32(v, vhi);
        vhi = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, vhi));
        __m128i below = _mm_cmplt_epi32(v, vlo);
        vlo = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, vlo));
    }
    alignas(16) std::int32_t h[4], l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), vhi);
    _mm_store_si128(reinterpret_cast<__m128i*>(l), vlo);
    for (int k = 0; k < 4; ++k) {
        hi = std::max(hi, h[k]);
        lo = std::min(lo, l[k]);
    }
#endif
    for (; i < count; ++i) {
        std::int32_t v = sampleAt<std::int32_t>(buf, i);
        hi = std::max(hi, v);
        lo = std::min(lo, v);
    }
}

std::int32_t peak32(const snd* buf, std::size_t count, std::size_t first, std::size_t stride) {
    std::int32_t hi, lo;
    if (first == 0 && stride == 1)
        extremes32(buf, count, hi, lo);
    else
        extremes<std::int32_t>(buf, count, first, stride, 0, hi, lo);
    // -INT32_MIN does not fit: such a sample reads as the largest peak.
    std::int64_t m = std::max<std::int64_t>(hi, -std::int64_t{lo});
    return static_cast<std::int32_t>(std::min<std::int64_t>(m, INT32_MAX));
}

} // namespace

std::int32_t M8::getMax(const snd* buf, std::uint16_t frames) {
    return peak8(buf, frames, 0, 1);
}
// For stereo the helpers count samples, not frames, hence the doubling. A first index of 0 or 1
// with stride 2 then picks the left or right channel, and stride 1 takes both.
std::int32_t S8::getMax(const snd* buf, std::uint16_t frames) {
    return peak8(buf, 2u * frames, 0, 1);
}
std::int32_t S8::getMaxMono(const snd* buf, std::uint16_t frames) {
    return peak8(buf, 2u * frames, 0, 2);
}
std::int32_t S8::getMaxRight(const snd* buf, std::uint16_t frames) {
    return peak8(buf, 2u * frames, 1, 2);
}

std::int32_t M16::getMax(const snd* buf, std::uint16_t frames) {
    return peak16(buf, frames, 0, 1);
}
std::int32_t S16::getMax(const snd* buf, std::uint16_t frames) {
    return peak16(buf, 2u * frames, 0, 1);
}
std::int32_t S16::getMaxMono(const snd* buf, std::uint16_t frames) {
    return peak16(buf, 2u * frames, 0, 2);
}
std::int32_t S16::getMaxRight(const snd* buf, std::uint16_t frames) {
    return peak16(buf, 2u * frames, 1, 2);
}

std::int32_t M32::getMax(const snd* buf, std::uint16_t frames) {
    return peak32(buf, frames, 0, 1);
}
std::int32_t S32::getMax(const snd* buf, std::uint16_t frames) {
    return peak32(buf, 2u * frames, 0, 1);
}
std::int32_t S32::getMaxMono(const snd* buf, std::uint16_t frames) {
    return peak32(buf, 2u * frames, 0, 2);
}
std::int32_t S32::getMaxRight(const snd* buf, std::uint16_t frames) {
    return peak32(buf, 2u * frames, 1, 2);
}

levdb M16::getRMSDB(const snd* buf, std::uint16_t frames) {
    // Without this return the divisions by frames below would divide by zero.
    if (frames == 0)
        return levdb(-127);
    // Each square is split at bit 13 so that the sum keeps every bit; the
    // sums are 64-bit so that even 65535 full-scale frames cannot overflow.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        std::int32_t v = sampleAt<std::int16_t>(buf, i);
        // The largest square, that of -32768, is 2^30 and fits a signed 32-bit product.
        std::uint32_t sq = static_cast<std::uint32_t>(v * v);
        high += sq >> 13;
        low += sq & 8191;
    }
    // Whole multiples of 8192 gathered in the low parts are carried over, so s is the full sum
    // divided by 8192, rounded down once instead of per sample.
    std::uint64_t s = high + (low >> 13);
    // Multiplying by 512 after the division by 8192 leaves the mean divided by 16. The remainder
    // is scaled separately so that its fraction survives. Two samples of 1000 give s = 244 and p =
    // 122 * 512 = 62464, which reads as -12 dB.
    std::uint32_t p =
        static_cast<std::uint32_t>((s / frames) * 512 + ((s % frames) * 512) / frames);
    return levdb::fromMeanSquare(p);
}

levdbstereo sft::getMaxDB(const snd* buf, std::uint16_t frames) const {
    auto mono = [](std::int32_t peak) {
        return levdbstereo{levdb::fromPeak(peak), levdb::fromPeak(peak)};
    };
    auto stereoPair = [](std::int32_t l, std::int32_t r) {
        return levdbstereo{levdb::fromPeak(l), levdb::fromPeak(r)};
    };
    switch (code) {
    case 2:
        return mono(M8::getMax(buf, frames));
    case 3:
        return stereoPair(S8::getMaxMono(buf, frames), S8::getMaxRight(buf, frames));
    case 4:
        return mono(M16::getMax(buf, frames));
    case 5:
        return stereoPair(S16::getMaxMono(buf, frames), S16::getMaxRight(buf, frames));
    case 8:
        return mono(M32::getMax(buf, frames));
    case 9:
        return stereoPair(S32::getMaxMono(buf, frames), S32::getMaxRight(buf, frames));
    default:
        break;
    }
    // The number reported is that of this very line, so it shifts when lines are added above.
    assertfail("gen/gensnd", __LINE__);
    if (code > 5)
        return stereoPair(S32::getMaxMono(buf, frames), S32::getMaxRight(buf, frames));
    return stereoPair(S8::getMaxMono(buf, frames), S8::getMaxRight(buf, frames));
}

// At 8000 Hz, 12000 frames are one whole second and 4000 over: 16384 + 8192 = 24576. Fractions are
// cut towards zero, so a single frame at 44100 Hz becomes 0 and is lost on the way back.
sndtime framesToSndTime(std::int32_t frames, std::int32_t rateHz) {
    if (rateHz <= 0)
        return 0;
    std::int64_t p = frames;
    std::int64_t r = rateHz;
    return static_cast<sndtime>((p / r) * 16384 + ((p % r) * 16384) / r);
}

// The shift rounds down and the mask gives a remainder of 0 or more, so negative times work too
// and round down: -1 at 8000 Hz is -8000 + 7999 = -1 frame.
std::int32_t sndTimeToFrames(sndtime t, std::int32_t rateHz) {
    std::int64_t r = rateHz;
    return static_cast<std::int32_t>(r * (t >> 14) + ((r * (t & 16383)) >> 14));
}

// On abort, std::exit runs static destructors but does not unwind the stack, so streams held by
// callers' local variables are not destroyed.
void assertfail(const char* sourceName, int line) {
    if (platform::showAssertBox(sourceName ? sourceName : "", line) ==
        platform::assertanswer::abort)
        std::exit(1);
}

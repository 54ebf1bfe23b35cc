// The rate converter's inner loops, one per instruction set, chosen at run
// time so that the build stays portable.
//
// Why the narrow loop is exact: each 16-bit multiply-add forms the sum of two
// products of a sample (at most 32768 in magnitude) and a coefficient (at most
// 32767), which fits in 32 bits; the lanes are then added modulo 2^32. The
// converter only chooses this loop for a block when the true sum of every
// window is known to stay within the 32-bit range, so the sum modulo 2^32 is
// the sum itself.
//
// The loop state lives in locals: kept in the converter object it would be
// reloaded from memory on every frame.
#include "gen/ratekernel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KEPORA_X86 1
#include <immintrin.h>
#else
#define KEPORA_X86 0
#endif

namespace ratekernel {

namespace {

inline void store32(unsigned char* p, std::int32_t v) {
    std::memcpy(p, &v, sizeof v);
}

inline std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

inline std::int32_t scaleNarrow(std::uint32_t acc, scaling sc) {
    return static_cast<std::int32_t>(acc + static_cast<std::uint32_t>(sc.round)) >> sc.shift;
}

inline std::int32_t scaleWide(std::int64_t sum, scaling sc) {
    if (sc.shift >= 0)
        return saturate((sum + sc.round) >> sc.shift);
    return saturate(sum * (std::int64_t{1} << -sc.shift));
}

// The frame loop shared by every variant. DOT(in, ph) is the output frame for
// the window at `in` with phase `ph`. A macro and not a template, so that the
// loop is compiled with the instruction set of the function it stands in.
#define RATE_LOOP(DOT)                                                                             \
    std::int32_t in = c.inIndex;                                                                   \
    std::uint32_t ph = c.phase;                                                                    \
    const std::uint32_t phases = r.st.phases;                                                      \
    const std::uint32_t whole = r.st.whole;                                                        \
    const std::uint32_t rest = r.st.rest;                                                          \
    unsigned char* out = r.out;                                                                    \
    const unsigned stride = r.strideBytes;                                                         \
    unsigned k = 0;                                                                                \
    for (; k < frames && in < blockFrames; ++k) {                                                  \
        store32(out, DOT(in, ph));                                                                 \
        out += stride;                                                                             \
        ph += rest;                                                                                \
        const bool wrap = ph >= phases;                                                            \
        ph = wrap ? ph - phases : ph;                                                              \
        in += static_cast<std::int32_t>(whole) + (wrap ? 1 : 0);                                   \
    }                                                                                              \
    c.inIndex = in;                                                                                \
    c.phase = ph;                                                                                  \
    return k;

// ---- generic C++ ----

inline std::int32_t dotNarrowGeneric(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    std::uint32_t acc = 0;
    for (int j = 0; j < rowTaps; ++j)
        acc += static_cast<std::uint32_t>(std::int32_t{x[j]} * h[j]);
    return scaleNarrow(acc, sc);
}

inline std::int32_t dotWideGeneric(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    std::int64_t acc = 0;
    for (int j = 0; j < rowTaps; ++j)
        acc += std::int32_t{x[j]} * h[j];
    return scaleWide(acc, sc);
}

inline std::int32_t dotExact(const std::int32_t* x, const std::int32_t* h, scaling sc) {
    std::int64_t acc = 0;
    for (int j = 0; j < rowTaps; ++j)
        acc += std::int64_t{x[j]} * h[j];
    return scaleWide(acc, sc);
}

unsigned narrowGeneric(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotNarrowGeneric(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

unsigned wideGeneric(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotWideGeneric(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

#if KEPORA_X86

// ---- SSE2 (every x86-64 processor) ----

inline std::int32_t hsum128(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
    return _mm_cvtsi128_si32(v);
}

inline std::int32_t dotNarrowSse2(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < rowTaps; j += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(h + j));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b));
    }
    return scaleNarrow(static_cast<std::uint32_t>(hsum128(acc)), sc);
}

unsigned narrowSse2(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotNarrowSse2(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

// ---- AVX2 ----

__attribute__((target("avx2"))) inline __m256i madd4(const std::int16_t* x, const std::int16_t* h,
                                                     int j) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(h + j));
    return _mm256_madd_epi16(a, b);
}

__attribute__((target("avx2"))) inline std::int32_t
dotNarrowAvx2(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    __m256i s = _mm256_add_epi32(_mm256_add_epi32(madd4(x, h, 0), madd4(x, h, 16)),
                                 _mm256_add_epi32(madd4(x, h, 32), madd4(x, h, 48)));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    return scaleNarrow(static_cast<std::uint32_t>(_mm_cvtsi128_si32(t)), sc);
}

__attribute__((target("avx2"))) inline __m256i widen64(__m256i p) {
    return _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(p)),
                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(p, 1)));
}

__attribute__((target("avx2"))) inline std::int32_t dotWideAvx2(const std::int16_t* x,
                                                                const std::int16_t* h, scaling sc) {
    __m256i s =
        _mm256_add_epi64(_mm256_add_epi64(widen64(madd4(x, h, 0)), widen64(madd4(x, h, 16))),
                         _mm256_add_epi64(widen64(madd4(x, h, 32)), widen64(madd4(x, h, 48))));
    __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
    return scaleWide(_mm_cvtsi128_si64(t), sc);
}

// Each 32-bit lane adds 8 products (taps 2k and 2k + 1 of every 16), which
// the caller has checked cannot overflow; only the final sum across the
// lanes needs 64 bits.
__attribute__((target("avx2"))) inline std::int32_t
dotLanesAvx2(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    __m256i s = _mm256_add_epi32(_mm256_add_epi32(madd4(x, h, 0), madd4(x, h, 16)),
                                 _mm256_add_epi32(madd4(x, h, 32), madd4(x, h, 48)));
    __m256i w = widen64(s);
    __m128i t = _mm_add_epi64(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
    return scaleWide(_mm_cvtsi128_si64(t), sc);
}

__attribute__((target("avx2"))) unsigned lanesAvx2(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotLanesAvx2(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

// The 8-lane sum of the products of one window and one row.
__attribute__((target("avx2"))) inline __m256i lanes8(const std::int16_t* x,
                                                      const std::int16_t* h) {
    return _mm256_add_epi32(_mm256_add_epi32(madd4(x, h, 0), madd4(x, h, 16)),
                            _mm256_add_epi32(madd4(x, h, 32), madd4(x, h, 48)));
}

// The same with the row held in registers (one phase: L = 1).
__attribute__((target("avx2"))) inline __m256i maddRow(const std::int16_t* x, __m256i h) {
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)), h);
}

__attribute__((target("avx2"))) inline __m256i lanes8(const std::int16_t* x, const __m256i* h) {
    return _mm256_add_epi32(_mm256_add_epi32(maddRow(x, h[0]), maddRow(x + 16, h[1])),
                            _mm256_add_epi32(maddRow(x + 32, h[2]), maddRow(x + 48, h[3])));
}

// The lane sums of window `i` at phase `p`.
template <bool OneRow>
__attribute__((target("avx2"))) inline __m256i
windowSum(const std::int16_t* x, const std::int16_t* rows, const __m256i* row, std::int32_t i,
          std::uint32_t p) {
    if constexpr (OneRow)
        return lanes8(x + i, row);
    else
        return lanes8(x + i, rows + p * rowTaps);
}

// Four output frames at a time: their lane sums are reduced together, which
// takes fewer instructions than four reductions of one. With a single phase
// (`OneRow`) the row stays in registers.
template <bool OneRow>
__attribute__((target("avx2"))) unsigned narrowAvx2(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
    std::int32_t in = c.inIndex;
    std::uint32_t ph = c.phase;
    const std::uint32_t phases = r.st.phases;
    const std::int32_t whole = static_cast<std::int32_t>(r.st.whole);
    const std::uint32_t rest = r.st.rest;
    unsigned char* out = r.out;
    const unsigned stride = r.strideBytes;
    const __m128i round = _mm_set1_epi32(sc.round);
    const __m128i count = _mm_cvtsi32_si128(sc.shift);
    __m256i row[4];
    for (int j = 0; j < 4; ++j)
        row[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 16 * j));
    // A conditional move, not a multiply, keeps the phase's chain from
    // frame to frame short.
    auto advance = [&](std::int32_t& i, std::uint32_t& p) {
        p += rest;
        const bool wrap = p >= phases;
        p = wrap ? p - phases : p;
        i += whole + (wrap ? 1 : 0);
    };
    unsigned k = 0;
    while (k + 4 <= frames) {
        std::int32_t i1 = in, i2, i3, after;
        std::uint32_t p1 = ph, p2, p3, pafter;
        advance(i1, p1);
        i2 = i1;
        p2 = p1;
        advance(i2, p2);
        i3 = i2;
        p3 = p2;
        advance(i3, p3);
        if (i3 >= blockFrames)
            break;
        after = i3;
        pafter = p3;
        advance(after, pafter);
        __m256i s0 = windowSum<OneRow>(x, rows, row, in, ph);
        __m256i s1 = windowSum<OneRow>(x, rows, row, i1, p1);
        __m256i s2 = windowSum<OneRow>(x, rows, row, i2, p2);
        __m256i s3 = windowSum<OneRow>(x, rows, row, i3, p3);
        __m256i u = _mm256_hadd_epi32(_mm256_hadd_epi32(s0, s1), _mm256_hadd_epi32(s2, s3));
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(u), _mm256_extracti128_si256(u, 1));
        v = _mm_sra_epi32(_mm_add_epi32(v, round), count);
        if (stride == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        } else {
            store32(out, _mm_cvtsi128_si32(v));
            store32(out + stride, _mm_extract_epi32(v, 1));
            store32(out + 2 * stride, _mm_extract_epi32(v, 2));
            store32(out + 3 * stride, _mm_extract_epi32(v, 3));
        }
        out += 4 * stride;
        k += 4;
        in = after;
        ph = pafter;
    }
    for (; k < frames && in < blockFrames; ++k) {
        store32(out, dotNarrowAvx2(x + in, rows + ph * rowTaps, sc));
        out += stride;
        advance(in, ph);
    }
    c.inIndex = in;
    c.phase = ph;
    return k;
}

__attribute__((target("avx2"))) unsigned wideAvx2(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotWideAvx2(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

// ---- AVX2 block operations ----

__attribute__((target("avx2"))) void extremesAvx2(const std::int32_t* v, unsigned count,
                                                  std::int32_t& hi, std::int32_t& lo) {
    __m256i mx = _mm256_setzero_si256();
    __m256i mn = _mm256_setzero_si256();
    unsigned i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        mx = _mm256_max_epi32(mx, x);
        mn = _mm256_min_epi32(mn, x);
    }
    alignas(32) std::int32_t a[8];
    alignas(32) std::int32_t b[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(a), mx);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b), mn);
    std::int32_t h = 0;
    std::int32_t l = 0;
    for (int k = 0; k < 8; ++k) {
        h = std::max(h, a[k]);
        l = std::min(l, b[k]);
    }
    for (; i < count; ++i) {
        h = std::max(h, v[i]);
        l = std::min(l, v[i]);
    }
    hi = h;
    lo = l;
}

// 8 values rounded and shifted.
__attribute__((target("avx2"))) inline __m256i roundShift(const std::int32_t* v, __m256i half,
                                                          __m128i count) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    return _mm256_sra_epi32(_mm256_add_epi32(x, half), count);
}

// Two vectors of 8 values that fit in 16 bits, packed in order.
__attribute__((target("avx2"))) inline void store16(std::int16_t* d, __m256i a, __m256i b) {
    __m256i p = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), p);
}

__attribute__((target("avx2"))) unsigned narrowBlockAvx2(const std::int32_t* v, unsigned frames,
                                                         int channels, int shift,
                                                         std::int16_t* left, std::int16_t* right) {
    const __m256i half = _mm256_set1_epi32((1 << shift) >> 1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    unsigned f = 0;
    if (channels == 1) {
        for (; f + 16 <= frames; f += 16)
            store16(left + f, roundShift(v + f, half, count), roundShift(v + f + 8, half, count));
        return f;
    }
    // Four stereo frames per vector: gather the left values in the low half
    // and the right ones in the high half, then pair the halves of two vectors.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    for (; f + 16 <= frames; f += 16) {
        const std::int32_t* p = v + 2 * f;
        __m256i a = _mm256_permutevar8x32_epi32(roundShift(p, half, count), split);
        __m256i b = _mm256_permutevar8x32_epi32(roundShift(p + 8, half, count), split);
        __m256i c = _mm256_permutevar8x32_epi32(roundShift(p + 16, half, count), split);
        __m256i d = _mm256_permutevar8x32_epi32(roundShift(p + 24, half, count), split);
        store16(left + f, _mm256_permute2x128_si256(a, b, 0x20),
                _mm256_permute2x128_si256(c, d, 0x20));
        store16(right + f, _mm256_permute2x128_si256(a, b, 0x31),
                _mm256_permute2x128_si256(c, d, 0x31));
    }
    return f;
}

#endif

void extremesGeneric(const std::int32_t* v, unsigned count, std::int32_t& hi, std::int32_t& lo) {
    std::int32_t h = 0;
    std::int32_t l = 0;
    for (unsigned i = 0; i < count; ++i) {
        h = std::max(h, v[i]);
        l = std::min(l, v[i]);
    }
    hi = h;
    lo = l;
}

void narrowBlockGeneric(const std::int32_t* v, unsigned first, unsigned frames, int channels,
                        int shift, std::int16_t* left, std::int16_t* right) {
    const std::int32_t half = (1 << shift) >> 1;
    for (unsigned f = first; f < frames; ++f) {
        left[f] = static_cast<std::int16_t>((v[f * channels] + half) >> shift);
        if (channels == 2)
            right[f] = static_cast<std::int16_t>((v[2 * f + 1] + half) >> shift);
    }
}

isa detect() {
#if KEPORA_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return isa::avx2;
    return isa::sse2;
#else
    return isa::generic;
#endif
}

std::atomic<isa>& chosen() {
    static std::atomic<isa> which{detect()};
    return which;
}

} // namespace

unsigned runNarrow(const run& r, cursor& c, unsigned frames) {
    switch (chosen().load(std::memory_order_relaxed)) {
#if KEPORA_X86
    case isa::avx2:
        return r.st.phases == 1 ? narrowAvx2<true>(r, c, frames) : narrowAvx2<false>(r, c, frames);
    case isa::sse2:
        return narrowSse2(r, c, frames);
#else
    case isa::avx2:
    case isa::sse2:
#endif
    case isa::generic:
        break;
    }
    return narrowGeneric(r, c, frames);
}

unsigned runWide(const run& r, cursor& c, unsigned frames) {
#if KEPORA_X86
    if (chosen().load(std::memory_order_relaxed) == isa::avx2)
        return r.lanesFit ? lanesAvx2(r, c, frames) : wideAvx2(r, c, frames);
#endif
    return wideGeneric(r, c, frames);
}

std::int64_t laneBound(const std::int16_t* rows, unsigned phases) {
    std::int64_t worst = 0;
    for (unsigned i = 0; i < phases; ++i) {
        const std::int16_t* h = rows + i * rowTaps;
        for (int k = 0; k < 8; ++k) {
            std::int64_t sum = 0;
            for (int m = 0; m < rowTaps; m += 16)
                sum += std::abs(int{h[m + 2 * k]}) + std::abs(int{h[m + 2 * k + 1]});
            worst = std::max(worst, sum);
        }
    }
    return worst;
}

unsigned runExact(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int32_t*>(r.x);
    const auto* rows = static_cast<const std::int32_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotExact(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

void extremes(const std::int32_t* values, unsigned count, std::int32_t& hi, std::int32_t& lo) {
#if KEPORA_X86
    if (chosen().load(std::memory_order_relaxed) == isa::avx2) {
        extremesAvx2(values, count, hi, lo);
        return;
    }
#endif
    extremesGeneric(values, count, hi, lo);
}

void narrowBlock(const std::int32_t* values, unsigned frames, int channels, int shift,
                 std::int16_t* left, std::int16_t* right) {
    unsigned done = 0;
#if KEPORA_X86
    if (chosen().load(std::memory_order_relaxed) == isa::avx2)
        done = narrowBlockAvx2(values, frames, channels, shift, left, right);
#endif
    narrowBlockGeneric(values, done, frames, channels, shift, left, right);
}

isa current() {
    return chosen().load(std::memory_order_relaxed);
}

bool supported(isa which) {
    switch (which) {
    case isa::generic:
        return true;
    case isa::sse2:
        return KEPORA_X86 != 0;
    case isa::avx2:
        return detect() == isa::avx2;
    }
    return false;
}

void force(isa which) {
    if (supported(which))
        chosen().store(which, std::memory_order_relaxed);
}

} // namespace ratekernel

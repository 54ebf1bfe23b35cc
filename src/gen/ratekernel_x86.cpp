// The x86 variants of the rate converter's inner loops and block operations:
// SSE2 (every x86-64 processor) and AVX2 (compiled with the target
// attribute, called only when the processor has it, so the build stays
// portable). Each gives exactly the result of the generic code in
// ratekernel.cpp.
//
// Four output frames at a time where it pays: their lane sums are reduced
// together, which takes fewer instructions than four reductions of one. The
// phase steps by a conditional move, not a multiply, so that its chain from
// frame to frame stays short.
#include "gen/ratekernel_impl.h"

#if KEPORA_X86

#include <immintrin.h>

namespace ratekernel::detail {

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

// Four 32-bit lanes as two pairs of 64-bit values, added.
inline __m128i widenAdd64(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_add_epi64(_mm_unpacklo_epi32(v, sign), _mm_unpackhi_epi32(v, sign));
}

// The even and the odd vectors of 8 taps are added in two 32-bit
// accumulators, whose lanes hold the same taps as the AVX2 lanes (so the
// same laneBound check applies); only the final sum is formed in 64 bits.
inline std::int32_t dotLanesSse2(const std::int16_t* x, const std::int16_t* h, scaling sc) {
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
    for (int j = 0; j < rowTaps; j += 16) {
        even = _mm_add_epi32(
            even, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j)),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(h + j))));
        odd = _mm_add_epi32(
            odd, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j + 8)),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(h + j + 8))));
    }
    __m128i t = _mm_add_epi64(widenAdd64(even), widenAdd64(odd));
    t = _mm_add_epi64(t, _mm_unpackhi_epi64(t, t));
    return scaleWide(_mm_cvtsi128_si64(t), sc);
}

unsigned lanesSse2(const run& r, cursor& c, unsigned frames) {
    const auto* x = static_cast<const std::int16_t*>(r.x);
    const auto* rows = static_cast<const std::int16_t*>(r.rows);
    const scaling sc = r.sc;
#define DOT(i, p) dotLanesSse2(x + (i), rows + (p)*rowTaps, sc)
    RATE_LOOP(DOT)
#undef DOT
}

void extremesSse2(const std::int32_t* v, unsigned count, std::int32_t& hi, std::int32_t& lo) {
    __m128i mx = _mm_setzero_si128();
    __m128i mn = _mm_setzero_si128();
    unsigned i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        __m128i gt = _mm_cmpgt_epi32(x, mx);
        mx = _mm_or_si128(_mm_and_si128(gt, x), _mm_andnot_si128(gt, mx));
        __m128i lt = _mm_cmplt_epi32(x, mn);
        mn = _mm_or_si128(_mm_and_si128(lt, x), _mm_andnot_si128(lt, mn));
    }
    alignas(16) std::int32_t a[4];
    alignas(16) std::int32_t b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), mx);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), mn);
    std::int32_t h = 0;
    std::int32_t l = 0;
    for (int k = 0; k < 4; ++k) {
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

unsigned narrowBlockSse2(const std::int32_t* v, unsigned frames, int channels, int shift,
                         std::int16_t* left, std::int16_t* right) {
    const __m128i half = _mm_set1_epi32((1 << shift) >> 1);
    const __m128i count = _mm_cvtsi32_si128(shift);
    auto load = [&](const std::int32_t* p) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_sra_epi32(_mm_add_epi32(x, half), count);
    };
    unsigned f = 0;
    if (channels == 1) {
        for (; f + 8 <= frames; f += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + f),
                             _mm_packs_epi32(load(v + f), load(v + f + 4)));
        return f;
    }
    for (; f + 8 <= frames; f += 8) {
        const std::int32_t* p = v + 2 * f;
        // [L R L R] -> [L L R R], then the halves of two vectors paired.
        __m128i a = _mm_shuffle_epi32(load(p), 0xD8);
        __m128i b = _mm_shuffle_epi32(load(p + 4), 0xD8);
        __m128i c2 = _mm_shuffle_epi32(load(p + 8), 0xD8);
        __m128i d = _mm_shuffle_epi32(load(p + 12), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + f),
                         _mm_packs_epi32(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(c2, d)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + f),
                         _mm_packs_epi32(_mm_unpackhi_epi64(a, b), _mm_unpackhi_epi64(c2, d)));
    }
    return f;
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

unsigned narrowAvx2Rows(const run& r, cursor& c, unsigned frames) {
    return narrowAvx2<false>(r, c, frames);
}
unsigned narrowAvx2OneRow(const run& r, cursor& c, unsigned frames) {
    return narrowAvx2<true>(r, c, frames);
}

} // namespace ratekernel::detail

#endif

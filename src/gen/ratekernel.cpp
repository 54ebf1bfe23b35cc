// The rate converter's inner loops: the generic variant and the choice,
// once per process, of the widest variant the processor runs.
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

#include "gen/ratekernel_impl.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace ratekernel {

using namespace detail;

namespace {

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
        return r.st.phases == 1 ? narrowAvx2OneRow(r, c, frames) : narrowAvx2Rows(r, c, frames);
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
    if (chosen().load(std::memory_order_relaxed) == isa::sse2 && r.lanesFit)
        return lanesSse2(r, c, frames);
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
    if (chosen().load(std::memory_order_relaxed) == isa::sse2) {
        extremesSse2(values, count, hi, lo);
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
    else if (chosen().load(std::memory_order_relaxed) == isa::sse2)
        done = narrowBlockSse2(values, frames, channels, shift, left, right);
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

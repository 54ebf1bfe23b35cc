// What the variants of the rate converter's inner loops share: the output
// scaling, the frame loop, and the declarations of the x86 variants (defined
// in ratekernel_x86.cpp). Internal to ratekernel*.cpp.
#pragma once

#include "gen/ratekernel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define KEPORA_X86 1
#else
#define KEPORA_X86 0
#endif

namespace ratekernel::detail {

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

#if KEPORA_X86
// SSE2, which every x86-64 processor has.
unsigned narrowSse2(const run& r, cursor& c, unsigned frames);
unsigned lanesSse2(const run& r, cursor& c, unsigned frames);
void extremesSse2(const std::int32_t* v, unsigned count, std::int32_t& hi, std::int32_t& lo);
// Both return the frames done, a multiple of 16; the caller does the rest.
unsigned narrowBlockSse2(const std::int32_t* v, unsigned frames, int channels, int shift,
                         std::int16_t* left, std::int16_t* right);
// AVX2, only called when the processor has it.
unsigned narrowAvx2Rows(const run& r, cursor& c, unsigned frames);
unsigned narrowAvx2OneRow(const run& r, cursor& c, unsigned frames);
unsigned lanesAvx2(const run& r, cursor& c, unsigned frames);
unsigned wideAvx2(const run& r, cursor& c, unsigned frames);
void extremesAvx2(const std::int32_t* v, unsigned count, std::int32_t& hi, std::int32_t& lo);
unsigned narrowBlockAvx2(const std::int32_t* v, unsigned frames, int channels, int shift,
                         std::int16_t* left, std::int16_t* right);
#endif

} // namespace ratekernel::detail

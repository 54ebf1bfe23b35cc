// The rate converter: ratio search, filter design, the input block with its
// normalisation, seeking and the length rule. The per-frame work is in
// ratekernel.cpp.
//
// Each block is normalised once, and at that point the converter decides how
// its windows are summed:
// - narrow: the normalised values fit in 16 bits and the largest possible
//   sum (the largest row's sum of |coefficients| times the block's peak, plus
//   the rounding term) fits in 32 bits: 16-bit multiply-add, 32-bit sums;
// - wide: the values fit in 16 bits but a sum could pass the 32-bit range:
//   16-bit multiply-add, 64-bit sums;
// - exact: a value rounds to +32768 (inputs that are not 16-bit derived) or
//   the block needs a shift above 15 (inputs beyond the 20-bit scale): 32-bit
//   values, 64-bit sums.
// All three agree with the 32-bit definition wherever that definition does
// not overflow.
#include "gen/rateconv.h"

#include "gen/conv.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

namespace {

using ratekernel::blockFrames;
using ratekernel::histFrames;
using ratekernel::historyFrames;
using ratekernel::rowTaps;

constexpr int centreTap = 31;
constexpr int taps = 63;
constexpr unsigned maxPhases = 199;
// An exact ratio is taken in place of the search's fraction when that is
// off by more than this (relative), and the exact one has at most
// maxExactPhases phases.
constexpr double maxRatioError = 500e-6;
constexpr unsigned maxExactPhases = 640;

// The modified Bessel function of the first kind, order 0, by its series to
// the seventh term.
double besselI0(double x) {
    const double y = x * x / 4;
    double term = 1;
    double sum = 1;
    for (int k = 1; k <= 6; ++k) {
        term *= y / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int32_t clampTo32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// The smallest cut-off (of the input Nyquist frequency) whose sinc has its
// first zeros within the 31 taps either side of the centre.
constexpr double minUsableCutoff = 1.0 / 31;

} // namespace

rateratio chooseRateRatio(std::int32_t inputRate, std::int32_t targetRate) {
    if (inputRate <= 0 || targetRate <= 0)
        return {0, 0};
    const double b = static_cast<double>(inputRate) / targetRate;
    // More than one 4096-frame block per output frame is beyond the block
    // arithmetic.
    if (b > blockFrames)
        return {0, 0};
    double best = b;
    unsigned phases = 1;
    for (unsigned i = 1; i <= maxPhases; ++i) {
        const double m = std::trunc(b * i + 0.5);
        const double c = std::fabs(b - m / i);
        if (c < best) {
            phases = i;
            if (c < 0.001)
                break;
            best = c;
        }
    }
    double m = std::trunc(b * phases + 0.5);
    if (m >= 1 && std::fabs(m / phases - b) > maxRatioError * b) {
        const std::int32_t g = std::gcd(inputRate, targetRate);
        const unsigned exactPhases = static_cast<unsigned>(targetRate / g);
        const unsigned exactStep = static_cast<unsigned>(inputRate / g);
        if (exactPhases <= maxExactPhases && exactStep + exactPhases <= 65535) {
            phases = exactPhases;
            m = exactStep;
        }
    }
    // M = 0 would never move the input; the phase (below L) plus M must fit in
    // 16 bits.
    if (m < 1 || m > 65535.0 - std::max(phases, maxPhases))
        return {0, 0};
    return {static_cast<std::uint16_t>(phases), static_cast<std::uint16_t>(m)};
}

std::int32_t rateCoefficient(unsigned i, unsigned j, unsigned phases, double fc, double beta) {
    if (i == 0 && j == static_cast<unsigned>(centreTap))
        return static_cast<std::int32_t>(std::trunc(fc * 32768 + 0.5));
    const double c = static_cast<double>(j) - centreTap - static_cast<double>(i) / phases;
    const double a = M_PI * fc * c;
    const double v = fc * 32768 / besselI0(beta) * std::sin(a) / a *
                     besselI0(beta * std::sqrt(1 - c * c / 1024));
    return static_cast<std::int32_t>(std::round(v));
}

// ---- cnvSrcSampleSlowBase ----

cnvSrcSampleSlowBase::cnvSrcSampleSlowBase(sndsrc* source, std::int32_t targetRate, rateratio ratio,
                                           int channels)
    : src(source), phases(ratio.phases), step(ratio.step), chans(channels) {
    fmt = channels == 2 ? S32::format : M32::format;
    rate = targetRate;
    len = lengthFor(src->len);
    // Both row sets in one block, each 64-byte aligned (a row is 128 or 256
    // bytes, so the 16-bit rows after the 32-bit ones stay aligned).
    const std::size_t values = std::size_t{phases} * rowTaps;
    rowMemory.reset(new (std::nothrow) unsigned char[values * 6 + 64]);
    if (!rowMemory)
        return;
    const auto base =
        (reinterpret_cast<std::uintptr_t>(rowMemory.get()) + 63) & ~std::uintptr_t{63};
    rows32 = reinterpret_cast<std::int32_t*>(base);
    rows16 = reinterpret_cast<std::int16_t*>(base + values * 4);
    design(src->rate, targetRate);
    // Input frame 0 sits under the centre tap of the first window. The first
    // 4129 frames are read as 33 and 4096, so that no read asks for more than
    // 4096 frames.
    std::fill(hist, hist + centreTap * chans, 0);
    readInto(centreTap, historyFrames - centreTap);
    readInto(historyFrames, blockFrames);
    normalise();
}

cnvSrcSampleSlowBase::~cnvSrcSampleSlowBase() = default;

void cnvSrcSampleSlowBase::design(std::int32_t inputRate, std::int32_t targetRate) {
    double fc;
    double beta;
    if (inputRate < targetRate) {
        fc = 0.975;
        beta = 2.12;
    } else {
        const double ratio = static_cast<double>(targetRate) / inputRate;
        fc = ratio - 0.046875;
        // The fixed transition allowance takes the cut-off towards zero from
        // about 12.6:1 on (below 0.0323 the sinc's main lobe, 1 / fc input
        // frames wide on each side, no longer fits the 31 taps on either side
        // of the centre and the filter loses its gain: -1 dB at that point,
        // -19 dB at 20:1) and, past 21.3:1, to zero and below (an inverted,
        // meaningless filter). There the smallest cut-off whose main lobe
        // fits is used, never above the target's band.
        if (fc < minUsableCutoff)
            fc = std::min(minUsableCutoff, ratio);
        beta = 4.538;
    }
    maxAbsRowSum = 0;
    for (unsigned i = 0; i < phases; ++i) {
        std::int64_t absSum = 0;
        for (unsigned j = 0; j < static_cast<unsigned>(rowTaps); ++j) {
            std::int32_t h =
                j < static_cast<unsigned>(taps) ? rateCoefficient(i, j, phases, fc, beta) : 0;
            rows32[i * rowTaps + j] = h;
            rows16[i * rowTaps + j] = static_cast<std::int16_t>(h);
            absSum += h < 0 ? -h : h;
        }
        maxAbsRowSum = std::max(maxAbsRowSum, absSum);
    }
    laneAbsSum = ratekernel::laneBound(rows16, phases);
}

void cnvSrcSampleSlowBase::readInto(int firstFrame, int frames) {
    src->read(hist + firstFrame * chans, static_cast<std::uint16_t>(frames));
}

void cnvSrcSampleSlowBase::normalise() {
    const unsigned n = static_cast<unsigned>(histFrames * chans);
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    ratekernel::extremes(hist, n, hi, lo);
    const std::int64_t mag = std::max<std::int64_t>(hi, -std::int64_t{lo});
    int s = 0;
    while ((mag >> s) > 32767)
        ++s;
    normShift = static_cast<std::uint8_t>(s);
    outShift = static_cast<std::uint8_t>(s <= 15 ? 15 - s : 0);
    outRound = s <= 15 ? (std::int32_t{1} << outShift) >> 1 : 0;

    const std::int64_t half = (std::int64_t{1} << s) >> 1;
    const std::int64_t nhi = (hi + half) >> s;
    const std::int64_t nlo = (lo + half) >> s;
    const std::int64_t peak = std::max(nhi, -nlo);
    blockPeak = peak;
    if (s > 15 || nhi > 32767)
        kind = blockkind::exact;
    else if (maxAbsRowSum * peak + outRound <= INT32_MAX)
        kind = blockkind::narrow;
    else
        kind = blockkind::wide;

    if (kind == blockkind::exact) {
        for (int c = 0; c < chans; ++c)
            for (int f = 0; f < histFrames; ++f)
                norm32[c][f] = static_cast<std::int32_t>((hist[f * chans + c] + half) >> s);
        return;
    }
    // Below a shift of 16 every value is under 2^30 in magnitude, so the
    // rounding cannot overflow 32 bits.
    ratekernel::narrowBlock(hist, histFrames, chans, s, norm16[0], norm16[1]);
}

std::int32_t cnvSrcSampleSlowBase::normalisedAt(int frame, int channel) const {
    return kind == blockkind::exact ? norm32[channel][frame] : norm16[channel][frame];
}

void cnvSrcSampleSlowBase::refill() {
    // The last 64 frames become the history of the next block, shifted back
    // to the input's scale; the bits dropped at normalisation stay lost.
    const int oldShift = normShift;
    for (int f = 0; f < historyFrames; ++f)
        for (int c = 0; c < chans; ++c)
            hist[f * chans + c] = clampTo32(std::int64_t{normalisedAt(blockFrames + f, c)} *
                                            (std::int64_t{1} << oldShift));
    readInto(historyFrames, blockFrames);
    normalise();
    inIndex = static_cast<std::int16_t>(inIndex - blockFrames);
}

void cnvSrcSampleSlowBase::produce(snd* buf, std::uint16_t frames) {
    auto* out = static_cast<unsigned char*>(buf);
    const unsigned stride = 4u * static_cast<unsigned>(chans);
    const ratekernel::stepping st{phases, static_cast<std::uint32_t>(step / phases),
                                  static_cast<std::uint32_t>(step % phases)};
    unsigned done = 0;
    while (done < frames) {
        while (inIndex >= blockFrames)
            refill();
        const ratekernel::scaling sc{outRound, 15 - normShift};
        ratekernel::cursor next{};
        unsigned made = 0;
        for (int c = 0; c < chans; ++c) {
            ratekernel::cursor cur{inIndex, phase};
            ratekernel::run r{};
            r.st = st;
            r.sc = sc;
            r.out = out + std::size_t{done} * stride + 4u * static_cast<unsigned>(c);
            r.strideBytes = stride;
            r.lanesFit = laneAbsSum * blockPeak <= INT32_MAX;
            switch (kind) {
            case blockkind::narrow:
                r.x = norm16[c];
                r.rows = rows16;
                made = ratekernel::runNarrow(r, cur, frames - done);
                break;
            case blockkind::wide:
                r.x = norm16[c];
                r.rows = rows16;
                made = ratekernel::runWide(r, cur, frames - done);
                break;
            case blockkind::exact:
                r.x = norm32[c];
                r.rows = rows32;
                made = ratekernel::runExact(r, cur, frames - done);
                break;
            }
            next = cur;
        }
        inIndex = static_cast<std::int16_t>(next.inIndex);
        phase = static_cast<std::uint16_t>(next.phase);
        done += made;
    }
}

std::int32_t cnvSrcSampleSlowBase::lengthFor(std::int32_t inputLen) const {
    const std::int64_t l = inputLen;
    return clampTo32((l / step) * phases + ((l % step) * phases) / step);
}

void cnvSrcSampleSlowBase::confirmEnd() {
    src->confirmEnd();
    len = lengthFor(src->len);
}

bool cnvSrcSampleSlowBase::canSeek() const {
    return src->canSeek();
}

void cnvSrcSampleSlowBase::seek(std::int32_t frame) {
    pos = frame;
    // Floor division, so that frames before 0 keep output k at input time
    // k * M / L as well.
    const std::int64_t whole = floorDiv(frame, phases);
    const std::int64_t part = std::int64_t{frame} - whole * phases;
    phase = static_cast<std::uint16_t>((part * step) % phases);
    src->seek(clampTo32(whole * step + (part * step) / phases - centreTap));
    inIndex = 0;
    readInto(0, historyFrames);
    readInto(historyFrames, blockFrames);
    normalise();
}

// ---- the two converters ----

cnvSrcSampleMonoSlow::cnvSrcSampleMonoSlow(sndsrc* source, std::int32_t targetRate, rateratio ratio)
    : cnvSrcSampleSlowBase(source, targetRate, ratio, 1) {}

void cnvSrcSampleMonoSlow::read(snd* buf, std::uint16_t frames) {
    pos += frames;
    produce(buf, frames);
}

cnvSrcSampleStereoSlow::cnvSrcSampleStereoSlow(sndsrc* source, std::int32_t targetRate,
                                               rateratio ratio)
    : cnvSrcSampleSlowBase(source, targetRate, ratio, 2) {}

void cnvSrcSampleStereoSlow::read(snd* buf, std::uint16_t frames) {
    pos += frames;
    produce(buf, frames);
}

// ---- convertSampleRate ----

sndsrc* convertSampleRate(sndsrc* source, std::int32_t targetRate) {
    if (!source || source->Error() || source->rate == targetRate)
        return source;
    int channels;
    switch (source->fmt.code) {
    case 2:
    case 4:
    case 8:
        channels = 1;
        break;
    case 3:
    case 5:
    case 9:
        channels = 2;
        break;
    default:
        assertfail("gen/conv", __LINE__);
        return source;
    }
    const rateratio ratio = chooseRateRatio(source->rate, targetRate);
    if (ratio.phases == 0)
        return source; // no converter for this ratio: the caller keeps its source
    sndsrc* wide = convertSample(source, channels == 2 ? S32::format : M32::format);
    if (!wide)
        return nullptr;
    cnvSrcSampleSlowBase* c;
    if (channels == 2)
        c = new (std::nothrow) cnvSrcSampleStereoSlow(wide, targetRate, ratio);
    else
        c = new (std::nothrow) cnvSrcSampleMonoSlow(wide, targetRate, ratio);
    if (!c)
        delete wide; // ownership was handed over; the caller gets null
    if (c && !c->hasRows()) {
        delete c; // no memory for its rows: it owns `wide` and destroys it
        return nullptr;
    }
    return c;
}

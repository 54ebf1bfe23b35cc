// The echo canceller: a speaker stream in front of speexdsp, paired with the
// microphone's by sample counts. See echocanceller.h for the alignment; here
// the why of the details.
//
// Reading the same stretch of the speaker stream twice (the offset moved
// back) or none (it moved on) is what the move means; positions the ring no
// longer holds, or that the speaker has not reached, are silence.
#include "telephony/echocanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace telephony {

namespace {

constexpr std::int64_t framesPerMs = echocanceller::rateHz / 1000;
constexpr std::int64_t chunkFrames = static_cast<std::int64_t>(echocanceller::frameSize);
// A reading later than its epoch by more than riseFrames, and every reading
// for riseMs after it, shows a device that ran dry (or lost audio): its
// stream starts later from now on. Loop delays of this size for this long
// are not jitter (after a stall the burst's last chunks read true again).
constexpr std::int64_t riseFrames = 60 * framesPerMs;
constexpr std::int64_t riseMs = 300;
// Slow drift between a device's clock and the loop's: the least reading of
// each window, when later than the epoch, raises it by at most
// driftStepFrames (a loop late all along may not move it much).
constexpr std::int64_t driftMs = 4000;
constexpr std::int64_t driftStepFrames = 8;
// Each move of the offset is a new path the filter must learn, while an
// offset a little off only lengthens or shortens the path within the tail.
// So a rise moves it by just that much, and otherwise it follows the epochs
// (their least readings getting better) only by more than moveFrames: by
// more than settleMoveFrames in the first settleMs of a call or after a
// rise, while the filter has not converged yet.
constexpr std::int64_t moveFrames = 50 * framesPerMs;
constexpr std::int64_t settleMoveFrames = 10 * framesPerMs;
constexpr std::int64_t settleMs = 1500;
// The measurement: lags up to measureLagFrames either side of the offset
// are tried on 8-sample averages (speech is strong below 500 Hz), then the
// best one to the sample around it.
constexpr std::int64_t measureMs = 2000;
constexpr std::int64_t measureLagFrames = 8000;
constexpr std::int64_t measureFrames = 8000;
constexpr std::int64_t decimate = 8;
constexpr double minCorrelation = 0.4;
// Where the echo's strongest arrival may lie in the filter: late enough that
// an earlier, weaker way is not lost, early enough that the room's
// reverberation after it fits in the tail. Anywhere in between it stays
// (every move costs the filter its learning); outside it is put leadFrames
// in.
constexpr std::int64_t earliestFrames = 1 * framesPerMs;
constexpr std::int64_t latestFrames =
    static_cast<std::int64_t>(echocanceller::tailFrames) - 60 * framesPerMs;
constexpr std::int64_t leadFrames = 20 * framesPerMs;
// The preprocessor's noise suppression, in dB: mild, so that the owner's
// voice (even a steady tone) is never taken for noise and cut.
constexpr int noiseSuppressDb = 0;

} // namespace

std::unique_ptr<echocanceller> echocanceller::create() {
    std::unique_ptr<echocanceller> c(new echocanceller);
    c->echo = speex_echo_state_init(static_cast<int>(frameSize), static_cast<int>(tailFrames));
    if (c->echo == nullptr)
        return nullptr;
    int rate = rateHz;
    speex_echo_ctl(c->echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    c->pre = speex_preprocess_state_init(static_cast<int>(frameSize), rateHz);
    if (c->pre == nullptr)
        return nullptr;
    // The residual echo suppression works through the denoiser's gains, so
    // the denoiser stays on; the rest is off.
    int on = 1, off = 0, noise = noiseSuppressDb;
    speex_preprocess_ctl(c->pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(c->pre, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &noise);
    speex_preprocess_ctl(c->pre, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(c->pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    if (speex_preprocess_ctl(c->pre, SPEEX_PREPROCESS_SET_ECHO_STATE, c->echo) != 0)
        return nullptr;
    return c;
}

echocanceller::~echocanceller() {
    if (pre != nullptr)
        speex_preprocess_state_destroy(pre);
    if (echo != nullptr)
        speex_echo_state_destroy(echo);
}

std::int64_t echocanceller::epoch::read(std::int64_t reading, std::int64_t nowMs) {
    if (!known || reading < value) {
        known = true;
        value = reading;
        later = false;
        windowSince = nowMs;
        windowLeast = reading;
        return 0;
    }
    if (nowMs - windowSince >= driftMs) {
        if (windowLeast > value)
            value += std::min(windowLeast - value, driftStepFrames);
        windowSince = nowMs;
        windowLeast = reading;
    } else {
        windowLeast = std::min(windowLeast, reading);
    }
    if (reading <= value + riseFrames) {
        later = false;
        return 0;
    }
    if (!later) {
        later = true;
        laterSince = nowMs;
        laterLeast = reading;
        return 0;
    }
    laterLeast = std::min(laterLeast, reading);
    if (nowMs - laterSince < riseMs)
        return 0;
    std::int64_t rise = laterLeast - value;
    value = laterLeast;
    later = false;
    windowSince = nowMs;
    windowLeast = reading;
    return rise;
}

std::int16_t echocanceller::speakerAt(std::int64_t pos) const {
    if (pos < 0 || pos >= spoken || pos < spoken - static_cast<std::int64_t>(ringFrames))
        return 0;
    return ring[static_cast<std::size_t>(pos) & (ringFrames - 1)];
}

bool echocanceller::measure(std::int64_t& lag) const {
    if (heard < measureFrames)
        return false;
    const std::int64_t micFrom = heard - measureFrames;
    auto mic = [&](std::int64_t pos) {
        return static_cast<double>(micRing[static_cast<std::size_t>(pos) & (micRingFrames - 1)]);
    };
    // Averages of `decimate` samples: the microphone's from micFrom, the
    // speaker's from where lag -measureLagFrames begins.
    const std::int64_t blocks = measureFrames / decimate;
    const std::int64_t lags = 2 * measureLagFrames / decimate + 1;
    const std::int64_t speakerFrom = micFrom + offset - measureLagFrames;
    std::vector<double> m(static_cast<std::size_t>(blocks)),
        sp(static_cast<std::size_t>(blocks + lags));
    for (std::int64_t b = 0; b < blocks; ++b)
        for (std::int64_t i = 0; i < decimate; ++i)
            m[static_cast<std::size_t>(b)] += mic(micFrom + b * decimate + i);
    for (std::int64_t b = 0; b < blocks + lags; ++b)
        for (std::int64_t i = 0; i < decimate; ++i)
            sp[static_cast<std::size_t>(b)] += speakerAt(speakerFrom + b * decimate + i);
    double mm = 0;
    for (double v : m)
        mm += v * v;
    double ss = 0;
    for (std::int64_t b = 0; b < blocks; ++b)
        ss += sp[static_cast<std::size_t>(b)] * sp[static_cast<std::size_t>(b)];
    double best = 0;
    std::int64_t bestLag = 0;
    for (std::int64_t k = 0; k < lags; ++k) {
        if (k > 0) {
            double gone = sp[static_cast<std::size_t>(k - 1)],
                   come = sp[static_cast<std::size_t>(k + blocks - 1)];
            ss += come * come - gone * gone;
        }
        if (ss <= 0 || mm <= 0)
            continue;
        double ms = 0;
        for (std::int64_t b = 0; b < blocks; ++b)
            ms += m[static_cast<std::size_t>(b)] * sp[static_cast<std::size_t>(b + k)];
        double c = ms / std::sqrt(mm * ss);
        if (c > best) {
            best = c;
            bestLag = k * decimate - measureLagFrames;
        }
    }
    if (best < minCorrelation)
        return false;
    // To the sample, over the last half of the window.
    double bestFine = -1;
    std::int64_t fine = bestLag;
    for (std::int64_t l = bestLag - decimate; l <= bestLag + decimate; ++l) {
        double xs = 0, xx = 0, yy = 0;
        for (std::int64_t i = measureFrames / 2; i < measureFrames; ++i) {
            double x = mic(micFrom + i), y = speakerAt(micFrom + i + offset + l);
            xs += x * y;
            xx += x * x;
            yy += y * y;
        }
        double c = xx > 0 && yy > 0 ? xs / std::sqrt(xx * yy) : 0;
        if (c > bestFine) {
            bestFine = c;
            fine = l;
        }
    }
    lag = fine;
    return true;
}

void echocanceller::played(const std::int16_t* samples, std::size_t frames,
                           std::chrono::milliseconds now, std::size_t queuedFrames) {
    if (frames == 0)
        return;
    // The output reports a chunk played only once all of it is: the one at
    // the head is partly heard already, so count it out (an estimate a
    // little early only lengthens the path the filter learns).
    std::int64_t ahead = static_cast<std::int64_t>(queuedFrames) - chunkFrames;
    speakerRose += speakerEpoch.read(
        now.count() * framesPerMs + std::max<std::int64_t>(ahead, 0) - spoken, now.count());
    // More than the ring holds: only its last part is kept.
    std::size_t skip = frames > ringFrames ? frames - ringFrames : 0;
    spoken += static_cast<std::int64_t>(skip);
    for (std::size_t i = skip; i < frames; ++i)
        ring[static_cast<std::size_t>(spoken++) & (ringFrames - 1)] = samples[i];
}

void echocanceller::capture(std::int16_t* samples, std::size_t frames,
                            std::chrono::milliseconds now) {
    if (frames == 0)
        return;
    std::int64_t begin = heard;
    heard += static_cast<std::int64_t>(frames);
    // The chunk's last sample was captured by `now`.
    std::int64_t micRose = micEpoch.read(now.count() * framesPerMs - heard, now.count());
    if (speakerEpoch.known) {
        // A later microphone epoch pairs its samples with later speaker
        // samples; a later speaker epoch with earlier ones.
        std::int64_t estimate = micEpoch.value - speakerEpoch.value;
        if (!placed) {
            placed = true;
            placedMs = measuredMs = now.count();
            offset = estimate;
        }
        if (micRose != 0 || speakerRose != 0) {
            // The least reading of the few after a discontinuity is often
            // still late: the estimate settles anew.
            offset += micRose - speakerRose;
            placedMs = now.count();
        }
        estimate += correction;
        std::int64_t slack = now.count() - placedMs < settleMs ? settleMoveFrames : moveFrames;
        if (estimate > offset + slack || estimate < offset - slack)
            offset = estimate;
    }
    speakerRose = 0;
    for (std::size_t i = 0; i < frames; ++i)
        micRing[static_cast<std::size_t>(begin + static_cast<std::int64_t>(i)) &
                (micRingFrames - 1)] = samples[i];
    std::int64_t lag = 0;
    if (placed && now.count() - measuredMs >= measureMs) {
        measuredMs = now.count();
        // The filter gets the echo of sample n (at speaker sample n +
        // offset + lag) -lag after its reference.
        if (measure(lag) && (-lag < earliestFrames || -lag > latestFrames)) {
            offset += lag + leadFrames;
            correction += lag + leadFrames;
            placedMs = now.count();
            // What the filter learnt of the old place is wrong at the new
            // one, and speexdsp, adapting from it, often settles near 15 dB:
            // it learns afresh.
            speex_echo_state_reset(echo);
        }
    }
    if (frames != frameSize)
        return;
    for (std::size_t i = 0; i < frameSize; ++i)
        ref[i] = placed ? speakerAt(begin + static_cast<std::int64_t>(i) + offset) : 0;
    speex_echo_cancellation(echo, samples, ref.data(), out.data());
    speex_preprocess_run(pre, out.data());
    std::memcpy(samples, out.data(), frameSize * sizeof(std::int16_t));
}

} // namespace telephony

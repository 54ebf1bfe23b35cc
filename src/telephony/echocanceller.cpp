// The echo canceller: a reference timeline in front of speexdsp. See
// echocanceller.h for the alignment; here the why of the details.
//
// Each microphone frame takes its reference slice off the timeline and zeroes
// it, so a stretch of the ring is never read twice (after the ring wraps it
// would be audio from seconds ago). A gap between two captures (the input
// stopped a while) is zeroed the same way. Reference that arrives for a time
// already captured is of no use and is dropped.
#include "telephony/echocanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cstring>

namespace telephony {

namespace {

constexpr std::int64_t framesPerMs = echocanceller::rateHz / 1000;
// A speaker chunk whose estimated play time is this close to its
// predecessor's end plays right after it.
constexpr std::int64_t followFrames = 3 * static_cast<std::int64_t>(echocanceller::frameSize);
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

void echocanceller::played(const std::int16_t* samples, std::size_t frames,
                           std::chrono::milliseconds now, std::size_t queuedFrames) {
    if (frames == 0)
        return;
    // The output reports a chunk played only once all of it is: the one at
    // the head is partly heard already, so count it out (an estimate a
    // little early only lengthens the path the filter learns).
    std::int64_t ahead =
        static_cast<std::int64_t>(queuedFrames) - static_cast<std::int64_t>(frameSize);
    std::int64_t estimate = now.count() * framesPerMs + std::max<std::int64_t>(ahead, 0);
    std::int64_t pos = estimate;
    if (nextPlay >= 0 && estimate >= nextPlay - followFrames && estimate <= nextPlay + followFrames)
        pos = nextPlay;
    nextPlay = pos + static_cast<std::int64_t>(frames);
    frames = std::min(frames, ringFrames - frameSize);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int64_t p = pos + static_cast<std::int64_t>(i);
        if (taken < 0 || p >= taken)
            at(p) = samples[i];
    }
}

void echocanceller::capture(std::int16_t* samples, std::size_t frames,
                            std::chrono::milliseconds now) {
    if (frames == 0)
        return;
    std::int64_t n = static_cast<std::int64_t>(std::min(frames, ringFrames - frameSize));
    // The input delivers its chunks back to back, so a chunk that comes a
    // little early or late (the loop was busy) follows its predecessor.
    std::int64_t begin = now.count() * framesPerMs - n;
    if (taken >= 0 && begin >= taken - followFrames && begin <= taken + followFrames)
        begin = taken;
    if (taken >= 0 && begin > taken) {
        // Skipped time: its reference goes unused.
        for (std::int64_t p = std::max(taken, begin - static_cast<std::int64_t>(ringFrames));
             p < begin; ++p)
            at(p) = 0;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        if (i < static_cast<std::int64_t>(frameSize))
            ref[static_cast<std::size_t>(i)] = at(begin + i);
        at(begin + i) = 0;
    }
    taken = begin + n;
    if (frames != frameSize)
        return;
    speex_echo_cancellation(echo, samples, ref.data(), out.data());
    speex_preprocess_run(pre, out.data());
    std::memcpy(samples, out.data(), frameSize * sizeof(std::int16_t));
}

} // namespace telephony

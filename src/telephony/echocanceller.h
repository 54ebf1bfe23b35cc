// echocanceller: takes the caller's own voice out of the microphone while
// the owner talks on a picked-up call.
//
// The caller's voice plays on the speaker and reaches the microphone (as
// sound through the air, or inside a sound server). Without a canceller the
// caller hears themselves back, late. This is speexdsp's adaptive echo
// canceller (20 ms frames of 8000 Hz mono 16-bit, a `tailFrames` filter)
// with its preprocessor bound to it, which suppresses the echo the filter
// leaves. Noise suppression is kept mild and gain control off: the owner's
// voice is what the caller must hear.
//
// Alignment. The filter needs, beside each microphone frame, the speaker
// audio that was being played while that frame was captured; it learns the
// rest of the path (the air, the capture's latency) within its tail. The
// speaker's chunks are given when they are queued, with how much audio is
// queued before them (what the output has not yet reported as played, the
// sound server's device latency included): that places each chunk on a
// timeline of when it will be heard. A microphone chunk delivered at `now`
// takes the reference heard in the 20 ms before `now`. Both devices run
// without gaps, so on either side a chunk whose estimate is within a few
// frames of its predecessor's end follows it exactly (the loop's delivery
// jitter does not move it); a larger difference (a device ran dry, or
// reports late) starts afresh at the estimate.
//
// Times are the event loop's clock (virtual in tests). Loop thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace telephony {

class echocanceller {
public:
    static constexpr int rateHz = 8000;
    // One microphone frame: 20 ms.
    static constexpr std::size_t frameSize = 160;
    // The longest echo path the filter learns, from the reference's
    // estimated play time to its echo in the microphone: the capture's
    // latency (about 30 ms through a sound server's loopback, measured), the
    // play-time estimate's error (up to a chunk) and the room's reverberation.
    // The output's queue, however long, is not part of it. Longer tails made
    // speexdsp's filter settle short of full cancellation (near 20 dB) from
    // more of the starts tried, and converge slower.
    static constexpr std::size_t tailFrames = 1280; // 160 ms

    // Null when speexdsp cannot make its states (then no canceller runs).
    static std::unique_ptr<echocanceller> create();
    ~echocanceller();
    echocanceller(const echocanceller&) = delete;
    echocanceller& operator=(const echocanceller&) = delete;

    // `frames` samples were queued on the speaker at `now`, behind
    // `queuedFrames` samples not yet reported played.
    void played(const std::int16_t* samples, std::size_t frames, std::chrono::milliseconds now,
                std::size_t queuedFrames);
    // A microphone chunk delivered at `now`, the echo taken out in place.
    // A chunk that is not one frame long passes unchanged.
    void capture(std::int16_t* samples, std::size_t frames, std::chrono::milliseconds now);

private:
    echocanceller() = default;

    // Reference samples by play position (frames on the loop's clock),
    // modulo the ring's size; positions already taken are zeroed.
    static constexpr std::size_t ringFrames = 1 << 15; // about 4 s
    std::int16_t& at(std::int64_t pos) {
        return ring[static_cast<std::size_t>(pos) & (ringFrames - 1)];
    }

    SpeexEchoState_* echo = nullptr;
    SpeexPreprocessState_* pre = nullptr;
    std::vector<std::int16_t> ring = std::vector<std::int16_t>(ringFrames);
    std::int64_t nextPlay = -1; // where the next back-to-back chunk plays; -1: none yet
    std::int64_t taken = -1;    // the end of what capture() took; -1: nothing yet
    std::vector<std::int16_t> ref = std::vector<std::int16_t>(frameSize);
    std::vector<std::int16_t> out = std::vector<std::int16_t>(frameSize);
};

} // namespace telephony

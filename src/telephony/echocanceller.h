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
// rest of the path (the air, the capture's latency) within its tail. Both
// devices run continuously at the same rate, so the alignment is by sample
// counts: the n-th microphone sample pairs with the speaker's stream (every
// sample given to played(), in order) at n + a fixed offset. The loop's
// clock only estimates that offset. Each speaker chunk says when it will be
// heard (now, plus what is queued before it), each microphone chunk when it
// was complete (now): with the stream positions that gives each device's
// "epoch", the loop time of its stream's sample 0. A late or bursty loop
// only makes these readings later, never earlier (beyond a chunk), so each
// epoch is the least reading seen: jitter, stalls and bursts move nothing.
// A real discontinuity (a device ran dry and played or lost time that is in
// no stream) moves an epoch later for good; it is taken once every reading
// for riseMs was later by more than riseFrames, and moves the offset by as
// much. Slow drift is followed by the least reading of each driftMs. Any
// other change of the estimate moves the offset only past moveFrames: each
// move is a new path the filter must learn, a steady error within the tail
// is not.
//
// The loop's clock cannot see every latency (a sound server may hold
// captured audio for a while before handing it over, or report played audio
// early or late). So the offset is then measured: every measureMs the last
// second of the microphone is correlated with the speaker stream around the
// offset, and when the caller's voice clearly comes back (a normalised
// correlation of at least minCorrelation) an echo that the filter cannot
// learn well (not within its tail, with room on either side) is moved to
// leadFrames into it.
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
    // The longest echo path the filter learns, from the reference as aligned
    // to its echo in the microphone: what the alignment leaves (the
    // capture's latency, about 30 ms through a sound server's loopback, and
    // the estimate's error; a measured echo outside the tail's first 100 ms
    // is moved into it) and the room's reverberation. The output's queue,
    // however long, is not part of it. Longer tails made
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

    // One device's epoch: the loop time (in frames) at which its stream's
    // sample 0 played or was captured, from readings that are never early.
    struct epoch {
        bool known = false;
        std::int64_t value = 0;
        // Readings later than value + riseFrames since `laterSince` (loop
        // ms), and the least of them.
        bool later = false;
        std::int64_t laterSince = 0, laterLeast = 0;
        // The least reading since `windowSince` (loop ms).
        std::int64_t windowSince = 0, windowLeast = 0;
        // Takes a reading at `nowMs`; returns how much a discontinuity
        // moved the epoch later (0: none).
        std::int64_t read(std::int64_t reading, std::int64_t nowMs);
    };

    // Speaker samples by stream position, modulo the ring's size.
    static constexpr std::size_t ringFrames = 1 << 15; // about 4 s
    // The microphone's last samples as captured (before cancellation).
    static constexpr std::size_t micRingFrames = 1 << 13; // about 1 s
    std::int16_t speakerAt(std::int64_t pos) const;
    // Where the echo of the last second of the microphone lies in the
    // speaker stream, relative to `offset`; false when it cannot be told.
    bool measure(std::int64_t& lag) const;

    SpeexEchoState_* echo = nullptr;
    SpeexPreprocessState_* pre = nullptr;
    std::vector<std::int16_t> ring = std::vector<std::int16_t>(ringFrames);
    std::int64_t spoken = 0; // samples given to played(): the speaker stream's end
    std::int64_t heard = 0;  // samples given to capture(): the microphone stream's end
    epoch speakerEpoch, micEpoch;
    std::int64_t speakerRose = 0; // the speaker epoch's rises not yet in `offset`
    bool placed = false;          // `offset` is known
    std::int64_t placedMs = 0;    // when it was first, or last moved by a rise
    std::int64_t offset = 0;      // microphone sample n pairs with speaker sample n + offset
    // What the measurements added to the epochs' estimate of the offset.
    std::int64_t correction = 0;
    std::int64_t measuredMs = 0; // when the offset was last measured (or placed)
    std::vector<std::int16_t> micRing = std::vector<std::int16_t>(micRingFrames);
    std::vector<std::int16_t> ref = std::vector<std::int16_t>(frameSize);
    std::vector<std::int16_t> out = std::vector<std::int16_t>(frameSize);
};

} // namespace telephony

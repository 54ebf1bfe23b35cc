// The receive side of a call's audio: a playout buffer that puts the samples
// of arriving RTP packets in timestamp order and hands them out as one 20 ms
// frame per tick. Packets may come late, early, twice or not at all: a
// missing stretch plays as silence, a packet that comes after its samples
// were handed out is dropped, and a jump of the sender's timeline (a new
// SSRC, a timestamp far ahead or behind) starts the buffer afresh.
//
// Counts what happened to every sample, so that loss between the packets
// received and the audio delivered can be measured. One thread (the SIP
// stack's); no locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::sip {

class playout {
public:
    // Samples per frame handed out (20 ms at 8000 Hz).
    static constexpr unsigned frameSamples = 160;

    // `delaySamples`: how far behind the newest timeline the frames are taken
    // (jitter allowance; 480 = 60 ms).
    explicit playout(unsigned delaySamples = 480);

    // The decoded samples of one packet whose first sample has RTP timestamp
    // `ts` in the stream `ssrc`.
    void put(std::uint32_t ssrc, std::uint32_t ts, const std::int16_t* samples, std::size_t count);

    // The next frame, silence where nothing arrived (all silence before the
    // first packet).
    void take(std::int16_t* frame);

    // Samples stored beyond the delay the frames are taken at: next to none
    // while packets arrive as they are sent, seconds of them after a stall
    // of the receiving program, when the packets that waited in the socket
    // arrive at once. They are the caller's audio, to be taken faster than
    // one frame a tick until the buffer is back at its delay.
    std::uint32_t ahead() const;

    struct counters {
        std::uint64_t packets = 0;   // packets given to put()
        std::uint64_t received = 0;  // samples stored
        std::uint64_t delivered = 0; // stored samples handed out by take()
        std::uint64_t dropped = 0;   // samples discarded: late, duplicate, or lost in a restart
        std::uint64_t concealed = 0; // silent samples handed out in place of missing ones
        std::uint64_t restarts = 0;  // timeline restarts (the first packet does not count)
    };
    const counters& stats() const { return c; }

private:
    // Samples, a power of two (16.4 s): room for the packets of a stall of
    // 10 s and more, taken in by timestamp.
    static constexpr std::uint32_t capacity = 131072;
    static constexpr std::uint32_t mask = capacity - 1;
    static_assert(capacity % 64 == 0);
    static constexpr std::int32_t maxLate = 20 * frameSamples; // later than this: a new timeline

    void restart(std::uint32_t ssrc, std::uint32_t ts);
    // Sets (or clears) the presence of ring samples [idx, idx + n), which
    // must not wrap; returns how many of them were present before.
    unsigned mark(std::uint32_t idx, std::uint32_t n, bool value);

    std::uint32_t delay;
    std::vector<std::int16_t> ring;
    std::vector<std::uint64_t> present; // one bit per ring sample
    bool started = false;
    std::uint32_t ssrc = 0;
    std::uint32_t readTs = 0; // timestamp of the next sample handed out
    std::uint32_t stored = 0; // samples in the ring not yet handed out
    std::uint32_t endTs = 0;  // timestamp after the newest sample stored
    counters c;
};

} // namespace platform::sip

#include "platform/telephony/sip/playout.h"

#include <algorithm>

namespace platform::sip {

playout::playout(unsigned delaySamples)
    : delay(std::min<unsigned>(delaySamples, capacity / 2)), ring(capacity, 0),
      present(capacity, 0) {}

void playout::restart(std::uint32_t newSsrc, std::uint32_t ts) {
    if (started)
        ++c.restarts;
    c.dropped += stored;
    std::fill(ring.begin(), ring.end(), 0);
    std::fill(present.begin(), present.end(), 0);
    stored = 0;
    started = true;
    ssrc = newSsrc;
    readTs = ts - delay;
}

void playout::put(std::uint32_t packetSsrc, std::uint32_t ts, const std::int16_t* samples,
                  std::size_t count) {
    ++c.packets;
    if (count == 0)
        return;
    if (count > capacity / 4) {
        c.dropped += count;
        return;
    }
    if (!started || packetSsrc != ssrc)
        restart(packetSsrc, ts);
    auto d = static_cast<std::int32_t>(ts - readTs);
    if (d < 0 && d > -maxLate) {
        // Its time has passed: what is still ahead of the read point is kept.
        auto late = static_cast<std::size_t>(-static_cast<std::int64_t>(d));
        if (late >= count) {
            c.dropped += count;
            return;
        }
        c.dropped += late;
        samples += late;
        count -= late;
        ts += static_cast<std::uint32_t>(late);
        d = 0;
    }
    if (d < 0 || static_cast<std::uint32_t>(d) + count > capacity - 2 * frameSamples)
        restart(packetSsrc, ts);
    // At most two stretches of the ring (it may wrap); samples already there
    // (a duplicate) are counted once, and written again with the same values.
    std::size_t done = 0;
    while (done < count) {
        std::uint32_t idx = (ts + static_cast<std::uint32_t>(done)) & mask;
        std::size_t n = std::min<std::size_t>(count - done, capacity - idx);
        unsigned dup = 0;
        for (std::size_t i = 0; i < n; ++i)
            dup += present[idx + i];
        std::copy(samples + done, samples + done + n, ring.begin() + idx);
        std::fill(present.begin() + idx, present.begin() + idx + n, std::uint8_t{1});
        stored += static_cast<std::uint32_t>(n - dup);
        c.received += n - dup;
        c.dropped += dup;
        done += n;
    }
}

void playout::take(std::int16_t* frame) {
    if (!started) {
        std::fill(frame, frame + frameSamples, 0);
        return;
    }
    // Where nothing arrived the ring holds 0 (it is cleared as it is read).
    unsigned done = 0;
    while (done < frameSamples) {
        std::uint32_t idx = (readTs + done) & mask;
        unsigned n = std::min<unsigned>(frameSamples - done, capacity - idx);
        unsigned got = 0;
        for (unsigned i = 0; i < n; ++i)
            got += present[idx + i];
        std::copy(ring.begin() + idx, ring.begin() + idx + n, frame + done);
        std::fill(ring.begin() + idx, ring.begin() + idx + n, std::int16_t{0});
        std::fill(present.begin() + idx, present.begin() + idx + n, std::uint8_t{0});
        stored -= got;
        c.delivered += got;
        c.concealed += n - got;
        done += n;
    }
    readTs += frameSamples;
}

} // namespace platform::sip

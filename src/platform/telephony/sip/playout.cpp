#include "platform/telephony/sip/playout.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::sip {

playout::playout(unsigned delaySamples)
    : delay(std::min<unsigned>(delaySamples, capacity / 2)), ring(capacity, 0),
      present(capacity / 64, 0) {}

void playout::restart(std::uint32_t newSsrc, std::uint32_t ts) {
    if (started)
        ++c.restarts;
    c.dropped += stored;
    std::fill(ring.begin(), ring.end(), 0);
    std::fill(present.begin(), present.end(), std::uint64_t{0});
    stored = 0;
    started = true;
    ssrc = newSsrc;
    readTs = ts - delay;
    endTs = ts;
}

std::uint32_t playout::ahead() const {
    if (!started)
        return 0;
    auto d = static_cast<std::int32_t>(endTs - readTs) - static_cast<std::int32_t>(delay);
    return d > 0 ? static_cast<std::uint32_t>(d) : 0;
}

// Runs for every packet received and every frame handed out. The baseline
// x86-64 target has no popcount instruction (std::popcount becomes a call
// into libgcc's bit-twiddling), so a clone for processors with one is chosen
// at load time.
#if defined(__x86_64__) && defined(__GNUC__)
#define NATIVE_POPCOUNT [[gnu::target_clones("popcnt", "default")]]
#else
#define NATIVE_POPCOUNT
#endif

NATIVE_POPCOUNT unsigned playout::mark(std::uint32_t idx, std::uint32_t n, bool value) {
    unsigned before = 0;
    std::uint32_t end = idx + n;
    while (idx < end) {
        std::uint32_t bit = idx % 64;
        std::uint32_t k = std::min(64 - bit, end - idx);
        std::uint64_t m = (k == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1) << bit;
        std::uint64_t& w = present[idx / 64];
        before += static_cast<unsigned>(std::popcount(w & m));
        w = value ? w | m : w & ~m;
        idx += k;
    }
    return before;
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
        unsigned dup = mark(idx, static_cast<std::uint32_t>(n), true);
        std::memcpy(ring.data() + idx, samples + done, n * sizeof(std::int16_t));
        stored += static_cast<std::uint32_t>(n - dup);
        c.received += n - dup;
        c.dropped += dup;
        done += n;
    }
    const std::uint32_t end = ts + static_cast<std::uint32_t>(count);
    if (static_cast<std::int32_t>(end - endTs) > 0)
        endTs = end;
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
        unsigned got = mark(idx, n, false);
        std::memcpy(frame + done, ring.data() + idx, n * sizeof(std::int16_t));
        std::memset(ring.data() + idx, 0, n * sizeof(std::int16_t));
        stored -= got;
        c.delivered += got;
        c.concealed += n - got;
        done += n;
    }
    readTs += frameSamples;
}

} // namespace platform::sip

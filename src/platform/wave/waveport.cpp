// The buffer queue of one open handle. A header's state changes only inside
// the gate (a backend pass or an exclusive change on the loop thread), and
// every done bit is set before its message is posted, so the loop thread
// sees a header either queued or done, never half way; reset and close are
// exclusive changes, after which the backend never touches the buffers
// again. Headers enter by the ring without waiting for the backend.
#include "platform/wave/waveport.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {
// Moves audio between queued headers and a backend by three indices that never decrease, doneIdx
// <= pulledIdx <= tail, each masked down to a ring slot. enqueue advances tail, pull and push
// advance pulledIdx as buffers empty or fill, and completeUpTo advances doneIdx, which frees slots
// for reuse. Resetting and detaching shut the backend out and bring all three indices to the same
// value, so no header is left behind.
constexpr std::size_t initialSlots = 32; // a power of two; lines queue 16 buffers
}

waveport::waveport(eventloop& l, wavehandle h, wavedir d, const waveformat& f, targetid t,
                   wavelatency lt)
    : loop(l), hnd(h), dir(d), fmt(f), target(t), lat(lt), ring(initialSlots),
      mask(initialSlots - 1) {}

bool waveport::running() const {
    return isRunning.load(std::memory_order_acquire) && isAttached.load(std::memory_order_acquire);
}

std::size_t waveport::queuedBytes() const {
    // pulledIdx and the offsets are plain fields written by backend passes, so even this read is
    // exclusive. Calling it from inside a pass would wait for itself forever.
    gate.lock();
    std::size_t n = 0;
    const std::uint64_t end = tail.load(std::memory_order_relaxed);
    for (std::uint64_t i = pulledIdx; i < end; ++i)
        n += ring[i & mask].size - ring[i & mask].offset;
    gate.unlock();
    return n;
}

std::uint64_t waveport::pulledBytes() const {
    return pulledTotal.load(std::memory_order_acquire);
}

void waveport::complete(waveheader* hdr, bool post) {
    std::uint32_t f = hdr->flags.load();
    // Only these two bits change; the header's other flags survive.
    hdr->flags.store((f & ~whdrInQueue) | whdrDone);
    if (!post)
        return;
    unsigned msg = dir == wavedir::output ? MM_WOM_DONE : MM_WIM_DATA;
    // The message goes through a call so that it can be dropped once the
    // handle is closed: the caller may free the header after close.
    std::weak_ptr<waveport> self = weak_from_this();
    // The weak pointer keeps a waiting call from prolonging the port's life; the isAttached test
    // covers a port the backend still holds after detach.
    loop.postCall([self, msg, hdr] {
        std::shared_ptr<waveport> p = self.lock();
        if (!p || !p->isAttached.load())
            return;
        p->loop.send(p->target, msg, p->hnd, reinterpret_cast<std::intptr_t>(hdr));
    });
}

void waveport::completeUpTo(std::uint64_t upTo) {
    std::uint64_t i = doneIdx.load(std::memory_order_relaxed);
    for (; i < upTo; ++i)
        complete(ring[i & mask].hdr, true);
    // Released only after the headers were read from their slots, because enqueue may overwrite a
    // slot as soon as it sees the new doneIdx.
    doneIdx.store(i, std::memory_order_release);
}

void waveport::applyVolume(std::uint8_t* p, std::size_t bytes) const {
    std::uint32_t v = vol.load();
    if (v == 0xFFFFFFFFu || (fmt.channels == 1 && (v & 0xFFFF) == 0xFFFF))
        return;
    // The low word scales mono or the first channel, the high word the second. With a gain of
    // 32768, a 16-bit sample of 1000 becomes 1000 * 32768 / 65535 = 500.
    const std::uint32_t gain[2] = {v & 0xFFFF, v >> 16};
    const unsigned ch = fmt.channels;
    if (fmt.bitsPerSample == 8) {
        for (std::size_t i = 0; i < bytes; ++i) {
            // 8-bit samples are unsigned around 128, so they are centred before scaling: 192 at
            // gain 32768 gives 64, then 32, and is stored as 160.
            int s = static_cast<int>(p[i]) - 128;
            s = static_cast<int>((static_cast<long long>(s) * gain[ch == 2 ? i % 2 : 0]) / 65535);
            p[i] = static_cast<std::uint8_t>(s + 128);
        }
        return;
    }
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        std::int16_t s;
        std::memcpy(&s, p + i, 2);
        // The channel is counted from the start of the block, so stereo pulls must be whole frames
        // or the two gains swap sides.
        std::uint32_t g = gain[ch == 2 ? (i / 2) % 2 : 0];
        s = static_cast<std::int16_t>((static_cast<long long>(s) * g) / 65535);
        std::memcpy(p + i, &s, 2);
    }
}

std::size_t waveport::pull(std::uint8_t* dst, std::size_t bytes, bool doneWhenPulled) {
    if (dir != wavedir::output)
        return 0;
    wavegate::pass in(gate);
    if (!in || !isRunning.load(std::memory_order_relaxed) ||
        !isAttached.load(std::memory_order_relaxed))
        return 0;
    const std::uint64_t end = tail.load(std::memory_order_acquire);
    std::uint64_t total = pulledTotal.load(std::memory_order_relaxed);
    std::size_t copied = 0;
    while (pulledIdx < end) {
        entry& e = ring[pulledIdx & mask];
        std::size_t n = std::min<std::size_t>(e.size - e.offset, bytes - copied);
        if (n > 0) {
            std::memcpy(dst + copied, e.hdr->data + e.offset, n);
            e.offset += static_cast<std::uint32_t>(n);
            copied += n;
            total += n;
        }
        if (e.offset < e.size)
            break;
        e.endPos = total;
        ++pulledIdx;
    }
    pulledTotal.store(total, std::memory_order_release);
    if (tapPort && copied > 0)
        tapPort->tapIn(dst, copied);
    applyVolume(dst, copied);
    if (doneWhenPulled)
        completeUpTo(pulledIdx);
    return copied;
}

void waveport::played(std::uint64_t position) {
    wavegate::pass in(gate);
    if (!in || !isAttached.load(std::memory_order_relaxed))
        return;
    std::uint64_t i = doneIdx.load(std::memory_order_relaxed);
    // With endPos 600 and 1000, a position of 700 completes only the first buffer. The pulledIdx
    // bound matters because endPos is not set before a buffer is fully pulled. Pausing does not
    // stop this, so audio already pulled can still complete.
    while (i < pulledIdx && ring[i & mask].endPos <= position)
        ++i;
    completeUpTo(i);
}

std::size_t waveport::push(const std::uint8_t* src, std::size_t bytes) {
    if (dir != wavedir::input)
        return 0;
    wavegate::pass in(gate);
    if (!in || !isRunning.load(std::memory_order_relaxed) ||
        !isAttached.load(std::memory_order_relaxed))
        return 0;
    const std::uint64_t end = tail.load(std::memory_order_acquire);
    std::size_t taken = 0;
    while (pulledIdx < end) {
        entry& e = ring[pulledIdx & mask];
        std::size_t n = std::min<std::size_t>(e.size - e.offset, bytes - taken);
        if (n > 0) {
            std::memcpy(e.hdr->data + e.offset, src + taken, n);
            e.offset += static_cast<std::uint32_t>(n);
            taken += n;
        }
        if (e.offset < e.size)
            break;
        e.hdr->bytesRecorded = e.offset;
        ++pulledIdx;
    }
    completeUpTo(pulledIdx);
    if (tapPort && taken > 0)
        tapPort->tapIn(src, taken);
    return taken;
}

void waveport::tapIn(const std::uint8_t* src, std::size_t bytes) {
    // A tap's direction is input, whatever the tapped port's.
    push(src, bytes);
}

void waveport::setTap(std::shared_ptr<waveport> tap) {
    gate.lock();
    tapPort.swap(tap);
    gate.unlock();
    // The old tap (now in `tap`) goes here, outside the gate.
}

void waveport::enqueue(waveheader* hdr) {
    const std::uint64_t t = tail.load(std::memory_order_relaxed);
    // Measured from doneIdx, not pulledIdx, since pulled buffers waiting for played() still occupy
    // slots. With 32 slots, tail 40 and doneIdx 8 the ring is full.
    if (t - doneIdx.load(std::memory_order_acquire) >= ring.size())
        grow();
    // A trailing partial frame is left out: length 1001 with blockAlign 4 queues 1000 bytes.
    std::uint32_t size = hdr->length - hdr->length % fmt.blockAlign;
    ring[t & mask] = entry{hdr, size, 0, 0};
    tail.store(t + 1, std::memory_order_release);
}

void waveport::grow() {
    gate.lock();
    const std::uint64_t from = doneIdx.load(std::memory_order_relaxed);
    const std::uint64_t end = tail.load(std::memory_order_relaxed);
    std::vector<entry> bigger(ring.size() * 2);
    const std::uint64_t biggerMask = bigger.size() - 1;
    // Indices keep their values and only the slots move: index 40 goes from slot 8 of 32 to slot
    // 40 of 64. The size must stay a power of two for the mask to work.
    for (std::uint64_t i = from; i < end; ++i)
        bigger[i & biggerMask] = ring[i & mask];
    ring.swap(bigger);
    mask = biggerMask;
    gate.unlock();
}

void waveport::setRunning(bool r) {
    // Exclusive, so that once it returns no pass of the old state is under way.
    gate.lock();
    isRunning.store(r, std::memory_order_release);
    gate.unlock();
}

void waveport::returnAll(bool post) {
    gate.lock();
    returnAllLocked(post);
    gate.unlock();
}

// The caller must hold the gate. Pulled buffers go first, then queued ones, which keeps queue
// order; a partly filled input buffer reports the bytes it got. Input stops and needs
// setRunning(true) again, while output keeps its running state.
void waveport::returnAllLocked(bool post) {
    const std::uint64_t end = tail.load(std::memory_order_relaxed);
    std::uint64_t i = doneIdx.load(std::memory_order_relaxed);
    for (; i < pulledIdx; ++i)
        complete(ring[i & mask].hdr, post);
    for (; i < end; ++i) {
        entry& e = ring[i & mask];
        if (dir == wavedir::input)
            e.hdr->bytesRecorded = e.offset;
        complete(e.hdr, post);
    }
    pulledIdx = end;
    doneIdx.store(end, std::memory_order_release);
    if (dir == wavedir::input)
        isRunning.store(false, std::memory_order_release);
}

void waveport::detach() {
    gate.lock();
    returnAllLocked(false);
    isAttached.store(false, std::memory_order_release);
    isRunning.store(false, std::memory_order_release);
    std::shared_ptr<waveport> tap = std::move(tapPort);
    gate.unlock();
}

} // namespace platform

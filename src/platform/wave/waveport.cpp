// The buffer queue of one open handle. Every change of a queued header's
// state happens under `mtx`, and every done bit is set before its message is
// posted, so the loop thread sees a header either queued or done, never half
// way; reset and close take the mutex, after which no backend thread touches
// the buffers again.
#include "platform/wave/waveport.h"

#include <algorithm>
#include <cstring>

namespace platform {

waveport::waveport(eventloop& l, wavehandle h, wavedir d, const waveformat& f, targetid t)
    : loop(l), hnd(h), dir(d), fmt(f), target(t) {}

bool waveport::running() const {
    std::lock_guard<std::mutex> lock(mtx);
    return isRunning && isAttached.load();
}

std::size_t waveport::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mtx);
    std::size_t n = 0;
    for (const entry& e : queued)
        n += e.size - e.offset;
    return n;
}

std::uint64_t waveport::pulledBytes() const {
    std::lock_guard<std::mutex> lock(mtx);
    return pulledTotal;
}

void waveport::complete(waveheader* hdr, bool post) {
    std::uint32_t f = hdr->flags.load();
    hdr->flags.store((f & ~whdrInQueue) | whdrDone);
    if (!post)
        return;
    unsigned msg = dir == wavedir::output ? MM_WOM_DONE : MM_WIM_DATA;
    // The message goes through a call so that it can be dropped once the
    // handle is closed: the caller may free the header after close.
    std::weak_ptr<waveport> self = weak_from_this();
    loop.postCall([self, msg, hdr] {
        std::shared_ptr<waveport> p = self.lock();
        if (!p || !p->isAttached.load())
            return;
        p->loop.send(p->target, msg, p->hnd, reinterpret_cast<std::intptr_t>(hdr));
    });
}

void waveport::applyVolume(std::uint8_t* p, std::size_t bytes) const {
    std::uint32_t v = vol.load();
    if (v == 0xFFFFFFFFu || (fmt.channels == 1 && (v & 0xFFFF) == 0xFFFF))
        return;
    const std::uint32_t gain[2] = {v & 0xFFFF, v >> 16};
    const unsigned ch = fmt.channels;
    if (fmt.bitsPerSample == 8) {
        for (std::size_t i = 0; i < bytes; ++i) {
            int s = static_cast<int>(p[i]) - 128;
            s = static_cast<int>((static_cast<long long>(s) * gain[ch == 2 ? i % 2 : 0]) / 65535);
            p[i] = static_cast<std::uint8_t>(s + 128);
        }
        return;
    }
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        std::int16_t s;
        std::memcpy(&s, p + i, 2);
        std::uint32_t g = gain[ch == 2 ? (i / 2) % 2 : 0];
        s = static_cast<std::int16_t>((static_cast<long long>(s) * g) / 65535);
        std::memcpy(p + i, &s, 2);
    }
}

std::size_t waveport::pull(std::uint8_t* dst, std::size_t bytes, bool doneWhenPulled) {
    std::lock_guard<std::mutex> lock(mtx);
    if (dir != wavedir::output || !isRunning || !isAttached.load())
        return 0;
    std::size_t copied = 0;
    while (!queued.empty()) {
        entry& e = queued.front();
        std::size_t n = std::min<std::size_t>(e.size - e.offset, bytes - copied);
        if (n > 0) {
            std::memcpy(dst + copied, e.hdr->data + e.offset, n);
            e.offset += static_cast<std::uint32_t>(n);
            copied += n;
            pulledTotal += n;
        }
        if (e.offset < e.size)
            break;
        e.endPos = pulledTotal;
        consumed.push_back(e);
        queued.pop_front();
    }
    applyVolume(dst, copied);
    if (doneWhenPulled) {
        while (!consumed.empty()) {
            complete(consumed.front().hdr, true);
            consumed.pop_front();
        }
    }
    return copied;
}

void waveport::played(std::uint64_t position) {
    std::lock_guard<std::mutex> lock(mtx);
    if (!isAttached.load())
        return;
    while (!consumed.empty() && consumed.front().endPos <= position) {
        complete(consumed.front().hdr, true);
        consumed.pop_front();
    }
}

std::size_t waveport::push(const std::uint8_t* src, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mtx);
    if (dir != wavedir::input || !isRunning || !isAttached.load())
        return 0;
    std::size_t taken = 0;
    while (!queued.empty()) {
        entry& e = queued.front();
        std::size_t n = std::min<std::size_t>(e.size - e.offset, bytes - taken);
        if (n > 0) {
            std::memcpy(e.hdr->data + e.offset, src + taken, n);
            e.offset += static_cast<std::uint32_t>(n);
            taken += n;
        }
        if (e.offset < e.size)
            break;
        e.hdr->bytesRecorded = e.offset;
        complete(e.hdr, true);
        queued.pop_front();
    }
    return taken;
}

void waveport::enqueue(waveheader* hdr) {
    std::lock_guard<std::mutex> lock(mtx);
    std::uint32_t size = hdr->length - hdr->length % fmt.blockAlign;
    queued.push_back(entry{hdr, size, 0, 0});
}

void waveport::setRunning(bool r) {
    std::lock_guard<std::mutex> lock(mtx);
    isRunning = r;
}

void waveport::returnAll(bool post) {
    std::lock_guard<std::mutex> lock(mtx);
    returnAllLocked(post);
}

void waveport::returnAllLocked(bool post) {
    for (const entry& e : consumed)
        complete(e.hdr, post);
    consumed.clear();
    for (const entry& e : queued) {
        if (dir == wavedir::input)
            e.hdr->bytesRecorded = e.offset;
        complete(e.hdr, post);
    }
    queued.clear();
    if (dir == wavedir::input)
        isRunning = false;
}

void waveport::detach() {
    std::lock_guard<std::mutex> lock(mtx);
    returnAllLocked(false);
    isAttached.store(false);
    isRunning = false;
}

} // namespace platform

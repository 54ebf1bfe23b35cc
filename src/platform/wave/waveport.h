// The queue of one open wave handle, shared between the wave layer (loop
// thread) and the backend that moves its audio (any thread).
//
// Output: the backend pulls bytes at its pace; a buffer whose last byte has
// been pulled is done at once, or, for a device with latency, when the
// backend reports that its playback position has passed it (played()).
// Input: the backend pushes what the device captured; a buffer is done when it
// is full. Done means: flags get whdrDone (whdrInQueue cleared), and a
// MM_WOM_DONE / MM_WIM_DATA message is posted to the handle's target, through
// the loop, in the order the buffers were done. The message is dropped when
// the handle has been closed by then.
//
// Threads: one backend calls pull/push/played, from its audio thread or from
// the loop thread (a loop-driven device); the wave layer's part (below "wave
// layer only") is loop-thread only. The headers travel from the loop thread
// to the backend through a single-producer single-consumer ring, and the
// backend's regular work takes no lock: only a reset, a close, a change of
// the running state and the rare growth of the ring wait for the backend's
// pass in progress to end (wavegate.h).
#pragma once

#include "platform/eventloop/eventloop.h"
#include "platform/wave/wave.h"
#include "platform/wave/wavegate.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class waveport : public std::enable_shared_from_this<waveport> {
public:
    waveport(eventloop& loop, wavehandle handle, wavedir dir, const waveformat& format,
             targetid target, wavelatency latency = wavelatency::playout);

    wavedir direction() const { return dir; }
    // What the opener asked of the device's own buffering.
    wavelatency latency() const { return lat; }
    const waveformat& format() const { return fmt; }
    wavehandle handle() const { return hnd; }

    // Output: not paused. Input: started. False once detached.
    bool running() const;
    // Bytes queued and not yet pulled (output) or not yet filled (input).
    std::size_t queuedBytes() const;

    // Output: copies up to `bytes` of queued audio, in queue order, to `dst`;
    // returns the bytes copied (0 while paused, detached or with nothing
    // queued; the backend plays silence for the rest). Applies the volume.
    // With doneWhenPulled, buffers emptied are done now; otherwise they wait
    // for played().
    std::size_t pull(std::uint8_t* dst, std::size_t bytes, bool doneWhenPulled = true);
    // Output: bytes pulled since the handle was opened (a position in the
    // stream of pulled audio; silence is not counted).
    std::uint64_t pulledBytes() const;
    // Output: the device has played the pulled audio up to `position`
    // (a value of pulledBytes()); buffers ending there or before are done.
    void played(std::uint64_t position);

    // Input: copies `bytes` of captured audio into the queued buffers, in
    // order; returns the bytes taken (0 while stopped or detached; what does
    // not fit is lost, as on an overrun).
    std::size_t push(const std::uint8_t* src, std::size_t bytes);

    // --- wave layer only (loop thread) ---
    // Queues a header (flags already updated by the caller).
    void enqueue(waveheader* hdr);
    void setRunning(bool running);
    // Returns every queued buffer, done bit set; posts their messages unless
    // `post` is false.
    void returnAll(bool post);
    // The handle is closing: return everything without messages and ignore
    // every later call; messages already posted are dropped.
    void detach();
    bool attached() const { return isAttached.load(std::memory_order_acquire); }
    // A tap: an input port that gets a copy of every byte this port moves
    // (output: what was pulled, before the volume; input: what the buffers
    // took), in the backend's own steps, so a listener hears the audio with
    // the backend's latency instead of this port's buffer size. The copy
    // goes into the tap's own buffers and never changes this port's. Null
    // removes it. Exclusive: no pass of the backend sees a half change.
    void setTap(std::shared_ptr<waveport> tap);
    void setVolume(std::uint32_t v) { vol.store(v); }
    std::uint32_t volume() const { return vol.load(); }

private:
    struct entry {
        waveheader* hdr;      // set by the loop thread before the slot is published
        std::uint32_t size;   // whole frames of the header's length, in bytes
        std::uint32_t offset; // backend: bytes pulled or filled so far
        std::uint64_t endPos; // backend, output: pulledBytes() at its last byte, once pulled
    };

    // Sets the done bit and posts the message. Called inside the gate (a
    // backend pass or an exclusive change), so messages keep the order of
    // completion.
    void complete(waveheader* hdr, bool post);
    // Completes the slots [doneIdx, upTo) and frees them for the loop thread.
    void completeUpTo(std::uint64_t upTo);
    void returnAllLocked(bool post);
    // The tapped port's pass gives a copy here (backend thread).
    void tapIn(const std::uint8_t* src, std::size_t bytes);
    void grow();
    void applyVolume(std::uint8_t* p, std::size_t bytes) const;

    eventloop& loop;
    const wavehandle hnd;
    const wavedir dir;
    const waveformat fmt;
    const targetid target;
    const wavelatency lat;

    // The ring of headers not yet done, in queue order, by ever-growing
    // index: [doneIdx, pulledIdx) pulled and waiting for played() (output
    // with a device latency), [pulledIdx, tail) queued. The loop thread
    // writes a slot and then publishes it by `tail`; the backend frees slots
    // by `doneIdx`. The vector is replaced (grown) only under the gate.
    std::vector<entry> ring;
    std::uint64_t mask;
    std::atomic<std::uint64_t> tail{0};    // loop thread
    std::atomic<std::uint64_t> doneIdx{0}; // backend (or under the gate)
    std::uint64_t pulledIdx = 0;           // backend (or under the gate)
    std::atomic<std::uint64_t> pulledTotal{0};
    std::atomic<bool> isRunning{false};
    std::atomic<bool> isAttached{true};
    std::atomic<std::uint32_t> vol{0xFFFFFFFFu};
    std::shared_ptr<waveport> tapPort; // changed only under the gate's lock
    mutable wavegate gate;             // const queries are exclusive too
};

} // namespace platform

// A gate between one thread that does the regular work on shared state (the
// backend moving audio every few milliseconds) and rare exclusive changes of
// that state from another thread (the loop thread resetting or closing a
// handle), without a lock on the regular path.
//
// Each side announces itself before it looks at the other (Dekker's
// pattern), so at most one of them is ever inside. An exclusive change
// announces itself, waits (yielding) until a regular pass in progress has
// left, and keeps new ones out until it ends; a regular pass that finds a
// change announced does nothing this time.
//
// The regular side is the frequent one, so the ordering its announcement
// needs (its store before its load) is paid for by the exclusive side: the
// kernel's process-wide memory barrier (membarrier, private expedited)
// interrupts every running thread of the process with a full barrier, so the
// regular side needs only a compiler barrier and plain loads and stores. On
// a kernel without it, both sides use sequentially consistent stores (one
// exchange instruction for the regular side).
//
// One thread at a time on each side: one backend, one loop thread (which may
// be the same thread, for a device the loop drives). Exclusive sections do
// not nest.
#pragma once

#include <atomic>
#include <thread>

namespace platform {

class wavegate {
public:
    // The regular side: true when the state may be used now; then leave() must
    // follow. False while an exclusive change is in progress (nothing to leave).
    bool enter() {
        if (asymmetric) {
            busy.store(true, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            busy.store(true, std::memory_order_seq_cst);
        }
        if (closed.load(asymmetric ? std::memory_order_acquire : std::memory_order_seq_cst)) {
            busy.store(false, std::memory_order_release);
            return false;
        }
        return true;
    }
    void leave() { busy.store(false, std::memory_order_release); }

    // The exclusive side: returns once no regular pass is inside and none
    // will enter before unlock().
    void lock() {
        closed.store(true, std::memory_order_seq_cst);
        if (asymmetric)
            heavyBarrier();
        while (busy.load(std::memory_order_seq_cst))
            std::this_thread::yield();
    }
    void unlock() { closed.store(false, std::memory_order_release); }

    // Whether the process-wide barrier is in use (registered once per process).
    static bool processBarrierAvailable();

    // A regular pass for a scope: enters, and leaves at its end if it got in.
    class pass {
    public:
        explicit pass(wavegate& g) : gate(g), open(g.enter()) {}
        ~pass() {
            if (open)
                gate.leave();
        }
        pass(const pass&) = delete;
        pass& operator=(const pass&) = delete;
        explicit operator bool() const { return open; }

    private:
        wavegate& gate;
        bool open;
    };

private:
    static void heavyBarrier();

    const bool asymmetric = processBarrierAvailable();
    std::atomic<bool> busy{false};   // a regular pass is inside
    std::atomic<bool> closed{false}; // an exclusive change is announced or in progress
};

} // namespace platform

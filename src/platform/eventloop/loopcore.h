// The bookkeeping both message loops share: the targets and their handlers,
// the queue of posted messages and calls, and the timers with their
// deadlines. The loops differ only in where time comes from and in how they
// wait; loopcore decides what is delivered and in which order, so the two
// behave alike. Not for use outside the eventloop implementations.
//
// Order: posted items go out in posting order. Timers fire in deadline order
// (ties in the order they were set) and only when nothing posted is waiting,
// as window timers do. A handler may create and destroy targets (its own
// included), post, send, set and kill timers and run a nested loop: nothing
// here holds an iterator or a lock across a handler call.
#pragma once

#include "platform/eventloop/eventloop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {

class loopcore {
public:
    using ms = std::chrono::milliseconds;

    // `wake` is called (with the queue's lock held, so it must not call back
    // into the core) when an item is queued and no wake-up is outstanding;
    // the loop then calls clearWake() before it drains the queue. Any thread.
    explicit loopcore(std::function<void()> wake);
    // Leaves the destroying thread's held wake-ups (see postbatch).
    ~loopcore();
    loopcore(const loopcore&) = delete;
    loopcore& operator=(const loopcore&) = delete;

    targetid createTarget(msghandler handler);
    void destroyTarget(targetid target);
    bool isTarget(targetid target) const;

    // Any thread. False once shut down.
    bool post(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    bool postCall(std::function<void()> call);

    std::intptr_t send(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // Periods below 1 ms count as 1 ms.
    void setTimer(targetid target, unsigned id, unsigned periodMs, ms now);
    void killTimer(targetid target, unsigned id);

    // Something posted waits in the queue. Any thread.
    bool hasQueued() const;
    std::size_t queuedCount() const;
    // The earliest timer deadline, if any timer runs.
    std::optional<ms> nextDeadline() const;
    // The latest moment the loop may wake for its timers: each timer may be
    // late by a twentieth of its period, 20 ms at most, so that a loop woken
    // for posts anyway fires the timers due by then and needs no wake-up of
    // their own. Timers still fire only once due, never early.
    std::optional<ms> latestWake() const;
    // Number of timers whose deadline is at or before `now`.
    std::size_t dueTimers(ms now) const;

    // Takes the oldest queued item and delivers it; false when none waits.
    bool deliverOne();
    // Fires the earliest timer due at `now` (its next deadline set before its
    // handler runs); false when none is due.
    bool fireOne(ms now);

    // Marks the outstanding wake-up as taken; later posts wake again.
    void clearWake();
    // Requests a wake-up even if one seems outstanding (a nested loop that
    // must see items its caller had already taken charge of).
    void forceWake();

    // Drops everything queued; later posts are refused.
    void shutdown();

    // A postbatch of this thread ended: wakes the loop for what was queued
    // meanwhile, unless a wake-up is outstanding.
    void endBatch();

private:
    struct item {
        targetid target;
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        std::function<void()> call; // set for postCall items (target 0)
    };
    struct timer {
        targetid target;
        unsigned id;
        ms period;
        ms deadline;
        std::uint64_t seq; // order of setting, for equal deadlines
    };

    bool enqueue(item it);
    std::intptr_t deliver(targetid target, unsigned msg, std::uintptr_t wParam,
                          std::intptr_t lParam);

    std::function<void()> wake;

    mutable std::mutex qlock; // guards queue, wakePending, stopped
    std::deque<item> queue;   // posted items, oldest first
    bool wakePending = false; // a wake-up was requested and not yet taken
    bool stopped = false;     // shut down: posts refused

    // Loop thread only from here on.
    std::unordered_map<targetid, std::shared_ptr<msghandler>> targets;
    targetid lastId = 0;       // ids are handed out increasing, never 0
    std::vector<timer> timers; // few per program; searched linearly
    std::uint64_t timerSeq = 0;
};

} // namespace platform

// The media tick's wake-up: a timer on the stack thread that fires at a
// deadline of the monotonic clock with microsecond resolution. The library's
// own timers count whole milliseconds (a 20 ms schedule woken by them leaves
// up to a millisecond late every tick); this one is a timerfd armed at an
// absolute time and watched by the library's poll, so the tick runs within
// the kernel's wake-up latency of its deadline and late ticks do not add up.
// Where no timerfd can be had, the library's timer stands in (rounded up to
// whole milliseconds, as before).
//
// Stack thread only: the descriptor is made and watched on the thread that
// runs the library's loop, at the first `at`; `close` (or the destructor,
// on that thread) ends the watch.
#pragma once

#include <cstdint>

#include <re.h>

namespace platform::sip {

class ticktimer {
public:
    using handler = void (*)(void* arg);

    ticktimer(handler onTick, void* arg);
    ~ticktimer();
    ticktimer(const ticktimer&) = delete;
    ticktimer& operator=(const ticktimer&) = delete;

    // Runs the handler once, at `deadlineUs` of monoUs() (at once when that
    // has passed); a pending deadline is replaced.
    void at(std::uint64_t deadlineUs);
    // No deadline pending any more.
    void cancel();
    // Cancels and gives the descriptor back.
    void close();

private:
    static void readable(int flags, void* arg);
    static void fallbackFired(void* arg);
    bool open();

    handler onTick;
    void* arg;
    int fd = -1;
    bool failed = false; // no timerfd: the library's timer is used
    struct tmr fallback {};
};

} // namespace platform::sip

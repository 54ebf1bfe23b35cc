// The message loop: targets, posted messages and timers.
//
// All application state lives on one thread, the loop thread. Everything that
// happens reaches it as a message to a *target* (one window, line or
// other receiver): a message number and two parameters, handled to completion before
// the next. Targets are created and destroyed by id; a destroyed target
// receives nothing more, not even messages already queued for it.
//
// Threads other than the loop thread (the SIP stack, the audio callback, the
// SMTP worker) may only call post() and postCall(); everything else is for the
// loop thread alone.
//
// Two implementations pass the same behaviour tests: qteventloop (the program,
// over the Qt Core event loop) and virtualloop (tests, with virtual time).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

// A target's id. 0 is never a target.
using targetid = std::uint32_t;

// Handler of one target: (message number, wParam, lParam) -> result.
using msghandler =
    std::function<std::intptr_t(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)>;

// Message number a timer arrives as; wParam is the timer id.
inline constexpr unsigned msgTimer = 0x0113;

class eventloop {
public:
    virtual ~eventloop() = default;

    // Creates a target whose messages go to `handler`. Loop thread only.
    virtual targetid createTarget(msghandler handler) = 0;

    // Destroys a target: its timers stop and messages still queued for it are
    // dropped. Safe from inside the target's own handler. Loop thread only.
    virtual void destroyTarget(targetid target) = 0;

    // True while `target` exists. Loop thread only.
    virtual bool isTarget(targetid target) const = 0;

    // Queues a message for `target`; delivered on the loop thread in posting
    // order (across all targets). Any thread. Returns false when the loop has
    // been shut down (the message is dropped); a message to a target that is
    // gone by delivery time is dropped silently.
    virtual bool post(targetid target, unsigned msg, std::uintptr_t wParam,
                      std::intptr_t lParam) = 0;

    // Queues a call to run on the loop thread, in the same order as posts.
    // Any thread. For platform layers that hand results back to the loop.
    virtual bool postCall(std::function<void()> call) = 0;

    // Calls the target's handler at once and returns its result (0 when the
    // target does not exist). Loop thread only.
    virtual std::intptr_t send(targetid target, unsigned msg, std::uintptr_t wParam,
                               std::intptr_t lParam) = 0;

    // Starts timer `id` of `target`, firing every `periodMs` as msgTimer with
    // wParam = id; a running timer of the same id is replaced (its period
    // starts again now). A period of 0 counts as 1 ms. Nothing happens for a
    // target that does not exist. A timer fires only while no posted message
    // waits, and one that fell behind fires once, not once per missed period.
    // Loop thread only.
    virtual void setTimer(targetid target, unsigned id, unsigned periodMs) = 0;

    // Stops timer `id` of `target`; nothing when it is not running.
    virtual void killTimer(targetid target, unsigned id) = 0;

    // True when a posted message or call waits in the queue, or a timer is
    // due (nothing is removed). Loop thread only.
    virtual bool isMessageWaiting() const = 0;

    // Runs a nested loop (for modal dialogs) until exitNested() is called; posted
    // messages and timers go on being delivered meanwhile. Returns the code
    // given to exitNested().
    virtual int runNested() = 0;
    virtual void exitNested(int code) = 0;

    // Monotonic time of this loop, in milliseconds from an arbitrary start
    // (virtual in tests). Platform layers that pace themselves (the file sound
    // backend) use it so that they run in virtual time under test.
    virtual std::chrono::milliseconds now() const = 0;
};

// While one lives, what this thread posts or calls is queued at once but
// wakes its loop only when the outermost batch ends, once per loop: a thread
// that posts a burst (the media tick of every call) costs the loop thread one
// wake-up instead of one per item. A batch may defer its wake-ups to the end
// of this thread's next batch that does not defer, for a producer whose items
// can wait a little (finished audio buffers). A post outside any batch wakes
// its loop at once, and the loop then takes every item queued, held ones
// included. Order is kept. Every loop posted to must outlive the batch that
// holds its wake-up.
class postbatch {
public:
    postbatch();
    ~postbatch();
    postbatch(const postbatch&) = delete;
    postbatch& operator=(const postbatch&) = delete;

    // Ending this batch wakes nobody; its wake-ups wait for a later batch.
    void defer() { deferred = true; }

    // Whether this thread posted under a postnow since the batch began: its
    // loop is awake now (or about to be) and takes every item held so far,
    // so the batch's own wake-up may wait longer.
    bool postedNow() const;

private:
    bool deferred = false;
    unsigned nowPostsAtStart;
};

// While one lives, what this thread posts or calls wakes its loop at once,
// even inside a postbatch (and takes the items the batch holds along): for
// events someone is waiting for (a caller's key, the end of a call) that
// arise among items that may wait (finished audio buffers).
class postnow {
public:
    postnow();
    ~postnow();
    postnow(const postnow&) = delete;
    postnow& operator=(const postnow&) = delete;
};

} // namespace platform

// The message loop with virtual time. Each step delivers the oldest posted
// item, or else fires the earliest timer due now; time moves only in
// advance(), runUntil() and runNested(), and then straight to the next
// deadline, so a test of minutes of calls runs in milliseconds.
#include "platform/eventloop/virtualloop.h"

#include "platform/base/log.h"
#include "platform/eventloop/loopcore.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {

namespace {
using ms = std::chrono::milliseconds;
// How long a nested run may go on in virtual time before it is abandoned.
constexpr ms nestedBound{std::chrono::hours(1)};
} // namespace

struct virtualloop::state {
    std::mutex waitLock;
    std::condition_variable posted; // signalled on every wake-up of the core
    bool woken = false;             // guarded by waitLock
    loopcore core;
    ms now{0};

    // One entry per nested run, innermost last.
    struct nested {
        bool done = false;
        int code = 0;
    };
    std::vector<nested> nesting;

    state()
        : core([this] {
              // Called with the core's queue lock held; the queue lock is
              // never taken while waitLock is held.
              std::lock_guard<std::mutex> g(waitLock);
              woken = true;
              posted.notify_all();
          }) {}

    // One unit of work at the current time; false when there is none.
    bool step() {
        core.clearWake();
        if (core.deliverOne())
            return true;
        return core.fireOne(now);
    }
};

virtualloop::virtualloop() : s(std::make_unique<state>()) {}

virtualloop::~virtualloop() {
    s->core.shutdown();
}

targetid virtualloop::createTarget(msghandler handler) {
    return s->core.createTarget(std::move(handler));
}

void virtualloop::destroyTarget(targetid target) {
    s->core.destroyTarget(target);
}

bool virtualloop::isTarget(targetid target) const {
    return s->core.isTarget(target);
}

bool virtualloop::post(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return s->core.post(target, msg, wParam, lParam);
}

bool virtualloop::postCall(std::function<void()> call) {
    return s->core.postCall(std::move(call));
}

std::intptr_t virtualloop::send(targetid target, unsigned msg, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    return s->core.send(target, msg, wParam, lParam);
}

void virtualloop::setTimer(targetid target, unsigned id, unsigned periodMs) {
    s->core.setTimer(target, id, periodMs, s->now);
}

void virtualloop::killTimer(targetid target, unsigned id) {
    s->core.killTimer(target, id);
}

bool virtualloop::isMessageWaiting() const {
    return s->core.hasQueued() || s->core.dueTimers(s->now) != 0;
}

int virtualloop::runNested() {
    s->nesting.push_back({});
    const std::size_t level = s->nesting.size() - 1;
    const ms end = s->now + nestedBound;
    int code = -1;
    for (;;) {
        if (s->nesting[level].done) {
            code = s->nesting[level].code;
            break;
        }
        if (s->step())
            continue;
        std::optional<ms> next = s->core.nextDeadline();
        if (!next) {
            logLine("eventloop", "nested run ended: nothing left that could end it");
            break;
        }
        if (*next > end) {
            logLine("eventloop", "nested run ended: an hour of virtual time without an exit");
            break;
        }
        s->now = *next;
    }
    s->nesting.pop_back();
    return code;
}

void virtualloop::exitNested(int code) {
    for (auto level = s->nesting.rbegin(); level != s->nesting.rend(); ++level) {
        if (!level->done) {
            level->done = true;
            level->code = code;
            return;
        }
    }
}

std::chrono::milliseconds virtualloop::now() const {
    return s->now;
}

void virtualloop::runUntilIdle() {
    while (s->step()) {
    }
}

void virtualloop::advance(std::chrono::milliseconds by) {
    const ms end = s->now + by;
    for (;;) {
        runUntilIdle();
        std::optional<ms> next = s->core.nextDeadline();
        if (!next || *next > end)
            break;
        // A nested run inside a handler may have moved time past a deadline.
        if (*next > s->now)
            s->now = *next;
    }
    if (s->now < end)
        s->now = end;
}

bool virtualloop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const ms end = s->now + bound;
    for (;;) {
        if (done())
            return true;
        if (s->step())
            continue;
        std::optional<ms> next = s->core.nextDeadline();
        if (!next || *next > end)
            break;
        if (*next > s->now)
            s->now = *next;
    }
    if (s->now < end)
        s->now = end;
    return done();
}

bool virtualloop::waitForPost(std::chrono::milliseconds realTimeout) {
    {
        std::lock_guard<std::mutex> g(s->waitLock);
        s->woken = false;
    }
    // From here every post wakes us; those before are in the queue already.
    s->core.clearWake();
    if (s->core.hasQueued())
        return true;
    std::unique_lock<std::mutex> g(s->waitLock);
    s->posted.wait_for(g, realTimeout, [this] { return s->woken; });
    g.unlock();
    return isMessageWaiting();
}

void virtualloop::shutdown() {
    s->core.shutdown();
}

} // namespace platform

// The message loop with virtual time, for tests. Nothing happens until the
// test runs the loop; time moves only when the test advances it (or when
// runUntil needs it to reach the next timer). Deterministic: messages in
// posting order, timers in deadline order (ties in the order they were set),
// a timer only when no posted message waits.
//
// runNested() moves time from deadline to deadline like runUntil; when
// nothing is left that could ever end it (no message, no timer), or after an
// hour of virtual time without exitNested(), it logs the fact and returns -1
// rather than hang the test.
#pragma once

#include "platform/eventloop/eventloop.h"

#include <memory>

namespace platform {

class virtualloop final : public eventloop {
public:
    virtualloop();
    ~virtualloop() override;

    targetid createTarget(msghandler handler) override;
    void destroyTarget(targetid target) override;
    bool isTarget(targetid target) const override;
    bool post(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool postCall(std::function<void()> call) override;
    std::intptr_t send(targetid target, unsigned msg, std::uintptr_t wParam,
                       std::intptr_t lParam) override;
    void setTimer(targetid target, unsigned id, unsigned periodMs) override;
    void killTimer(targetid target, unsigned id) override;
    bool isMessageWaiting() const override;
    int runNested() override;
    void exitNested(int code) override;
    std::chrono::milliseconds now() const override;

    // Delivers every queued message, and every timer due at the current time,
    // until nothing is left to do now. Time does not move.
    void runUntilIdle();

    // Moves time forward by `ms`, firing each timer at its deadline (and
    // delivering what it posts) on the way.
    void advance(std::chrono::milliseconds ms);

    // Runs, moving time from deadline to deadline, until `done()` is true or
    // `bound` of virtual time has passed. Returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);

    // For tests whose real component posts from a thread of its own (an SMTP
    // worker, a SIP stack): blocks the calling thread, in real time, until a
    // posted item waits or `realTimeout` has passed. Returns isMessageWaiting().
    bool waitForPost(std::chrono::milliseconds realTimeout);

    // Drops what is queued and refuses later posts (post() returns false).
    void shutdown();

private:
    struct state;
    std::unique_ptr<state> s;
};

} // namespace platform

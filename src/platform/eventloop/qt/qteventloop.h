// The message loop of the program, over the Qt Core event loop
// (QCoreApplication headless, QApplication with the desktop). Our own queue
// keeps posting order and answers isMessageWaiting(); Qt only wakes the loop
// thread to drain it. Timers run on our own deadline bookkeeping driven by
// one Qt timer, so their order is the same as in the virtual loop.
#pragma once

#include "platform/eventloop/eventloop.h"

#include <memory>

namespace platform {

class qteventloop final : public eventloop {
public:
    // Needs a QCoreApplication (or QApplication) to exist; the loop thread is
    // the thread that constructs it.
    qteventloop();
    ~qteventloop() override;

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

    // Runs the application's main loop (QCoreApplication::exec) until quit().
    int run();
    void quit(int code);

    // Drops what is queued and refuses later posts (post() returns false);
    // for the program's shutdown, before the threads that post are stopped.
    void shutdown();

private:
    struct state;
    std::unique_ptr<state> s;
};

} // namespace platform

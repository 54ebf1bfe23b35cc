// The message loop over the Qt Core event loop. Qt does the waiting; the
// shared loopcore decides what is delivered. A post from any thread queues
// the item and, when no wake-up is outstanding, asks Qt (through a queued
// call to an object of the loop thread) to drain the queue. One single-shot
// Qt timer is kept armed for the latest moment the timers allow (a timer may
// be late by a twentieth of its period, 20 ms at most, so that it fires in a
// wake-up the loop has for posts anyway). Both wake-ups run the
// same dispatch, which works through at most what was waiting when it began
// and then yields to Qt, so a handler that keeps posting cannot starve the
// desktop's own events.
#include "platform/eventloop/qt/qteventloop.h"

#include "platform/eventloop/loopcore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace platform {

namespace {
using ms = std::chrono::milliseconds;
using steady = std::chrono::steady_clock;
} // namespace

struct qteventloop::state {
    steady::time_point start = steady::now();
    QObject waker;                    // lives on the loop thread; queued calls to it run there
    QTimer timer;                     // single shot, armed for the earliest deadline
    std::vector<QEventLoop*> nesting; // nested runs, innermost last
    loopcore core;

    state()
        : core([this] {
              // Called with the core's queue lock held, from any thread.
              QMetaObject::invokeMethod(
                  &waker, [this] { dispatch(); }, Qt::QueuedConnection);
          }) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &waker, [this] { dispatch(); });
    }

    ms now() const { return std::chrono::duration_cast<ms>(steady::now() - start); }

    void rearm() {
        // Timers may be a little late, so that those of many lines share
        // the wake-ups the loop has anyway (see latestWake).
        std::optional<ms> next = core.latestWake();
        if (!next) {
            timer.stop();
            return;
        }
        auto wait = std::max<ms::rep>((*next - now()).count(), 0);
        timer.start(static_cast<int>(std::min<ms::rep>(wait, 0x7fffffff)));
    }

    void dispatch() {
        core.clearWake();
        std::size_t budget = core.queuedCount() + core.dueTimers(now());
        while (budget-- > 0) {
            if (core.deliverOne())
                continue;
            if (!core.fireOne(now()))
                break;
        }
        // What is left (posted meanwhile, or beyond the budget) waits for the
        // next turn of Qt's loop.
        core.forceWake();
        rearm();
    }
};

qteventloop::qteventloop() : s(std::make_unique<state>()) {}

qteventloop::~qteventloop() {
    s->core.shutdown();
}

targetid qteventloop::createTarget(msghandler handler) {
    return s->core.createTarget(std::move(handler));
}

void qteventloop::destroyTarget(targetid target) {
    s->core.destroyTarget(target);
    s->rearm();
}

bool qteventloop::isTarget(targetid target) const {
    return s->core.isTarget(target);
}

bool qteventloop::post(targetid target, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return s->core.post(target, msg, wParam, lParam);
}

bool qteventloop::postCall(std::function<void()> call) {
    return s->core.postCall(std::move(call));
}

std::intptr_t qteventloop::send(targetid target, unsigned msg, std::uintptr_t wParam,
                                std::intptr_t lParam) {
    return s->core.send(target, msg, wParam, lParam);
}

void qteventloop::setTimer(targetid target, unsigned id, unsigned periodMs) {
    s->core.setTimer(target, id, periodMs, s->now());
    s->rearm();
}

void qteventloop::killTimer(targetid target, unsigned id) {
    s->core.killTimer(target, id);
    s->rearm();
}

bool qteventloop::isMessageWaiting() const {
    return s->core.hasQueued() || s->core.dueTimers(s->now()) != 0;
}

int qteventloop::runNested() {
    QEventLoop loop;
    s->nesting.push_back(&loop);
    // The caller may be a handler in the middle of a dispatch: the items and
    // timers that dispatch had still to handle must reach the nested loop.
    s->core.forceWake();
    s->rearm();
    int code = loop.exec();
    s->nesting.pop_back();
    return code;
}

void qteventloop::exitNested(int code) {
    if (!s->nesting.empty())
        s->nesting.back()->exit(code);
}

std::chrono::milliseconds qteventloop::now() const {
    return s->now();
}

int qteventloop::run() {
    s->core.forceWake();
    s->rearm();
    return QCoreApplication::exec();
}

void qteventloop::quit(int code) {
    QCoreApplication::exit(code);
}

void qteventloop::shutdown() {
    s->core.shutdown();
}

} // namespace platform

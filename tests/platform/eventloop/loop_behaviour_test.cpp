// The behaviour every message loop must show, run against both: the virtual
// loop and the Qt loop. A driver per loop says how to run it; the Qt driver
// runs real time, so its timer cases use short periods and generous bounds
// and assert only orders and counts, never durations.
#include "platform/eventloop/qt/qteventloop.h"
#include "platform/eventloop/virtualloop.h"
#include "qtapp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::eventloop;
using platform::msgTimer;
using platform::targetid;

struct virtualdriver {
    platform::virtualloop loop;

    // The inner runUntil spends virtual time, which can run out before a real thread gets to post.
    // Each time it gives up, this waits up to 5 s of real time for a post and tries again with the
    // full bound. If no post comes, the condition is checked one last time.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5000ms) {
        // Other threads may still be about to post: wait for them in real time.
        while (!loop.runUntil(done, bound))
            if (!loop.waitForPost(5000ms))
                return done();
        return true;
    }
    // Lets `span` of loop time pass, delivering all that happens in it.
    void runFor(std::chrono::milliseconds span) { loop.advance(span); }
};

struct qtdriver {
    qtdriver() { testsupport::qtApplication(); }
    platform::qteventloop loop;

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5000ms) {
        // A tick keeps processEvents from waiting longer than a few ms at a time.
        QTimer tick;
        // WaitForMoreEvents blocks until some event arrives. Without the tick, a quiet queue would
        // hold the loop below past its bound.
        tick.start(5);
        auto end = std::chrono::steady_clock::now() + bound;
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Asks again rather than returning a fixed value, so a condition met by the last batch of
        // events counts even if the time is up.
        return done();
    }
    // Runs a local Qt loop that a single-shot timer ends, so events are delivered for the whole
    // span. The local loop is also the timer's context object, which ties the callback to its
    // lifetime.
    void runFor(std::chrono::milliseconds span) {
        QEventLoop wait;
        QTimer::singleShot(static_cast<int>(span.count()), &wait, [&wait] { wait.quit(); });
        wait.exec();
    }
};

// What a handler saw: (target, message, wParam, lParam).
using seen = std::tuple<targetid, unsigned, std::uintptr_t, std::intptr_t>;

template <typename Driver> class loopbehaviour : public ::testing::Test {
protected:
    // Must stay ahead of the reference below, which binds to the loop inside it. The tests use
    // that reference to reach both loops through the common interface.
    Driver d;
    eventloop& loop = d.loop;
    std::vector<seen> log;

    // A target that records what it receives and answers `result`.
    targetid recorder(std::intptr_t result = 0) {
        // The id is known after createTarget returns, but the handler needs it to log. The shared
        // cell is filled by the assignment and kept alive by the handler's copy after this
        // function has returned.
        auto id = std::make_shared<targetid>(0);
        *id = loop.createTarget([this, id, result](unsigned m, std::uintptr_t w, std::intptr_t l) {
            log.emplace_back(*id, m, w, l);
            return result;
        });
        return *id;
    }
    // A target that records each timer and stops it: every timer fires once.
    targetid oneshots() {
        // Timers repeat until they are killed, so stopping each one from its own handler gives
        // exactly one log entry per timer, however slowly real time is sampled.
        auto id = std::make_shared<targetid>(0);
        *id = loop.createTarget([this, id](unsigned m, std::uintptr_t w, std::intptr_t l) {
            log.emplace_back(*id, m, w, l);
            if (m == msgTimer)
                loop.killTimer(*id, static_cast<unsigned>(w));
            return 0;
        });
        return *id;
    }
    // At least n, not exactly n, because several messages can be delivered between two checks.
    // Surplus entries are caught later, where the tests compare the log or its size.
    std::function<bool()> logged(std::size_t n) {
        return [this, n] { return log.size() >= n; };
    }
};

using drivers = ::testing::Types<virtualdriver, qtdriver>;
class drivernames {
public:
    // Gives the two instantiations readable names in the test output in place of the indexes
    // googletest would use.
    template <typename T> static std::string GetName(int) {
        return std::is_same_v<T, virtualdriver> ? "virtualloop" : "qteventloop";
    }
};
TYPED_TEST_SUITE(loopbehaviour, drivers, drivernames);

TYPED_TEST(loopbehaviour, PostsArriveInPostingOrderAcrossTargetsAndCalls) {
    // Members are reached through this-> because the fixture is a dependent base class, whose
    // names aren't looked up otherwise.
    targetid a = this->recorder(), b = this->recorder();
    EXPECT_TRUE(this->loop.post(a, 0x401, 1, -1));
    EXPECT_TRUE(this->loop.post(b, 0x402, 2, -2));
    EXPECT_TRUE(this->loop.postCall([this] { this->log.emplace_back(0, 0, 0, 0); }));
    EXPECT_TRUE(this->loop.post(a, 0x403, 3, -3));
    EXPECT_TRUE(this->d.runUntil(this->logged(4)));
    std::vector<seen> want{{a, 0x401, 1, -1}, {b, 0x402, 2, -2}, {0, 0, 0, 0}, {a, 0x403, 3, -3}};
    EXPECT_EQ(this->log, want);
}

TYPED_TEST(loopbehaviour, SendCallsAtOnceAndAnswersZeroForNoTarget) {
    targetid a = this->recorder(42);
    EXPECT_EQ(this->loop.send(a, 0x405, 7, 8), 42);
    // The loop hasn't run yet, so the entry can only come from send calling the handler directly.
    ASSERT_EQ(this->log.size(), 1u);
    // An id that no target in this test has. The 0 is told apart from a real answer by the
    // recorder's 42.
    EXPECT_EQ(this->loop.send(a + 1000, 0x405, 0, 0), 0);
    this->loop.destroyTarget(a);
    EXPECT_FALSE(this->loop.isTarget(a));
    EXPECT_EQ(this->loop.send(a, 0x405, 0, 0), 0);
    EXPECT_EQ(this->log.size(), 1u);
}

TYPED_TEST(loopbehaviour, DestroyedTargetReceivesNothingMore) {
    targetid a = this->recorder(), b = this->recorder();
    this->loop.post(a, 1, 0, 0);
    this->loop.post(b, 2, 0, 0);
    this->loop.setTimer(a, 5, 10);
    this->loop.destroyTarget(a);
    this->loop.post(a, 3, 0, 0); // accepted, dropped at delivery
    this->loop.post(b, 4, 0, 0);
    EXPECT_TRUE(this->d.runUntil(this->logged(2)));
    // Six periods of the 10 ms timer, so one that survived its target would have time to show in
    // the log.
    this->d.runFor(60ms);
    std::vector<seen> want{{b, 2, 0, 0}, {b, 4, 0, 0}};
    EXPECT_EQ(this->log, want);
}

TYPED_TEST(loopbehaviour, HandlerMayDestroyItselfAndCreatePostAndTime) {
    targetid b = this->recorder();
    auto self = std::make_shared<targetid>(0);
    targetid created = 0;
    *self = this->loop.createTarget([&, self](unsigned m, std::uintptr_t, std::intptr_t) {
        this->log.emplace_back(*self, m, 0, 0);
        if (m == 1) {
            // The handler destroys its own target while it is still running and then goes on using
            // its captures, so the loop must keep the handler alive until it returns.
            this->loop.destroyTarget(*self);
            created = this->recorder();
            this->loop.post(created, 9, 0, 0);
            this->loop.setTimer(created, 1, 5);
            this->loop.post(b, 8, 0, 0);
        }
        return 0;
    });
    this->loop.post(*self, 1, 0, 0);
    this->loop.post(*self, 2, 0, 0); // queued before the destruction: dropped
    // Fatal, because the comparison below takes the first four entries of the log.
    ASSERT_TRUE(this->d.runUntil(this->logged(4)));
    // The created target is a plain recorder that never stops its timer. It may fire again before
    // this line, which is why just the first four entries are compared.
    this->loop.killTimer(created, 1);
    std::vector<seen> want{
        {*self, 1, 0, 0}, {created, 9, 0, 0}, {b, 8, 0, 0}, {created, msgTimer, 1, 0}};
    EXPECT_EQ(std::vector<seen>(this->log.begin(), this->log.begin() + 4), want);
}

TYPED_TEST(loopbehaviour, PostsFromOtherThreadsKeepEachThreadsOrder) {
    targetid a = this->recorder();
    constexpr int threads = 4, each = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                this->loop.post(a, 0x400, static_cast<std::uintptr_t>(t), i);
        });
    // Delivery runs while the threads are still posting; joining first would test nothing but a
    // queue that is already full.
    EXPECT_TRUE(this->d.runUntil(this->logged(threads * each), 20000ms));
    for (auto& p : posters)
        p.join();
    ASSERT_EQ(this->log.size(), std::size_t{threads * each});
    // The next number expected from each thread. Threads may interleave freely, but each must
    // count from 0 to 499 without a gap or repeat.
    std::vector<std::intptr_t> next(threads, 0);
    for (const seen& s : this->log) {
        auto t = std::get<2>(s);
        EXPECT_EQ(std::get<3>(s), next[t]++) << "thread " << t;
    }
}

TYPED_TEST(loopbehaviour, TimersFireInDeadlineOrderAndNeverForADestroyedTarget) {
    targetid a = this->oneshots(), b = this->oneshots(), gone = this->oneshots();
    // Set in an order that differs from the deadlines (60, 20, 40), so firing in setting order
    // would fail. The destroyed target's timer would have been the first of all.
    this->loop.setTimer(a, 3, 60);
    this->loop.setTimer(b, 1, 20);
    this->loop.setTimer(a, 2, 40);
    this->loop.setTimer(gone, 1, 10);
    this->loop.destroyTarget(gone);
    EXPECT_TRUE(this->d.runUntil(this->logged(3)));
    this->d.runFor(30ms);
    std::vector<seen> want{{b, msgTimer, 1, 0}, {a, msgTimer, 2, 0}, {a, msgTimer, 3, 0}};
    EXPECT_EQ(this->log, want);
}

TYPED_TEST(loopbehaviour, HandlerStopsOrRestartsItsOwnTimer) {
    int once = 0, restarted = 0;
    targetid a = 0, b = 0;
    a = this->loop.createTarget([&](unsigned m, std::uintptr_t w, std::intptr_t) {
        if (m == msgTimer && w == 1) {
            ++once;
            this->loop.killTimer(a, 1);
        }
        return 0;
    });
    b = this->loop.createTarget([&](unsigned m, std::uintptr_t w, std::intptr_t) {
        // The counter moves on every firing of timer 7. Firings one and two set the timer again;
        // the third makes it 3, so this branch is skipped and the next one kills the timer.
        if (m == msgTimer && w == 7 && ++restarted < 3)
            this->loop.setTimer(b, 7, 5); // replaces the running timer
        if (m == msgTimer && restarted >= 3)
            this->loop.killTimer(b, 7);
        return 0;
    });
    this->loop.setTimer(a, 1, 5);
    this->loop.setTimer(b, 7, 5);
    EXPECT_TRUE(this->d.runUntil([&] { return restarted >= 3; }));
    // Several more periods, so a timer that was not really stopped would push one of the counts
    // too high.
    this->d.runFor(30ms);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(restarted, 3);
    EXPECT_FALSE(this->loop.isMessageWaiting());
}

TYPED_TEST(loopbehaviour, MessageWaitingPeeksWithoutRemoving) {
    targetid a = this->recorder();
    EXPECT_FALSE(this->loop.isMessageWaiting());
    this->loop.post(a, 1, 0, 0);
    EXPECT_TRUE(this->loop.isMessageWaiting());
    EXPECT_TRUE(this->loop.isMessageWaiting());
    EXPECT_TRUE(this->d.runUntil(this->logged(1)));
    EXPECT_FALSE(this->loop.isMessageWaiting());
    EXPECT_EQ(this->log.size(), 1u);
}

TYPED_TEST(loopbehaviour, NestedRunsGoOnDeliveringPostsAndTimers) {
    targetid a = this->recorder();
    int outerCode = 0, innerCode = 0;
    bool finished = false;
    targetid modal = 0, watch = 0;
    // Message 1 opens the outer nested run. Inside it, a's message arrives and the timer fires,
    // and watch posts message 2. That re-enters this handler while the first call is still
    // waiting, and opens the inner run.
    modal = this->loop.createTarget([&](unsigned m, std::uintptr_t, std::intptr_t) {
        if (m == 1) {
            this->loop.setTimer(watch, 4, 5);
            outerCode = this->loop.runNested();
            finished = true;
        } else if (m == 2) {
            // A dialog opened from inside another.
            this->loop.postCall([&] { this->loop.exitNested(22); });
            innerCode = this->loop.runNested();
            // The inner run has returned by now, so this ends the outer one. The codes 22 and 11
            // differ to show that each exit reaches the run it was meant for.
            this->loop.exitNested(11);
        }
        return 0;
    });
    watch = this->loop.createTarget([&](unsigned m, std::uintptr_t w, std::intptr_t) {
        this->log.emplace_back(watch, m, w, 0);
        this->loop.killTimer(watch, 4);
        this->loop.post(modal, 2, 0, 0);
        return 0;
    });
    this->loop.post(modal, 1, 0, 0);
    this->loop.post(a, 5, 0, 0); // queued behind the message that opens the dialog
    EXPECT_TRUE(this->d.runUntil([&] { return finished; }));
    EXPECT_EQ(innerCode, 22);
    EXPECT_EQ(outerCode, 11);
    std::vector<seen> want{{a, 5, 0, 0}, {watch, msgTimer, 4, 0}};
    EXPECT_EQ(this->log, want);
}

TYPED_TEST(loopbehaviour, ShutDownLoopRefusesPosts) {
    targetid a = this->recorder();
    // Queued while the loop still accepts posts. Shutdown has to discard it, as the empty log at
    // the end shows.
    this->loop.post(a, 1, 0, 0);
    this->d.loop.shutdown();
    EXPECT_FALSE(this->loop.post(a, 2, 0, 0));
    EXPECT_FALSE(this->loop.postCall([] {}));
    EXPECT_FALSE(this->loop.isMessageWaiting());
    this->d.runFor(10ms);
    EXPECT_TRUE(this->log.empty());
}

} // namespace

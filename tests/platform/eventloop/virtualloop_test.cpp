// What only the virtual loop promises: exact virtual times, ties, and the
// ways a test drives it (advance, runUntil, runUntilIdle, waitForPost).
#include "platform/eventloop/virtualloop.h"

#include "platform/base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::msgTimer;
using platform::targetid;
using platform::virtualloop;

// Records (timer id, virtual time) of every timer it receives.
struct timerlog {
    // Binds the loop before id is initialised below, since members are initialised in declaration
    // order and id needs the loop. The handler captures this, so the object has to stay where it
    // was built.
    explicit timerlog(virtualloop& l) : loop(l) {}
    virtualloop& loop;
    std::vector<std::pair<unsigned, long long>> fired;
    targetid id = loop.createTarget([this](unsigned m, std::uintptr_t w, std::intptr_t) {
        if (m == msgTimer)
            fired.emplace_back(static_cast<unsigned>(w), loop.now().count());
        return 0;
    });
};

TEST(virtualloop, TimersFireAtTheirDeadlinesAsTimeAdvances) {
    virtualloop loop;
    timerlog t{loop};
    loop.setTimer(t.id, 1, 100);
    loop.advance(50ms);
    loop.setTimer(t.id, 2, 0); // counts as 1 ms
    // Timer 2 fires every millisecond from 51 on, so its entries fill most of the log and timer 1
    // is filtered out below to check its own times.
    loop.advance(300ms);
    EXPECT_EQ(loop.now(), 350ms);
    ASSERT_GE(t.fired.size(), 4u);
    EXPECT_EQ(t.fired[0], (std::pair<unsigned, long long>{2, 51}));
    std::vector<long long> ones;
    for (auto& f : t.fired)
        if (f.first == 1)
            ones.push_back(f.second);
    EXPECT_EQ(ones, (std::vector<long long>{100, 200, 300}));
}

TEST(virtualloop, ReplacingATimerRestartsItsPeriodAndTiesKeepSettingOrder) {
    virtualloop loop;
    timerlog t{loop};
    loop.setTimer(t.id, 1, 100);
    loop.setTimer(t.id, 2, 150);
    loop.setTimer(t.id, 3, 150);
    loop.advance(50ms);
    loop.setTimer(t.id, 1, 100); // now due at 150, set after 2 and 3
    // Ends at 150, where all three are due. An entry at 100 would mean that the replaced timer had
    // kept its first deadline.
    loop.advance(100ms);
    std::vector<std::pair<unsigned, long long>> want{{2, 150}, {3, 150}, {1, 150}};
    EXPECT_EQ(t.fired, want);
}

TEST(virtualloop, PostedMessagesGoBeforeADueTimer) {
    virtualloop loop;
    std::vector<std::pair<unsigned, std::uintptr_t>> order;
    targetid a = 0;
    a = loop.createTarget([&](unsigned m, std::uintptr_t w, std::intptr_t) {
        order.emplace_back(m, w);
        if (m == msgTimer) {
            loop.killTimer(a, static_cast<unsigned>(w));
            // Both timers are due at 10 and 5 was set first. Its post, and the post made while
            // handling that one, both go ahead of timer 6: a due timer waits until the queue is
            // empty.
            if (w == 5)
                loop.post(a, 1, 0, 0); // timer 6 is due too, but waits for this
        }
        if (m == 1) {
            EXPECT_TRUE(loop.isMessageWaiting()); // timer 6, due
            loop.post(a, 2, 0, 0);
        }
        return 0;
    });
    loop.setTimer(a, 5, 10);
    loop.setTimer(a, 6, 10);
    loop.advance(10ms);
    std::vector<std::pair<unsigned, std::uintptr_t>> want{
        {msgTimer, 5}, {1, 0}, {2, 0}, {msgTimer, 6}};
    EXPECT_EQ(order, want);
}

TEST(virtualloop, RunUntilMovesFromDeadlineToDeadlineWithinItsBound) {
    virtualloop loop;
    timerlog t{loop};
    loop.setTimer(t.id, 1, 1000);
    EXPECT_TRUE(loop.runUntil([&] { return t.fired.size() == 3; }, 10000ms));
    EXPECT_EQ(loop.now(), 3000ms); // stops as soon as the condition holds
    // The second run starts at 3000 and passes the deadlines 4000 and 5000, which brings the count
    // to five, then stops at 5500 between deadlines.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 2500ms));
    EXPECT_EQ(loop.now(), 5500ms); // the whole bound passed
    EXPECT_EQ(t.fired.size(), 5u);
    loop.killTimer(t.id, 1);
    EXPECT_FALSE(loop.runUntil([] { return false; }, 500ms)); // nothing left: bound passes
    EXPECT_EQ(loop.now(), 6000ms);
}

TEST(virtualloop, RunUntilIdleDeliversChainsWithoutMovingTime) {
    virtualloop loop;
    int count = 0;
    targetid a = 0;
    a = loop.createTarget([&](unsigned, std::uintptr_t w, std::intptr_t) {
        ++count;
        // The value counts from 0 to 99, so the chain is 100 messages long, each posted by the one
        // before it.
        if (w < 99)
            loop.post(a, 1, w + 1, 0);
        return 0;
    });
    // A timer set and killed at once must leave nothing behind: the count stays at the 100 posts.
    loop.setTimer(a, 1, 5);
    loop.killTimer(a, 1);
    loop.post(a, 1, 0, 0);
    loop.runUntilIdle();
    EXPECT_EQ(count, 100);
    EXPECT_EQ(loop.now(), 0ms);
}

TEST(virtualloop, NestedRunWithNothingToEndItReturnsMinusOne) {
    // The setting belongs to the platform, not to this loop, so it is switched back at the end for
    // the tests that follow.
    platform::setLogQuiet(true);
    virtualloop loop;
    int code = 0;
    targetid a = loop.createTarget([&](unsigned m, std::uintptr_t, std::intptr_t) {
        // With no posts and no timers left, nothing could ever end the nested run, so it returns
        // -1 instead of hanging.
        if (m == 1)
            code = loop.runNested();
        return 0;
    });
    loop.post(a, 1, 0, 0);
    loop.runUntilIdle();
    EXPECT_EQ(code, -1);

    // A timer that keeps running but never ends the dialog: abandoned after
    // an hour of virtual time.
    loop.setTimer(a, 1, 60000);
    loop.post(a, 1, 0, 0);
    loop.runUntilIdle();
    EXPECT_EQ(code, -1);
    EXPECT_GE(loop.now(), std::chrono::milliseconds(std::chrono::hours(1)));
    platform::setLogQuiet(false);
}

TEST(virtualloop, WaitForPostWakesOnAPostFromAnotherThread) {
    virtualloop loop;
    int got = 0;
    targetid a = loop.createTarget([&](unsigned, std::uintptr_t, std::intptr_t) {
        ++got;
        return 0;
    });
    // Nothing has been posted, so the wait runs out and reports false.
    EXPECT_FALSE(loop.waitForPost(1ms));
    std::thread poster([&] { loop.post(a, 1, 0, 0); });
    // Must report true whether the post comes before or during the wait. The ten seconds are real
    // time and merely bound a failure.
    EXPECT_TRUE(loop.waitForPost(10s));
    poster.join();
    // The wait itself delivers nothing; the message stays queued until the loop runs.
    loop.runUntilIdle();
    EXPECT_EQ(got, 1);
}

} // namespace

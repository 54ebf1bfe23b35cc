// What the loops share beyond the behaviour suite: a batch of posts wakes its
// loop once, when the outermost batch of the posting thread ends, or later
// when it defers (other threads' posts are not held, order is kept); timers
// may be late by a twentieth of their period, 20 ms at most, and are never
// early.
#include "platform/eventloop/loopcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using platform::loopcore;
using platform::postbatch;
using platform::postnow;

TEST(postbatch, ABurstWakesItsLoopOnceWhenTheOutermostBatchEnds) {
    std::atomic<int> wakes{0};
    std::vector<int> order;
    loopcore core([&] { ++wakes; });
    auto item = [&](int n) { return [&order, n] { order.push_back(n); }; };
    {
        postbatch outer;
        core.postCall(item(1));
        {
            postbatch inner;
            core.postCall(item(2));
        }
        EXPECT_EQ(wakes, 0);
        // Another thread's post wakes the loop at once.
        std::thread([&] { core.postCall(item(3)); }).join();
        EXPECT_EQ(wakes, 1);
        // The loop took that wake-up; this thread's next post waits again.
        core.clearWake();
        core.postCall(item(4));
        EXPECT_EQ(wakes, 1);
    }
    EXPECT_EQ(wakes, 2);
    while (core.deliverOne()) {
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    // A batch that queued nothing, or whose items were taken, wakes nobody.
    core.clearWake();
    { postbatch empty; }
    {
        postbatch taken;
        core.postCall(item(5));
        EXPECT_TRUE(core.deliverOne());
    }
    EXPECT_EQ(wakes, 2);
}

TEST(postbatch, ADeferredBatchWakesAtTheNextBatchThatDoesNotDeferOrAtAPlainPost) {
    std::atomic<int> wakes{0};
    std::vector<int> order;
    loopcore core([&] { ++wakes; });
    auto item = [&](int n) { return [&order, n] { order.push_back(n); }; };
    {
        postbatch held;
        core.postCall(item(1));
        held.defer();
    }
    {
        postbatch alsoHeld;
        core.postCall(item(2));
        alsoHeld.defer();
    }
    EXPECT_EQ(wakes, 0);
    { postbatch last; }
    EXPECT_EQ(wakes, 1);
    core.clearWake();
    while (core.deliverOne()) {
    }

    // A post outside any batch wakes the loop, which takes the held item too.
    {
        postbatch held;
        core.postCall(item(3));
        held.defer();
    }
    core.postCall(item(4));
    EXPECT_EQ(wakes, 2);
    core.clearWake();
    while (core.deliverOne()) {
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    { postbatch nothingLeft; }
    EXPECT_EQ(wakes, 2);
}

TEST(postnow, AnEventInsideADeferredBatchWakesAtOnceAndTakesTheHeldItemsAlong) {
    std::atomic<int> wakes{0};
    std::vector<int> order;
    loopcore core([&] { ++wakes; });
    auto item = [&](int n) { return [&order, n] { order.push_back(n); }; };
    {
        postbatch tick; // a media tick: a finished buffer, a key, another buffer
        tick.defer();
        core.postCall(item(1));
        EXPECT_EQ(wakes, 0);
        EXPECT_FALSE(tick.postedNow());
        {
            postnow key;
            core.postCall(item(2));
        }
        EXPECT_EQ(wakes, 1);
        EXPECT_TRUE(tick.postedNow());
        // The loop thread takes the wake-up and everything queued so far.
        core.clearWake();
        while (core.deliverOne()) {
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2}));
        core.postCall(item(3));
    }
    EXPECT_EQ(wakes, 1) << "after the event, buffers are held again";
    { postbatch next; }
    EXPECT_EQ(wakes, 2);
    while (core.deliverOne()) {
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(loopcore, TimersMayBeALittleLateButNeverEarly) {
    using ms = std::chrono::milliseconds;
    loopcore core([] {});
    platform::targetid t =
        core.createTarget([](unsigned, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    EXPECT_FALSE(core.latestWake());
    core.setTimer(t, 1, 1000, ms{0});
    EXPECT_EQ(*core.nextDeadline(), ms{1000});
    EXPECT_EQ(*core.latestWake(), ms{1020}); // 50 ms would be a twentieth: capped
    core.setTimer(t, 2, 100, ms{950});
    EXPECT_EQ(*core.nextDeadline(), ms{1000});
    EXPECT_EQ(*core.latestWake(), ms{1020}); // 1050 + 5 is later
    core.setTimer(t, 3, 40, ms{960});
    EXPECT_EQ(*core.latestWake(), ms{1002});
    EXPECT_FALSE(core.fireOne(ms{999}));
    EXPECT_EQ(core.dueTimers(ms{1000}), 2u);
}

} // namespace

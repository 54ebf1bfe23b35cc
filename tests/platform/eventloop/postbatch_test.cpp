// A batch of posts wakes its loop once, when the outermost batch of the
// posting thread ends; other threads' posts are not held; order is kept.
#include "platform/eventloop/loopcore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::loopcore;
using platform::postbatch;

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

} // namespace

// The SIP library's timers run on our time source, the monotonic clock: its
// own calls reach the tmr_jiffies the program defines.
#include "platform/telephony/sip/siptime.h"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <re.h>
#pragma GCC diagnostic pop

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace {

std::atomic<std::uint64_t> fakeUs{0};
std::uint64_t fakeClock() {
    return fakeUs.load();
}

std::uint64_t clockMs(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

TEST(siptime, TheLibrarysTimersFollowTheMonotonicClockNotTheWallClock) {
    std::uint64_t jiffies = tmr_jiffies();
    EXPECT_NEAR(static_cast<double>(jiffies), static_cast<double>(clockMs(CLOCK_MONOTONIC)), 100);
    EXPECT_GT(clockMs(CLOCK_REALTIME) - jiffies, 1000000u) << "not the wall clock";

    // The library's own timer code measures with the replaced source.
    std::thread([] {
        ASSERT_EQ(re_thread_init(), 0);
        platform::sip::setTimeSource(fakeClock);
        fakeUs = 1000000;
        struct tmr t;
        tmr_init(&t);
        bool fired = false;
        tmr_start(
            &t, 5000,
            [](void* arg) {
                *static_cast<bool*>(arg) = true;
                re_cancel();
            },
            &fired);
        EXPECT_EQ(tmr_get_expire(&t), 5000u);
        fakeUs += 3000000;
        EXPECT_EQ(tmr_get_expire(&t), 2000u);
        // Once the source says the time is up, the loop fires it at once.
        fakeUs += 2500000;
        auto before = std::chrono::steady_clock::now();
        re_main(nullptr);
        EXPECT_TRUE(fired);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
        tmr_cancel(&t);
        platform::sip::setTimeSource(nullptr);
        re_thread_close();
    }).join();
}

} // namespace

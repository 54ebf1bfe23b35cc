// The mail worker: outcomes arrive on the loop thread, in order, through the
// loop's queue; destroying the worker cancels a transfer that hangs.
#include "platform/mail/mailworker.h"

#include "platform/base/log.h"
#include "platform/eventloop/virtualloop.h"
#include "support/clearrelay.h"
#include "support/silentserver.h"
#include "support/smtpcapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::mailmessage;
using platform::sendresult;

using testsupport::clearRelay;

mailmessage to(const char* address) {
    mailmessage m;
    m.to = address;
    m.subject = address;
    m.body = "text\n";
    return m;
}

TEST(mailworker, outcomesArriveOnTheLoopThreadInOrder) {
    platform::setLogQuiet(true);
    testsupport::smtpcapture server;
    ASSERT_TRUE(server.running());
    platform::virtualloop loop;
    platform::mailworker worker(loop);
    std::vector<std::pair<std::string, bool>> outcomes;
    const auto loopThread = std::this_thread::get_id();
    for (const char* address : {"a@example.org", "refuse@example.org", "b@example.org"}) {
        worker.submit(clearRelay(server.port()), to(address), [&, address](const sendresult& r) {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            outcomes.emplace_back(address, r.accepted);
        });
    }
    EXPECT_TRUE(outcomes.empty()); // never from inside submit
    while (outcomes.size() < 3) {
        ASSERT_TRUE(loop.waitForPost(60s));
        loop.runUntilIdle();
    }
    std::vector<std::pair<std::string, bool>> expected = {
        {"a@example.org", true}, {"refuse@example.org", false}, {"b@example.org", true}};
    EXPECT_EQ(outcomes, expected);
    EXPECT_EQ(server.mails().size(), 2u);
    platform::setLogQuiet(false);
}

// A server that accepts the connection and never says a word: the worker's
// destructor must not wait for the 60 s reply timeout, and no outcome comes.
TEST(mailworker, destroyingCancelsAHangingTransfer) {
    testsupport::silentserver hang;
    ASSERT_TRUE(hang.listening());

    platform::virtualloop loop;
    bool called = false;
    {
        platform::mailworker worker(loop);
        for (int i = 0; i < 2; ++i)
            worker.submit(clearRelay(hang.port()), to("a@example.org"),
                          [&](const sendresult&) { called = true; });
        // The first transfer is under way once it has connected; it then
        // waits for a greeting that never comes.
        ASSERT_TRUE(hang.accept());
    }
    loop.runUntilIdle();
    EXPECT_FALSE(called);
}

} // namespace

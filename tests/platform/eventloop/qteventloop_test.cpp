// What only the Qt loop does: it runs the application's loop, and it shares
// the thread with Qt's own events, which a busy handler must not starve.
#include "platform/eventloop/qt/qteventloop.h"
#include "qtapp.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

void needApplication() {
    testsupport::qtApplication();
}

TEST(qteventloop, RunReturnsTheCodeGivenToQuit) {
    needApplication();
    platform::qteventloop loop;
    int calls = 0;
    loop.postCall([&] { ++calls; });
    loop.postCall([&] { loop.quit(7); });
    EXPECT_EQ(loop.run(), 7);
    EXPECT_EQ(calls, 1);
}

TEST(qteventloop, AHandlerThatKeepsPostingDoesNotStarveQtEvents) {
    needApplication();
    platform::qteventloop loop;
    // The handler gives up after `limit` turns, so a starving loop fails the
    // test instead of hanging it.
    constexpr long long limit = 100000;
    long long turns = 0, turnsAtQtEvent = -1;
    platform::targetid busy = 0;
    busy = loop.createTarget([&](unsigned, std::uintptr_t, std::intptr_t) {
        if (++turns < limit)
            loop.post(busy, 1, 0, 0);
        else
            loop.quit(1);
        return 0;
    });
    loop.post(busy, 1, 0, 0);
    QTimer soon;
    soon.setSingleShot(true);
    QObject::connect(&soon, &QTimer::timeout, [&] {
        turnsAtQtEvent = turns;
        loop.quit(0);
    });
    soon.start(0);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_GE(turnsAtQtEvent, 0);
    EXPECT_LT(turnsAtQtEvent, limit);
    loop.destroyTarget(busy);
}

} // namespace

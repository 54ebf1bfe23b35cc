// The frame: its attributes, the close decision with the start-at-log-on
// entry, the tray icon's activations, and the requests of later copies.
#include "uifixture.h"

#include "platform/shell/autostart.h"
#include "ui/frame.h"
#include "ui/main_dlg.h"
#include "ui/tmyglyph.h"

#include <QCoreApplication>
#include <QTest>

namespace {

using ui::boxanswer;
using uitest::uifixture;

class frametest : public uifixture {
protected:
    frametest() : win(loop, boxes, program) {
        win.trayHost = [] { return true; };
        win.onClosed = [this] { ++closes; };
        win.SetupWindow();
        win.show();
    }
    // The close button: the decision runs from Qt's queue.
    void clickClose() {
        QTest::mouseClick(win.client().closeButton, Qt::LeftButton);
        QCoreApplication::processEvents();
        loop.runUntilIdle();
    }
    std::string program = dirs.program() + "/orukepora";
    ui::frame win;
    int closes = 0;
};

TEST_F(frametest, TitleIconsAndSize) {
    EXPECT_EQ(win.windowTitle(), QStringLiteral("Kepora Telephone Answering"));
    EXPECT_FALSE(win.windowIcon().isNull());
    EXPECT_FALSE(win.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(win.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(win.size(), QSize(308, 294));
    EXPECT_EQ(win.client().parentWidget(), &win);
    EXPECT_FALSE(win.client().isWindow());
    EXPECT_TRUE(win.tray().toolTip().startsWith(QStringLiteral("Kepora Telephone Answering\n")));
    EXPECT_TRUE(win.tray().isVisible()); // shown even with no tray host
    win.client().SetupWindow();
    win.client().EvTimer(ui::logoTimerId);
    loop.advance(std::chrono::milliseconds(750));
    uitest::screenshot(win, "frame");
}

// CanClose as a table: mode x ending x uninstalling x tray host x the
// answer given.
TEST_F(frametest, CloseDecision) {
    struct row {
        const char* mode;
        bool ending, uninstalling, tray;
        boxanswer answer; // to "Confirm Close", when it is asked
        bool asked, closed, hidden, minimised, entry;
    };
    const row rows[] = {
        {"off", false, false, true, boxanswer::cancel, false, true, false, false, false},
        {"off", true, false, true, boxanswer::cancel, false, true, false, false, false},
        {"on", false, true, true, boxanswer::cancel, false, true, false, false, false},
        {"auto", true, true, true, boxanswer::cancel, false, true, false, false, false},
        {"on", false, false, true, boxanswer::yes, true, false, true, false, false},
        {"auto", false, false, true, boxanswer::yes, true, false, true, false, false},
        {"on", false, false, true, boxanswer::no, true, true, false, false, false},
        {"on", false, false, true, boxanswer::cancel, true, false, false, false, false},
        {"on", true, false, true, boxanswer::cancel, false, true, false, false, true},
        {"auto", true, false, true, boxanswer::cancel, false, true, false, false, true},
        // No tray host: Yes minimises, so the window can be found again.
        {"on", false, false, false, boxanswer::yes, true, false, false, true, false},
        {"auto", false, false, false, boxanswer::yes, true, false, false, true, false},
        {"on", false, false, false, boxanswer::no, true, true, false, false, false},
        {"on", false, false, false, boxanswer::cancel, true, false, false, false, false},
    };
    for (const row& r : rows) {
        for (bool entryBefore : {false, true}) {
            SCOPED_TRACE(std::string(r.mode) + (r.ending ? " ending" : "") +
                         (r.uninstalling ? " uninstalling" : "") +
                         (r.tray ? "" : " no tray") + (entryBefore ? ", entry before" : ""));
            ini(std::string("mode=") + r.mode + "\n");
            platform::removeAutostart(program);
            if (entryBefore) {
                ASSERT_TRUE(platform::addAutostart(program));
            }
            ui::frame f(loop, boxes, program);
            f.trayHost = [&r] { return r.tray; };
            int closed = 0;
            f.onClosed = [&] { ++closed; };
            f.show();
            f.ending = r.ending;
            f.uninstalling = r.uninstalling;
            boxes.boxes.clear();
            boxes.answers = {r.answer};
            f.close();
            loop.runUntilIdle();
            QCoreApplication::processEvents();
            ASSERT_EQ(boxes.boxes.size(), r.asked ? 1u : 0u);
            if (r.asked) {
                EXPECT_EQ(boxes.boxes[0].title, "Confirm Close");
                EXPECT_EQ(boxes.boxes[0].text,
                          std::string("Your Kepora Telephone Attendant is on.\n\nDo you want "
                                      "the Kepora to continue to run in the background?") +
                              (r.tray ? ""
                                      : "\n\nThere is no notification area: Yes minimises this "
                                        "window."));
            }
            EXPECT_EQ(closed, r.closed ? 1 : 0);
            EXPECT_EQ(!f.isVisible() && !r.closed, r.hidden);
            EXPECT_EQ(f.isVisible() && f.isMinimized(), r.minimised);
            EXPECT_EQ(platform::autostartNames(program), r.entry);
        }
    }
}

TEST_F(frametest, EndingIsNeverCleared) {
    ini("mode=on\n");
    EXPECT_TRUE(win.EvQueryEndSession()); // a shut-down announced...
    EXPECT_TRUE(platform::autostartNames(program));
    // ...and cancelled: a later close asks nothing and keeps the entry.
    clickClose();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(platform::autostartNames(program));
}

TEST_F(frametest, AnEntryOfAnotherProgramStays) {
    ini("mode=off\n");
    ASSERT_TRUE(platform::addAutostart("/opt/other/orukepora"));
    clickClose();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(platform::autostartNames("/opt/other/orukepora"));
    platform::removeAutostart("/opt/other/orukepora");
}

TEST_F(frametest, YesHidesAndTheTrayBringsItBack) {
    ini("mode=on\n");
    boxes.answers = {boxanswer::yes};
    clickClose();
    EXPECT_FALSE(win.isVisible());
    EXPECT_EQ(closes, 0);
    struct act {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    };
    for (act a : {act{QSystemTrayIcon::Context, false}, act{QSystemTrayIcon::DoubleClick, false},
                  act{QSystemTrayIcon::MiddleClick, false}, act{QSystemTrayIcon::Trigger, true}}) {
        SCOPED_TRACE(a.reason);
        Q_EMIT win.tray().activated(a.reason);
        EXPECT_EQ(win.isVisible(), a.shows);
    }
}

TEST_F(frametest, ShowRequestsActOnlyOnTheLeftButton) {
    win.info_close();
    ASSERT_FALSE(win.isVisible());
    for (std::intptr_t code : {ui::mouseRightDown, ui::mouseLeftDouble, std::intptr_t{0x202}}) {
        loop.post(win.hwnd(), ui::msgShow, ui::trayIconId, code);
        loop.runUntilIdle();
        EXPECT_FALSE(win.isVisible()) << code;
    }
    // The form the core posts for a new message that stays.
    loop.post(win.hwnd(), ui::msgShow, 0, ui::mouseLeftDown);
    loop.runUntilIdle();
    EXPECT_TRUE(win.isVisible());
    win.showMinimized();
    win.info_open(ui::mouseLeftDown);
    EXPECT_FALSE(win.isMinimized());
}

TEST_F(frametest, UninstallerRequestClosesWithoutAQuestion) {
    ini("mode=on\n");
    loop.post(win.hwnd(), ui::msgUninstall, 0, 0);
    loop.runUntilIdle();
    EXPECT_TRUE(win.uninstalling);
    win.requestClose();
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(platform::autostartNames(program));
}

TEST_F(frametest, HiddenFrameStillClosesOnRequest) {
    ini("mode=on\n");
    loop.post(win.hwnd(), ui::msgQueryEndSession, 0, 0);
    loop.runUntilIdle();
    EXPECT_TRUE(win.ending);
    win.info_close();
    win.requestClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(platform::autostartNames(program));
    platform::removeAutostart(program);
}

} // namespace

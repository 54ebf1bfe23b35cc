// The frame: its attributes, the close decision with the start-at-log-on
// entry, the tray icon's activations, its menu and what it shows, the
// requests of later copies, and the windows' roles for screen readers.
#include "uifixture.h"

#include "platform/shell/autostart.h"
#include "ui/application.h"
#include "ui/frame.h"
#include "ui/icmlist.h"
#include "ui/logowin.h"
#include "ui/main_dlg.h"
#include "ui/ogmname_dlg.h"
#include "ui/tmyglyph.h"

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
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
                         (r.uninstalling ? " uninstalling" : "") + (r.tray ? "" : " no tray") +
                         (entryBefore ? ", entry before" : ""));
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
    // The answer true lets the session end, and the entry is written at this moment, before any
    // close.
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
    // The entry names another path, so the close in mode off, which removes this program's own
    // entry, has to compare paths first.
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
    // Hiding is not closing: onClosed would end the program, and the tray icon could not bring the
    // window back.
    EXPECT_EQ(closes, 0);
    struct act {
        QSystemTrayIcon::ActivationReason reason;
        bool shows;
    };
    // Trigger has to come last. It shows the window, and after it the reasons that must do nothing
    // could not be told from it.
    for (act a : {act{QSystemTrayIcon::Context, false}, act{QSystemTrayIcon::DoubleClick, false},
                  act{QSystemTrayIcon::MiddleClick, false}, act{QSystemTrayIcon::Trigger, true}}) {
        SCOPED_TRACE(a.reason);
        // The signal is emitted by hand, so the test needs no tray host.
        Q_EMIT win.tray().activated(a.reason);
        EXPECT_EQ(win.isVisible(), a.shows);
    }
}

TEST_F(frametest, ShowRequestsActOnlyOnTheLeftButton) {
    win.info_close();
    ASSERT_FALSE(win.isVisible());
    // The message and the icon id are the right ones here; the code alone keeps the frame hidden.
    for (std::intptr_t code : {ui::mouseRightDown, ui::mouseLeftDouble, std::intptr_t{0x202}}) {
        loop.post(win.hwnd(), ui::msgShow, ui::trayIconId, code);
        loop.runUntilIdle();
        EXPECT_FALSE(win.isVisible()) << code;
    }
    // The form the core posts for a new message that stays.
    loop.post(win.hwnd(), ui::msgShow, 0, ui::mouseLeftDown);
    loop.runUntilIdle();
    EXPECT_TRUE(win.isVisible());
    // info_open() has to undo a minimised state too, not just a hidden one.
    win.showMinimized();
    win.info_open(ui::mouseLeftDown);
    EXPECT_FALSE(win.isMinimized());
}

TEST_F(frametest, UninstallerRequestClosesWithoutAQuestion) {
    ini("mode=on\n");
    // The posted message sets the flag and no more; the close is a separate request below, and the
    // flag is what spares it the question in mode on.
    loop.post(win.hwnd(), ui::msgUninstall, 0, 0);
    loop.runUntilIdle();
    EXPECT_TRUE(win.uninstalling);
    win.requestClose();
    // requestClose() returns before anything is closed, so the counter would still be 0 without
    // this.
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
    // Hidden first, so that the close request meets a window that is no longer visible; it must
    // still reach onClosed.
    win.info_close();
    win.requestClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(platform::autostartNames(program));
    platform::removeAutostart(program);
}

QAction* menuItem(ui::frame& f, const QString& text) {
    for (QAction* a : f.trayMenu().actions())
        if (a->text() == text)
            return a;
    ADD_FAILURE() << "no menu item " << text.toStdString();
    return nullptr;
}

TEST_F(frametest, TrayMenuSwitchesTheModeShowsAndQuits) {
    std::vector<std::string> items;
    for (QAction* a : win.trayMenu().actions())
        if (!a->isSeparator())
            items.push_back(a->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"&Show", "Answer O&ff", "Answer &Automatic",
                                               "Answer &On", "&Play newest message", "&Quit"}));
    const struct {
        const char* item;
        int mode;
        const char* button;
        const char* tip;
    } rows[] = {
        {"Answer O&ff", config::modeOff, "&Answer [OFF]", "Answer: Off"},
        {"Answer &On", config::modeOn, "&Answer [ON]", "Answer: On"},
        {"Answer &Automatic", config::modeAuto, "&Answer [AUTO]", "Answer: Automatic"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.item);
        menuItem(win, QString::fromUtf8(r.item))->trigger();
        EXPECT_EQ(config::settings().mode, r.mode);
        EXPECT_NE(iniText().find(std::string("mode=") + (r.mode == 0   ? "off"
                                                         : r.mode == 1 ? "auto"
                                                                       : "on")),
                  std::string::npos);
        EXPECT_EQ(win.client().modeButton->text().toStdString(), r.button);
        EXPECT_TRUE(win.tray().toolTip().contains(QString::fromUtf8(r.tip)));
        EXPECT_TRUE(menuItem(win, QString::fromUtf8(r.item))->isChecked());
    }
    // Quit is Close: answering, it asks; Yes keeps it running hidden.
    boxes.answers = {boxanswer::yes};
    menuItem(win, QStringLiteral("&Quit"))->trigger();
    QCoreApplication::processEvents();
    loop.runUntilIdle();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Confirm Close");
    EXPECT_FALSE(win.isVisible());
    EXPECT_EQ(closes, 0);
    menuItem(win, QStringLiteral("&Show"))->trigger();
    EXPECT_TRUE(win.isVisible());
}

// The icon and tip follow the lines (asked every second) and the messages.
TEST_F(frametest, TrayFollowsLinesAndMessages) {
    std::vector<std::string> troubles;
    std::vector<std::string> states = {"Line 0 (201@pbx.example.org): takes calls"};
    win.client().lineStates = [&] { return troubles.empty() ? states : troubles; };
    win.client().lineTroubles = [&] { return troubles; };
    win.client().SetupWindow();
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(win.trayShown().troubleOverlay);
    EXPECT_TRUE(win.tray().toolTip().endsWith(
        QStringLiteral("\nLine 0 (201@pbx.example.org): takes calls")));

    troubles = {
        "Line 0 (201@pbx.example.org): registration refused: wrong user name or password (401)"};
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(win.trayShown().troubleOverlay);
    EXPECT_TRUE(win.tray().toolTip().contains(QString::fromStdString(troubles[0])));
    EXPECT_EQ(win.client().statusText->text().toStdString(), troubles[0]);

    messages::msgid id = 0x7a3;
    win.client().addICM(id, "13-02-05 15:34 5550001  0:05");
    config::settings().setUnplayed(true);
    win.client().newMessage(id, "13-02-05 15:34 5550001  0:05");
    EXPECT_TRUE(win.trayShown().newOverlay);
    EXPECT_TRUE(win.tray().toolTip().contains(QStringLiteral("\nMessages: 1, 1 new\n")));
    QDir().mkpath(QStringLiteral(KEPORA_BINARY_DIR "/screenshots"));
    win.tray().icon().pixmap(64, 64).save(
        QStringLiteral(KEPORA_BINARY_DIR "/screenshots/tray_icon_trouble_new.png"));

    // Played: nothing new; the line recovers: no mark.
    menuItem(win, QStringLiteral("&Play newest message"))->trigger();
    EXPECT_FALSE(config::settings().unplayed);
    EXPECT_FALSE(win.trayShown().newOverlay);
    EXPECT_TRUE(win.tray().toolTip().contains(QStringLiteral("\nMessages: 1\n")));
    troubles.clear();
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_FALSE(win.trayShown().troubleOverlay);
    EXPECT_NE(win.client().statusText->text().toStdString().rfind("Line 0", 0), 0u)
        << "the trouble left the status area at once";
    win.tray().icon().pixmap(64, 64).save(
        QStringLiteral(KEPORA_BINARY_DIR "/screenshots/tray_icon_plain.png"));
    win.client().CleanupWindow();
}

// Screen readers see the program's windows as frames and dialogs, never as
// a client area.
TEST_F(frametest, WindowsReachTheAccessibilityBusWithTheirRoles) {
    // Before the windows, as the program does (Qt keeps an object's first
    // interface).
    ui::installAccessibleRoles();
    ui::frame f(loop, boxes, program);
    ui::logo_win logo(&f);
    ui::ogmname_dlg name(QStringLiteral("Greeting"), &f);
    const std::pair<QObject*, QAccessible::Role> rows[] = {
        {&f, QAccessible::Window}, {&logo, QAccessible::Window}, {&name, QAccessible::Dialog}};
    for (const auto& [object, role] : rows) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->role(), role) << object->objectName().toStdString();
    }
    // A plain widget inside a window keeps Qt's own role.
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(f.client().statusText);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->role(), QAccessible::StaticText);
}

// A name typed through the accessibility interface is taken; a proposal
// left alone stays whole even when it is longer than the box takes.
TEST_F(frametest, GreetingNameTypedThroughAccessibilityIsTaken) {
    {
        ui::ogmname_dlg name(QStringLiteral("Greeting"), &win);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(name.editBox());
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->editableTextInterface(), nullptr);
        a->editableTextInterface()->replaceText(0, a->textInterface()->characterCount(),
                                                QStringLiteral("Evening"));
        name.accept();
        EXPECT_EQ(name.name(), QStringLiteral("Evening"));
    }
    QString longName(ui::greetingNameMax + 5, u'x');
    ui::ogmname_dlg name(longName, &win);
    name.accept();
    EXPECT_EQ(name.name(), longName);
}

} // namespace

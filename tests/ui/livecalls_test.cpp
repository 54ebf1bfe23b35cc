// The calls being recorded, live over the message list: a row appears with
// the call's caller and time, Listen and Pick up act on it through the
// buttons, a taken call offers Hang up, and a call that records nothing
// (remote access) never shows.
#include "uifixture.h"

#include <filesystem>

#include "attendant/attendantfixture.h"
#include "config/configkeys.h"
#include "platform/wave/filedevice.h"
#include "telephony/screen.h"
#include "ui/application.h"
#include "ui/frame.h"
#include "ui/livecalls.h"
#include "ui/main_dlg.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>

using namespace std::chrono_literals;

namespace {

class livecallstest : public atttest::attendantfixture {
protected:
    livecallstest() {
        uitest::app();
        std::string speaker = dirs.inProgram("speaker.wav"), mic = dirs.inProgram("mic.wav");
        EXPECT_TRUE(platform::simprovider::writeWav(mic, calltest::tone(8000 * 60)));
        unsigned out = wave.registerDevice(platform::wavedir::output, "speaker",
                                           platform::makeFileOutputDevice(loop, speaker));
        unsigned in = wave.registerDevice(platform::wavedir::input, "mic",
                                          platform::makeFileInputDevice(loop, mic));
        config::writeNumber(config::keys::soundoutdevice, static_cast<int>(out));
        config::writeNumber(config::keys::soundindevice, static_cast<int>(in));
        att = std::make_unique<attendant::attendant>(app);
        gui = std::make_unique<ui::application>(*att, loop, dirs.program());
        gui->InitMainWindow();
        att->setup();
        run();
    }
    ~livecallstest() override {
        gui.reset();
        att.reset();
    }
    ui::livecalls* panel() {
        return dynamic_cast<ui::livecalls*>(
            gui->mainWindow().client().findChild<QWidget*>(QStringLiteral("livecalls")));
    }
    QPushButton* button(const char* name) {
        return panel()->findChild<QPushButton*>(QString::fromLatin1(name));
    }
    QString rowText() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QLabel* l = panel()->findChild<QLabel*>(QStringLiteral("call0"));
        return l ? l->text() : QString();
    }
    void click(QPushButton* b) {
        ASSERT_NE(b, nullptr);
        b->click();
        run();
        // The rows replaced by the click go as the window's loop would delete them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<ui::application> gui;
};

TEST_F(livecallstest, ARecordingCallShowsLiveAndItsButtonsListenPickUpAndHangUp) {
    ASSERT_NE(panel(), nullptr);
    EXPECT_FALSE(panel()->isVisible()) << "no call";
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, calltest::tone(8000 * 60));
    runFor(3s);
    run();
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_TRUE(rowText().startsWith(QStringLiteral("Line 0: 5551234, 0:")) &&
                rowText().endsWith(QStringLiteral(", recording")))
        << rowText().toStdString();
    QString before = rowText();
    // For looking at: the window with the row over the message list.
    std::filesystem::create_directories(KEPORA_BINARY_DIR "/screenshots");
    QCoreApplication::processEvents();
    gui->mainWindow().grab().save(QStringLiteral(KEPORA_BINARY_DIR "/screenshots/livecalls.png"));
    runFor(2s);
    run();
    EXPECT_NE(rowText(), before) << "the time goes on";

    click(button("listen0"));
    EXPECT_EQ(att->screening().listened(), &l);
    ASSERT_NE(button("stop0"), nullptr) << "Listen became Stop listening";
    EXPECT_EQ(button("stop0")->text(), QStringLiteral("Stop listening"));
    click(button("stop0"));
    EXPECT_EQ(att->screening().listened(), nullptr);

    click(button("pickup0"));
    EXPECT_EQ(att->screening().talkingOn(), &l);
    EXPECT_TRUE(rowText().endsWith(QStringLiteral(", taken"))) << rowText().toStdString();
    EXPECT_EQ(button("pickup0"), nullptr);
    click(button("hangup0"));
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
    runFor(1s);
    run();
    EXPECT_FALSE(panel()->isVisible()) << "the call is gone";
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
}

TEST_F(livecallstest, TheTrayMenuListensAndPicksUpTheNewestCall) {
    QMenu& menu = gui->mainWindow().trayMenu();
    auto entry = [&](const char* name) -> QAction* {
        for (QAction* a : menu.actions())
            if (a->objectName() == QString::fromLatin1(name))
                return a;
        return nullptr;
    };
    auto shown = [&] {
        std::string s;
        for (QAction* a : menu.actions())
            if (!a->objectName().isEmpty())
                s += std::string(s.empty() ? "" : " ") + a->objectName().toStdString();
        return s;
    };
    int entries = static_cast<int>(menu.actions().size());
    EXPECT_EQ(shown(), "") << "no call, no entries";
    telephony::line& l0 = att->lineAt(0);
    telephony::line& l1 = att->lineAt(1);
    call(0);
    ASSERT_TRUE(runUntilRecording(l0));
    runFor(3s);
    call(1);
    ASSERT_TRUE(runUntilRecording(l1));
    EXPECT_EQ(shown(), "listen pickup");
    EXPECT_EQ(static_cast<int>(menu.actions().size()), entries + 3) << "and a separator";
    entry("listen")->trigger();
    run();
    EXPECT_EQ(att->screening().listened(), &l1) << "the newest";
    EXPECT_EQ(shown(), "stop pickup");
    entry("pickup")->trigger();
    run();
    EXPECT_EQ(att->screening().talkingOn(), &l1) << "the one heard";
    EXPECT_EQ(shown(), "hangup");
    entry("hangup")->trigger();
    ASSERT_TRUE(runUntil([&] { return l1.hCall == 0; }));
    run();
    EXPECT_NE(l0.hCall, 0u) << "the other call goes on";
    EXPECT_EQ(shown(), "listen pickup");
    sim.hangUpFarEnd(0);
    ASSERT_TRUE(runUntil([&] { return l0.hCall == 0; }));
    runFor(1s);
    run();
    EXPECT_EQ(static_cast<int>(menu.actions().size()), entries);
}

TEST_F(livecallstest, ARemoteAccessCallIsNeverShown) {
    telephony::line& l = att->lineAt(0);
    call();
    runFor(100ms);
    sim.pressKeys(0, "*");
    runFor(5s);
    run();
    ASSERT_NE(l.hCall, 0u);
    EXPECT_FALSE(panel()->isVisible());
    std::string why;
    EXPECT_FALSE(att->screening().listen(l, why));
}

} // namespace

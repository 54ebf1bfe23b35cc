// The notice of a call being recorded, as the owner meets it on the desktop
// (a notification service of the test's own): it comes while the caller
// speaks, Listen and Pick up act as the window's buttons do (their failure
// in the status area), the message taken replaces it in place, a call that
// leaves no message takes it back, and notify=off or a call that records
// nothing (remote access) shows none. The tray tells of the call too.
#include "noticebusdouble.h"
#include "uifixture.h"

#include "attendant/attendantfixture.h"
#include "attendant/callsinprogress.h"
#include "config/configkeys.h"
#include "messages/store.h"
#include "platform/wave/filedevice.h"
#include "telephony/screen.h"
#include "ui/application.h"
#include "ui/callnotices.h"
#include "ui/frame.h"
#include "ui/main_dlg.h"
#include "ui/notifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>

using namespace std::chrono_literals;

namespace {

class callnoticestest : public atttest::attendantfixture {
protected:
    callnoticestest() {
        uitest::app();
        std::string speaker = dirs.inProgram("speaker.wav"), mic = dirs.inProgram("mic.wav");
        EXPECT_TRUE(platform::simprovider::writeWav(mic, calltest::tone(8000 * 60)));
        unsigned out = wave.registerDevice(platform::wavedir::output, "speaker",
                                           platform::makeFileOutputDevice(loop, speaker));
        unsigned in = wave.registerDevice(platform::wavedir::input, "mic",
                                          platform::makeFileInputDevice(loop, mic));
        config::writeNumber(config::keys::soundoutdevice, static_cast<int>(out));
        config::writeNumber(config::keys::soundindevice, static_cast<int>(in));
    }
    void startGui() {
        att = std::make_unique<attendant::attendant>(app);
        gui = std::make_unique<ui::application>(*att, loop, dirs.program());
        gui->notices().useBus(uitest::busOn(desk));
        gui->InitMainWindow();
        att->setup();
        run();
    }
    ~callnoticestest() override {
        gui.reset();
        att.reset();
    }
    // The service answers, and the loop runs what follows.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            run();
            desk.answerAll();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    std::string status() { return gui->client().statusText->text().toStdString(); }
    uitest::noticedesk desk;
    std::unique_ptr<ui::application> gui;
};

TEST_F(callnoticestest, ListenAndPickUpFromTheNoticeAndTheTakenMessageReplacesIt) {
    startGui();
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, calltest::tone(8000 * 60));
    runFor(2s);
    settle();
    ASSERT_EQ(desk.notifies().size(), 1u);
    uitest::noticecall n = desk.notifies()[0];
    EXPECT_EQ(n.title.toStdString(), "Recording a message");
    EXPECT_EQ(n.body.toStdString(), "From: 5551234\nLine 0: recording");
    EXPECT_EQ(n.actions.join(u'|').toStdString(), "listen|Listen|pickup|Pick up|show|Show");
    EXPECT_TRUE(gui->mainWindow().trayShown().callOverlay);
    EXPECT_TRUE(gui->mainWindow().trayShown().tip.contains(
        QStringLiteral("\nRecording a message from 5551234 on line 0")))
        << gui->mainWindow().trayShown().tip.toStdString();
    runFor(3s);
    settle();
    EXPECT_EQ(desk.notifies().size(), 1u) << "the time going on changes nothing";

    gui->mainWindow().hide();
    desk.invoke(n.id, "listen");
    settle();
    EXPECT_EQ(att->screening().listened(), &l);
    EXPECT_TRUE(gui->mainWindow().isVisible()) << "the window shows the call";
    uitest::noticecall heard = desk.notifies().back();
    EXPECT_EQ(heard.replaces, n.id);
    EXPECT_EQ(heard.body.toStdString(), "From: 5551234\nLine 0: recording, you are listening");
    EXPECT_EQ(heard.actions.value(1).toStdString(), "Stop listening");
    EXPECT_TRUE(gui->mainWindow().trayShown().tip.contains(QStringLiteral(", listened to")));

    messages::msgid id = attendant::callsInProgress(*att).at(0).message;
    ASSERT_NE(id, 0u);
    desk.invoke(n.id, "pickup");
    settle();
    EXPECT_EQ(att->screening().talkingOn(), &l);
    std::string text = messages::readRecordText(id).value_or("");
    EXPECT_NE(text.find("TAKEN"), std::string::npos) << text;
    uitest::noticecall filed = desk.notifies().back();
    EXPECT_EQ(filed.title.toStdString(), "New message");
    EXPECT_EQ(filed.replaces, n.id) << "in place of the call's notice";
    EXPECT_EQ(desk.open, std::set<uint>{n.id});
    EXPECT_TRUE(gui->mainWindow().trayShown().tip.contains(
        QStringLiteral("\nTalking with 5551234 on line 0")));
    // Its Play now plays the message, as any new message's.
    runFor(5s);
    settle();
    EXPECT_EQ(desk.open, std::set<uint>{n.id}) << "not taken back later";

    att->screening().hangUp();
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
    runFor(1s);
    settle();
    EXPECT_FALSE(gui->mainWindow().trayShown().callOverlay);
    EXPECT_FALSE(gui->mainWindow().trayShown().tip.contains(QStringLiteral("line 0\n")));
}

TEST_F(callnoticestest, APickUpThatFailsSaysWhyInTheStatusAreaAndTheRecordingGoesOn) {
    startGui();
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    runFor(1s);
    settle();
    ASSERT_EQ(desk.notifies().size(), 1u);
    config::writeNumber(config::keys::soundindevice, 77);
    std::string why;
    ASSERT_FALSE(att->screening().pickUp(l, why));
    desk.invoke(desk.notifies()[0].id, "pickup");
    settle();
    EXPECT_EQ(status(), why);
    EXPECT_EQ(att->screening().talkingOn(), nullptr);
    EXPECT_TRUE(telephony::recordsMessage(l));
    EXPECT_EQ(desk.open.size(), 1u) << "the call's notice stays";
}

TEST_F(callnoticestest, ACallThatEndsShowsItsMessageOrTakesTheNoticeBack) {
    struct row {
        const char* what;
        const char* notify;
        std::chrono::milliseconds speaks;
        const char* titles; // the Notify titles, in order
        std::size_t open;   // notifications left
    };
    const row rows[] = {
        {"a message", "on", 6s, "Recording a message|New message", 1},
        {"no message, notify=on", "on", 0ms, "Recording a message", 0},
        {"no message, notify=all", "all", 0ms, "Recording a message|New message", 1},
        {"notify=off", "off", 6s, "", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const config::configkey notifyKey{
            "settings", "notify", "on", 19, config::valuekind::text, config::dynamicdefault::none};
        ASSERT_TRUE(config::writeText(notifyKey, r.notify));
        desk = {};
        startGui();
        telephony::line& l = att->lineAt(0);
        call();
        ASSERT_TRUE(runUntilRecording(l));
        if (r.speaks > 0ms) {
            sim.feedAudio(0, calltest::tone(8000 * 10));
            runFor(r.speaks);
        }
        settle();
        sim.hangUpFarEnd(0);
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
        runFor(std::chrono::milliseconds(ui::callnotices::graceMs) + 1s);
        settle();
        QStringList titles;
        for (const uitest::noticecall& c : desk.notifies())
            titles << c.title;
        EXPECT_EQ(titles.join(u'|').toStdString(), r.titles);
        EXPECT_EQ(desk.open.size(), r.open);
        gui.reset();
        att.reset();
    }
}

TEST_F(callnoticestest, ARemoteAccessCallIsNeverNotified) {
    startGui();
    telephony::line& l = att->lineAt(0);
    call();
    runFor(100ms);
    sim.pressKeys(0, "*");
    runFor(5s);
    settle();
    ASSERT_NE(l.hCall, 0u);
    EXPECT_TRUE(desk.notifies().empty());
}

// A recording that ends with no message announced (one mailed and then
// deleted is announced only after its mail) has its notice taken back once
// the wait for it is over; a message announced in time takes it over.
TEST_F(callnoticestest, ANoticeWhoseMessageNeverComesIsTakenBack) {
    ui::notifier notes;
    notes.useBus(uitest::busOn(desk));
    ui::callnotices calls(notes, loop);
    attendant::callinprogress c{0, "5551234", 3, true, false, false, 42};
    attendant::callinprogress d{1, "5550000", 3, true, false, false, 43};
    calls.update({c, d});
    desk.answerAll();
    ASSERT_EQ(desk.open.size(), 2u);
    calls.update({});
    runFor(std::chrono::milliseconds(ui::callnotices::graceMs) - 600ms);
    EXPECT_EQ(calls.filed(43), 1) << "line 1's message came in time";
    EXPECT_EQ(desk.open.size(), 2u) << "still waiting for line 0's";
    runFor(1s);
    EXPECT_EQ(desk.open.size(), 1u) << "line 0's notice went; line 1's is the caller's to hand on";
    EXPECT_EQ(calls.filed(42), -1) << "too late: announced as any message";
}

} // namespace

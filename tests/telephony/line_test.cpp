// The call life cycle of a line and the script interface, driven through the
// sim provider with probe scripts: the device, ring and answer, the order of
// script calls, keys while dialling, busy, far-end hang-up, hand-off,
// outgoing calls, script switching and ownership.
#include "callfixture.h"

#include "gen/gensnd.h"

namespace calltest {
namespace {

using platform::callerIdAddress;
using platform::callerIdBlocked;
using platform::callerIdOutOfArea;
using telephony::vIVR;

// The log is shared with the probe scripts because the line deletes its scripts on its own
// schedule, and the tests still read the recorded calls and the deletion count afterwards.
class linetest : public callfixture {
protected:
    std::shared_ptr<probe::log> log = std::make_shared<probe::log>();
    int switchersDeleted = 0;
    line& probeLine(bool answers = true) { return openLine(0, new probe(log, answers)); }
    // Runs the loop before reading, so events still queued reach the scripts first. A test that
    // needs the state before that reads log->calls directly.
    std::vector<std::string> calls() {
        run();
        return log->calls;
    }
};

TEST_F(linetest, OpenDeviceOutsideTheDevicesFailsWithBalancedUses) {
    line l(app);
    EXPECT_FALSE(l.openDevice(-1));
    EXPECT_FALSE(l.openDevice(2));
    // A failed open must leave no use behind: the count is back at 0 and the registration handle
    // is cleared, for an index below the range as well as for one just past the two devices.
    EXPECT_EQ(app.useCount, 0);
    EXPECT_EQ(app.hLineApp, 0u);
    EXPECT_EQ(l.hLine, 0u);

    ASSERT_TRUE(l.openDevice(1));
    EXPECT_EQ(app.useCount, 1);
    EXPECT_TRUE(sim.isOpen(1));
    ASSERT_TRUE(l.openDevice(0)); // the old device is closed, its use released
    EXPECT_EQ(app.useCount, 1);
    EXPECT_FALSE(sim.isOpen(1));
    l.closeDevice();
    EXPECT_EQ(app.useCount, 0);
    EXPECT_EQ(app.hLineApp, 0u);
    EXPECT_FALSE(sim.isOpen(0));
}

// The first attempt asks for both media modes together, 0xA. If that is refused, 0x8 is tried
// alone and then 0x2. Only when every attempt is refused does the open fail, and then the use of
// the application is released again.
TEST_F(linetest, DeviceRefusingMediaModesIsRetriedWithOneModeAtATime) {
    struct row {
        std::uint32_t refused;
        bool opens;
    } rows[] = {
        {platform::mediaUnknown, true},        // 0xA refused, 0x8 accepted
        {platform::mediaAutomatedVoice, true}, // 0xA and 0x8 refused, 0x2 accepted
        {platform::mediaUnknown | platform::mediaAutomatedVoice, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.refused);
        // Each row gets its own provider, service and application, so a refusal set for one row
        // cannot reach the next. The line is declared last and therefore goes before the
        // application it uses.
        platform::simprovider s(loop, wave);
        s.refuseMediaModes(0, r.refused);
        platform::telephonyservice service(loop);
        service.addProvider(s);
        telephony::LineApp a(service, loop, wave, clk, ids, mainRef);
        line l(a);
        EXPECT_EQ(l.openDevice(0), r.opens);
        EXPECT_EQ(a.useCount, r.opens ? 1 : 0);
    }
}

TEST_F(linetest, GetNameGivesTheDeviceNameOrAnErrorText) {
    sim.setDeviceName(1, "A very long name for a sim line device, longer than 31");
    char name[32];
    app.getName(name, 0);
    EXPECT_STREQ(name, "Sim line 0");
    app.getName(name, 1);
    // The 32-byte buffer holds 31 characters and the terminator, so the longer device name is cut
    // after "line".
    EXPECT_STREQ(name, "A very long name for a sim line");
    app.getName(name, 7);
    EXPECT_STREQ(name, "not available");
    // Asking for a name may not keep the application in use, whether the device exists or not.
    EXPECT_EQ(app.useCount, 0);
}

// The offer itself counts as ring 0, so the ring after it is offered as 1. Once the script accepts
// on the third ring, the line waits for the connection and asks no more.
TEST_F(linetest, RingsReachTheScriptUntilItAnswers) {
    probeLine(false);
    sim.offerCall(0, callerIdAddress, "5551234");
    sim.ring(0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "answer 1 5551234"}));
    static_cast<probe*>(lines[0]->installedScript)->answers_ = true;
    // Without the automatic connection the answer stays pending, which lets the later rings arrive
    // between the answer and the connection.
    sim.setAutoConnect(false);
    sim.ring(0);
    sim.ring(0);
    sim.ring(0);
    EXPECT_EQ(calls().size(), 3u) << "rings after the answer are not offered";
    EXPECT_EQ(lines[0]->answered, 1);
    EXPECT_EQ(lines[0]->pendingKind, telephony::pendingAnswer);
    EXPECT_TRUE(sim.lastCall(0)->answerRequested);
}

// The flags decide before the number does: blocked and out of area win even when a number came
// along, and a number without the address flag is not used. A 40-digit number is cut to 31
// characters.
TEST_F(linetest, CallerIdentificationTexts) {
    struct row {
        std::uint32_t flags;
        std::string number;
        std::string text;
    } rows[] = {
        {callerIdBlocked | callerIdAddress, "5551234", "blocked"},
        {callerIdOutOfArea | callerIdAddress, "5551234", "out of area"},
        {callerIdAddress, "5551234", "5551234"},
        {callerIdAddress, std::string(40, '7'), std::string(31, '7')},
        {0, "5551234", "No Caller ID"},
    };
    probeLine(false);
    for (const row& r : rows) {
        log->calls.clear();
        sim.offerCall(0, r.flags, r.number);
        EXPECT_EQ(calls(), std::vector<std::string>{"answer 0 " + r.text});
        // Ends the unanswered call, so the next row's offer is a new call and starts again at ring
        // 0.
        sim.hangUpFarEnd(0);
        run();
    }
}

TEST_F(linetest, ScriptCallsComeInOrderAndTheFarEndHangUpIsDroppedByTheLine) {
    line& l = probeLine();
    call();
    sim.pressKeys(0, "5#");
    run();
    sim.hangUpFarEnd(0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "start", "press 5", "press #",
                                                 "disconnect"}));
    EXPECT_EQ(l.hCall, 0u);
    EXPECT_EQ(l.activeScript, nullptr);
    // The far end's hang-up alone does not free the call. The line still has to drop it and
    // release its handle.
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    EXPECT_TRUE(sim.lastCall(0)->deallocated);
    EXPECT_EQ(log->deleted, 0) << "the installed script stays for the next call";
}

TEST_F(linetest, KeysWhileDiallingAreDropped) {
    line& l = probeLine();
    call();
    // Sending now lasts until finishDigits, so a key can be pressed in the middle of it. The 5
    // falls into that time and is lost; the 6 comes after playback has reopened and reaches the
    // script.
    sim.setManualDigits(true);
    l.dial("123");
    EXPECT_EQ(l.hWaveOut, 0u) << "no audio while digits are sent";
    sim.pressKeys(0, "5");
    run();
    sim.finishDigits(0);
    run();
    EXPECT_NE(l.hWaveOut, 0u);
    sim.pressKeys(0, "6");
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"answer 0 5551234", "start", "dialcomplete", "press 6"}));
    EXPECT_EQ(sim.lastCall(0)->digitsSent, "123");
}

TEST_F(linetest, RefusedDialCompletesAtOnceWithPlaybackReopened) {
    line& l = probeLine();
    call();
    l.dial(""); // the service refuses an empty digit string
    // Checked before the loop runs again: a refused dial has to undo its own state, since no later
    // event will report the digits as sent.
    EXPECT_EQ(l.dialing, 0);
    EXPECT_NE(l.hWaveOut, 0u);
    EXPECT_EQ(calls().back(), "dialcomplete");
}

TEST_F(linetest, BusyWhileRecordingLosesTheLastSecondBeforeTheScriptHearsOfIt) {
    line& l = probeLine();
    call();
    ASSERT_TRUE(l.recordFile(program("rec.wav").c_str()));
    sim.feedAudio(0, tone(8000 * 5));
    runFor(3100ms);
    std::int32_t before = l.recordSink->pos;
    // A recording buffer holds 2048 frames, 256 ms at 8000 Hz. After 3100 ms twelve are complete
    // (3072 ms), so 24576 frames are written.
    ASSERT_EQ(before, 12 * 2048);
    sim.busy(0);
    run();
    EXPECT_EQ(calls().back(), "busy");
    // One second is 16384 units of sound time. Taking it off 24576 frames leaves about 16576; the
    // conversion there and back is repeated here so that the rounding matches exactly.
    std::int32_t expect = sndTimeToFrames(framesToSndTime(before, 8000) - 16384, 8000);
    EXPECT_EQ(l.recordSink->pos, expect);
    l.hangUp();
    run();
    // The hang-up after the busy signal must not cut a second time: data and header both keep the
    // length left by the first cut.
    EXPECT_EQ(wavFrames("rec.wav"), expect);
    EXPECT_EQ(wavHeaderFrames("rec.wav"), expect);
}

// When media is detected, the line offers the call to another application. The result that names
// this application as the target leaves the call here; another error, such as no target found,
// still makes the line let go of the call and tell the script of a disconnect.
TEST_F(linetest, HandedOffCallIsForgottenUnlessTheTargetIsThisApplication) {
    line& l = probeLine();
    call();
    sim.setHandoffResult(0, platform::errTargetSelf);
    sim.detectMedia(0, platform::mediaG3Fax);
    run();
    EXPECT_NE(l.hCall, 0u);
    EXPECT_EQ(calls().back(), "start");

    sim.setHandoffResult(0, platform::errTargetNotFound);
    sim.detectMedia(0, platform::mediaDataModem);
    run();
    EXPECT_EQ(l.hCall, 0u);
    EXPECT_EQ(calls().back(), "disconnect");
    EXPECT_EQ(sim.lastCall(0)->handoffs,
              (std::vector<std::uint32_t>{platform::mediaG3Fax, platform::mediaDataModem}));
    EXPECT_EQ(l.hWaveOut, 0u) << "the call's audio goes with it";
    // A voice detection is no reason to hand off.
    call();
    sim.detectMedia(0, platform::mediaAutomatedVoice);
    run();
    EXPECT_NE(l.hCall, 0u);
}

// Both lines write to the same log, so the unchanged list at the end shows that neither script
// heard of the failed attempts.
TEST_F(linetest, MakeCallWithoutDeviceOrWithACallFailsWithoutTheScript) {
    line closed(app);
    closed.installScript(new probe(log));
    EXPECT_FALSE(closed.makeCall("123"));
    line& l = probeLine();
    call();
    EXPECT_FALSE(l.makeCall("123"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "start"}));
}

// However an outgoing call fails, the script gets exactly one disconnect, even when the service
// refuses the call at once and makeCall returns false. A start comes first only if the call was
// answered.
TEST_F(linetest, OutgoingCallOutcomesReachTheInstalledScriptOnce) {
    struct row {
        platform::simoutcome outcome;
        bool placed;
        std::vector<std::string> calls;
    } rows[] = {
        {platform::simoutcome::neverAnswered, true, {"disconnect"}},
        {platform::simoutcome::busy, true, {"disconnect"}},
        {platform::simoutcome::refused, false, {"disconnect"}},
        {platform::simoutcome::failsLater, true, {"disconnect"}},
        {platform::simoutcome::answered, true, {"start", "disconnect"}},
    };
    // The unanswered call gives up after 5 s, within the 6 s each row runs.
    sim.setNoAnswerMs(5000);
    line& l = probeLine();
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.outcome));
        log->calls.clear();
        sim.setOutgoingOutcome(0, r.outcome);
        EXPECT_EQ(l.makeCall(nullptr), r.placed);
        runFor(6s);
        if (r.outcome == platform::simoutcome::answered) {
            sim.hangUpFarEnd(0);
            run();
        }
        // An answered call sits idle for the rest of the 6 s and logs its seconds. They are
        // removed because only the outcome is compared here.
        std::erase_if(log->calls, [](const std::string& c) { return c.starts_with("timeout"); });
        EXPECT_EQ(log->calls, r.calls);
        EXPECT_EQ(l.hCall, 0u);
        EXPECT_EQ(l.outgoing, 0);
        // A null number still places a call, with a lone comma as its destination.
        EXPECT_EQ(sim.calls().back().destination, ",");
    }
}

TEST_F(linetest, SecondCallWhileOneIsConnectedIsTurnedAway) {
    line& l = probeLine();
    platform::callhandle first = call();
    // The sim has one call per device; a second offered call is told to the
    // callback directly, as the service would report it.
    platform::callhandle second = first + 100;
    telephony::line_CallbackFunc(app, second, platform::linemsg::callState,
                                 reinterpret_cast<std::uintptr_t>(&l), platform::callOffering, 0,
                                 platform::privilegeOwner);
    run();
    EXPECT_EQ(l.hCall, first);
    EXPECT_EQ(l.answered, 1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "start"}));
    // Events of the stranger do not touch the call in progress.
    telephony::line_CallbackFunc(app, second, platform::linemsg::callState,
                                 reinterpret_cast<std::uintptr_t>(&l), platform::callIdle, 0, 0);
    run();
    EXPECT_EQ(l.hCall, first);
    EXPECT_EQ(calls().back(), "start");
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(calls().back(), "disconnect");
}

// The callback receives the line as a plain number, which may be out of date. It must find out
// whether that line still exists before using it, since following the pointer after the delete
// would touch freed memory. There is nothing to compare: the test passes if the loop runs through.
TEST_F(linetest, EventsForALineThatIsGoneAreIgnored) {
    auto* l = new line(app);
    std::uintptr_t instance = reinterpret_cast<std::uintptr_t>(l);
    delete l;
    telephony::line_CallbackFunc(app, 1, platform::linemsg::callState, instance,
                                 platform::callOffering, 0, platform::privilegeOwner);
    telephony::line_CallbackFunc(app, 1, platform::linemsg::lineDevState, 0,
                                 platform::lineDevRinging, 0, 1);
    run();
}

// ---- the script interface ----------------------------------------------------

struct counting : vIVR {
    int starts = 0;
    // Only start is replaced, so the tests below exercise the default timeout and recordtime of
    // vIVR and count the restarts they cause.
    void start() override { ++starts; }
};

// The restart at 10 does not set the idle seconds back. Otherwise the hang-up would come at 36 and
// not at 26.
TEST_F(linetest, DefaultTimeoutRestartsAtTenAndHangsUpFromTwentySix) {
    auto* s = new counting;
    line& l = openLine(0, s);
    call();
    runFor(25500ms);
    EXPECT_EQ(s->starts, 2) << "once at the connection, once after 10 idle seconds";
    EXPECT_NE(l.hCall, 0u);
    runFor(1000ms);
    EXPECT_EQ(l.hCall, 0u) << "hung up at 26";
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
}

TEST_F(linetest, DefaultTimeoutTableWithoutACall) {
    line l(app);
    counting s;
    // Tied to the line by hand and not installed, so the line neither calls nor deletes this local
    // object. Seconds 26 to 30 each ask a line without a call to hang up, which must do no harm.
    s.callLine = &l;
    for (int sec = 1; sec <= 30; ++sec)
        s.timeout(sec);
    EXPECT_EQ(s.starts, 1);
}

TEST_F(linetest, DefaultRecordtimeRestartsAfterSixtySeconds) {
    line l(app);
    counting s;
    s.callLine = &l;
    // No timer runs here, so the line's own count is set by hand to match the argument. At 60
    // nothing happens yet; 61 is the first value that restarts, and unlike the default timeout it
    // also clears the count.
    l.idleSeconds = 60;
    s.recordtime(60);
    EXPECT_EQ(s.starts, 0);
    l.idleSeconds = 61;
    s.recordtime(61);
    EXPECT_EQ(s.starts, 1);
    EXPECT_EQ(l.idleSeconds, 0);
}

TEST_F(linetest, DefaultBusyWithoutALineDoesNothing) {
    vIVR s;
    s.busy();
    // The seconds lie past the limits on purpose, 30 above 26 and 90 above 60, so the handlers
    // reach the point where they would need the line.
    s.timeout(30);
    s.recordtime(90);
    EXPECT_TRUE(s.answer(0, ""));
}

// Switches to a new probe from inside its own press.
struct switcher : vIVR {
    switcher(std::shared_ptr<probe::log> l, int* deleted) : out(std::move(l)), gone(deleted) {}
    ~switcher() override { ++*gone; }
    // The switch may delete this very object while press is still running, so no member may be
    // touched after it.
    void press(char key) override {
        if (key == '0')
            callLine->switchScript(nullptr);
        else
            callLine->switchScript(new probe(out));
    }
    std::shared_ptr<probe::log> out;
    int* gone;
};

// The installed switcher survives being replaced because it has to serve the next call. The
// scripts switched in later belong to the call alone, and each is deleted when the next one takes
// over or the call ends.
TEST_F(linetest, SwitchFromInsidePressKeepsTheInstalledScriptAndDeletesAReplacement) {
    line& l = openLine(0, new switcher(log, &switchersDeleted));
    call();
    sim.pressKeys(0, "1");
    run();
    EXPECT_EQ(switchersDeleted, 0) << "the installed script is never deleted by a switch";
    EXPECT_NE(l.activeScript, l.installedScript);
    EXPECT_EQ(calls(), std::vector<std::string>{"start"});

    // A replacement that switches itself out is deleted inside its own press.
    l.switchScript(new switcher(log, &switchersDeleted));
    // The first probe goes as soon as it is replaced, and without a disconnect, because the call
    // itself goes on.
    EXPECT_EQ(log->deleted, 1);
    sim.pressKeys(0, "1");
    run();
    EXPECT_EQ(switchersDeleted, 1);

    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(log->deleted, 2) << "the last replacement goes with the call";
    EXPECT_EQ(log->calls, (std::vector<std::string>{"start", "start", "disconnect"}))
        << "only the script active at the end hears of it";
}

TEST_F(linetest, NullReplacementHangsUp) {
    line& l = openLine(0, new switcher(log, &switchersDeleted));
    call();
    sim.pressKeys(0, "0");
    run();
    EXPECT_EQ(l.hCall, 0u);
    EXPECT_EQ(l.activeScript, nullptr);
    EXPECT_EQ(switchersDeleted, 0);
}

TEST_F(linetest, DestroyingALineWithACallDeletesEachScriptOnce) {
    auto log2 = std::make_shared<probe::log>();
    {
        line& l = probeLine();
        call();
        l.switchScript(new probe(log2));
        // Destroys the line in the middle of its call. The loop does not run again, so the
        // disconnect to the active script and both deletions must happen within the destructor.
        lines.clear();
    }
    EXPECT_EQ(log->deleted, 1);
    EXPECT_EQ(log2->deleted, 1);
    EXPECT_EQ(log2->calls, (std::vector<std::string>{"start", "disconnect"}))
        << "the call's script files what it has";
    EXPECT_FALSE(sim.isOpen(0));
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    EXPECT_EQ(app.useCount, 0);
}

// The old script is both the installed and the active one. Installing another takes only the first
// role from it, so its deletion waits until it has heard the disconnect.
TEST_F(linetest, InstallingWhileACallRunsKeepsTheActiveScriptUntilTheCallEnds) {
    auto log2 = std::make_shared<probe::log>();
    line& l = probeLine();
    call();
    l.installScript(new probe(log2));
    EXPECT_EQ(log->deleted, 0);
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(log->deleted, 1);
    EXPECT_EQ(log->calls.back(), "disconnect");
    EXPECT_EQ(log2->deleted, 0);
    EXPECT_TRUE(log2->calls.empty());
}

// From the answer on, the call belongs to the script that accepted it, even before it is
// connected. If the call ends in that gap the script hears nothing more, as it was never started,
// but it must still be deleted.
TEST_F(linetest, ScriptThatAnsweredKeepsItsCallWhenAnotherIsInstalledBeforeTheConnection) {
    struct row {
        const char* name;
        bool connects;
        std::vector<std::string> calls; // of the script that answered
    } rows[] = {
        {"connected", true, {"answer 0 5551234", "start", "disconnect"}},
        {"ended while answering", false, {"answer 0 5551234"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log = std::make_shared<probe::log>();
        auto log2 = std::make_shared<probe::log>();
        line& l = probeLine();
        sim.setAutoConnect(false);
        sim.offerCall(0, callerIdAddress, "5551234");
        run();
        ASSERT_EQ(l.answered, 1);
        l.installScript(new probe(log2));
        l.installScript(new probe(log2)); // a second install replaces the first
        EXPECT_EQ(log->deleted, 0);
        // The first replacement never had a call, so the second install can delete it at once,
        // while the answering script is kept.
        EXPECT_EQ(log2->deleted, 1);
        if (r.connects)
            sim.connect(0);
        sim.hangUpFarEnd(0);
        run();
        EXPECT_EQ(log->calls, r.calls);
        EXPECT_EQ(log->deleted, 1);
        EXPECT_TRUE(log2->calls.empty());
        EXPECT_EQ(log2->deleted, 1) << "the installed script stays";
        lines.clear();
        EXPECT_EQ(log->deleted, 1);
        EXPECT_EQ(log2->deleted, 2);
    }
}

TEST_F(linetest, FailedAnswerLetsTheNextRingAnswerAgain) {
    line& l = probeLine();
    sim.setAutoConnect(false);
    sim.offerCall(0, callerIdAddress, "5551234");
    run();
    ASSERT_EQ(l.answered, 1);
    sim.failAnswer(0);
    run();
    // Clearing the flag is what lets rings through again. The ring count goes on, so the script is
    // asked with 1 and not with 0.
    EXPECT_EQ(l.answered, 0);
    sim.ring(0);
    run();
    EXPECT_EQ(l.answered, 1);
    sim.connect(0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "answer 1 5551234", "start"}));
}

TEST_F(linetest, EndingCallGivesItsScriptNoKeysCompletionsOrSeconds) {
    // The line has dropped the call; its idle state (and the disconnect)
    // are still on their way while keys and completions arrive.
    line& l = probeLine();
    call();
    l.hangUp();
    // These calls go straight to the line without running the loop, so they arrive before the idle
    // state. A null play would otherwise report its completion at once, and the timer would count
    // a second.
    l.wmPress('5');
    l.wmDialComplete();
    l.play(nullptr);
    l.EvTimer(telephony::lineTimerId);
    EXPECT_EQ(calls(), (std::vector<std::string>{"answer 0 5551234", "start", "disconnect"}));
}

} // namespace
} // namespace calltest

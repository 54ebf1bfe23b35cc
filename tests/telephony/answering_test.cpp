// Whole calls through the answering script: greeting, tone and recording,
// the key menu, transfers, the record and its notification, the answer-off
// log line and the naming of messages.
#include "callfixture.h"

#include "telephony/vivrgetpassword.h"

namespace calltest {
namespace {

using telephony::vIVRMain;

// Plays whole phone calls against a simulated line and a clock the tests move, and checks what the
// answering script leaves behind. A test writes the settings and the key menu, opens a line,
// offers a call, then feeds keys, speech or a hang-up through the simulator and runs until the
// script reaches the wanted point. Results are read from the sounds heard, the record and audio
// files, the notifications posted to the main window and the simulator's account of the call.
// Settings and menu are written before the line is opened, and tests that loop over rows close the
// line and mostly delete its files so that the next call gets the same name.
constexpr const char* firstRecord = "icmmhr7a3.txt";
// Record and audio share one id, the one made from callTime; a call one second later has the id
// mhr7a4.
constexpr const char* firstAudio = "icmmhr7a3.wav";

class answeringtest : public callfixture {
protected:
    // Replaces the whole menu file, so keys set by an earlier row are gone.
    void menu(const std::string& ini) { testsupport::programdirs::put(program("ogm.ini"), ini); }
    // [settings] with answering at once unless `extra` sets the toll saver.
    void settingsIni(const std::string& extra) {
        // The defaults are left out when the caller sets tollsaver, so that the key is not given
        // twice. Lines of extra that come before its first section header still belong to
        // [settings], which is how maxrec is passed.
        std::string rule =
            extra.find("tollsaver") == std::string::npos ? "tollsaver=off\nrings=0\n" : "";
        dirs.putIni("[settings]\nmode=on\n" + rule + extra);
    }
    // An unchecked cast, valid as long as the installed script is a vIVRMain. It looks at the
    // installed script and not the active one, which can differ: during password entry, or when a
    // script is installed in the middle of a call.
    vIVRMain& mainScript(line& l) { return *static_cast<vIVRMain*>(l.installedScript); }
    // Presses `keys` a little into what is playing now.
    void press(const std::string& keys) {
        // The pause lets the current sound begin, so the key interrupts something; the run
        // afterwards lets the script handle it.
        runFor(100ms);
        sim.pressKeys(0, keys);
        run();
    }
    // Records `seconds` of speech: runs until the script has counted them.
    void speak(line& l, int seconds) {
        // Three seconds more than needed are fed, at 8000 frames a second, so the audio does not
        // run out before the script has counted. A failing assertion leaves this helper but not
        // the test that called it.
        sim.feedAudio(0, tone(8000 * (seconds + 3)));
        ASSERT_TRUE(runUntil([&] { return mainScript(l).recSeconds == seconds; }, 300s));
    }
    // Hangs up from the far end and returns the frames the recording should
    // keep: all recorded so far less the last second.
    long long hangUpWhileRecording(line& l) {
        // The position has to be read before the hang-up, because the sink is gone once the
        // recording is finished. Without a sink it counts as 0.
        std::int32_t pos = l.recordSink ? l.recordSink->pos : 0;
        sim.hangUpFarEnd(0);
        run();
        // A recording of 10 s, 80000 frames, keeps 72000. Anything shorter than the second cut off
        // gives 0 and not a negative count.
        return std::max(0, sndTimeToFrames(framesToSndTime(pos, 8000) - 16384, 8000));
    }
    // The line has let go of the call and both sound devices, yet an answering script remains
    // installed for the next call.
    void expectIdleWithAnsweringScript(const line& l) {
        EXPECT_EQ(l.hCall, 0u);
        EXPECT_EQ(l.activeScript, nullptr);
        EXPECT_NE(dynamic_cast<vIVRMain*>(l.installedScript), nullptr);
        EXPECT_EQ(l.hWaveOut, 0u);
        EXPECT_EQ(l.hWaveIn, 0u);
    }
    // The first argument tells the mailbox: 0 for the general message, otherwise the mailbox key
    // plus one, so mailbox 0 posts 1 and is not mistaken for the general one.
    posted newMessage(unsigned wParam, messages::msgid id = callTime) {
        return {telephony::wmNewMessageMsg, wParam, static_cast<std::intptr_t>(id)};
    }
};

TEST_F(answeringtest, CallerWhoHangsUpDuringTheGreetingLeavesNoMessage) {
    line& l = openLine();
    call();
    runFor(200ms);
    sim.hangUpFarEnd(0);
    run();
    // A call without any recording still gets its record and its notification.
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234  No Message");
    EXPECT_FALSE(file(firstAudio)) << "recording never began";
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
    EXPECT_EQ(heard(), std::vector<std::string>{"ogm"}) << "the greeting, cut short";
    expectIdleWithAnsweringScript(l);
}

TEST_F(answeringtest, GeneralMessageAfterTheGreetingAndTheTone) {
    line& l = openLine();
    call();
    ASSERT_TRUE(runUntilRecording(l));
    EXPECT_EQ(heard(), (std::vector<std::string>{"ogm", "sysTone"}));
    speak(l, 10);
    long long frames = hangUpWhileRecording(l);
    EXPECT_NEAR(frames / 8000.0, 9, 1) << "ten seconds less the hang-up's second";
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
    EXPECT_EQ(wavFrames(firstAudio), frames);
    EXPECT_EQ(wavHeaderFrames(firstAudio), frames);
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
    expectIdleWithAnsweringScript(l);
}

TEST_F(answeringtest, ACallerNeverHeardIsFiledAsNoAudioReceived) {
    // Whoever ends the call, the record says that nothing of the caller
    // arrived, even beside the longest caller text and a mailbox prefix.
    const std::string longCaller(31, 'C');
    struct row {
        const char* what;
        bool farEndHangsUp;
        std::string caller;
        std::string text;
    } rows[] = {
        {"the caller hangs up", true, "5551234", "13-02-05 15:34 5551234 no audio received"},
        {"the attendant ends the silent recording", false, longCaller,
         "#3 13-02-05 15:34 " + longCaller + " no audio received"},
    };
    menu("[key3]\ntype=message\n");
    messages::msgid id = callTime;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        line& l = openLine();
        call(0, platform::callerIdAddress, r.caller);
        sim.loseAudio(0);
        if (!r.farEndHangsUp)
            press("3");
        ASSERT_TRUE(runUntilRecording(l));
        if (r.farEndHangsUp) {
            ASSERT_TRUE(runUntil([&] { return mainScript(l).recSeconds == 6; }, 60s));
            sim.hangUpFarEnd(0);
            run();
        } else {
            ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
            run();
        }
        // The length is what the recording holds.
        EXPECT_EQ(recordText(messages::recordName(id)), r.text + lengthOf(messages::audioName(id)));
        lines.clear();
        ++id;
    }
    // A caller who is heard is filed as before.
    line& l = openLine();
    call();
    ASSERT_TRUE(runUntilRecording(l));
    speak(l, 6);
    hangUpWhileRecording(l);
    EXPECT_EQ(recordText(messages::recordName(id)),
              "13-02-05 15:34 5551234 " + lengthOf(messages::audioName(id)));
    EXPECT_GE(wavFrames(messages::audioName(id)), 4 * 8000);
}

TEST_F(answeringtest, MailboxMessagesAreMarkedAndAnnounced) {
    struct row {
        int key;
        int seconds;
        std::uint32_t flags;
        std::string text;
    } rows[] = {
        {2, 65, 0, "#2 13-02-05 15:34 No Caller ID "},
        {0, 10, platform::callerIdAddress, "#0 13-02-05 15:34 5551234 "},
        {5, 3, platform::callerIdAddress, "#5 13-02-05 15:34 5551234 "},
        {5, 6, platform::callerIdAddress, "#5 13-02-05 15:34 5551234 "},
    };
    settingsIni("maxrec=90\n[MailBox2]\nogm=Box2\n[MailBox5]\nogm=Box5\n");
    addSound("ogmBox2.wav", 4401);
    addSound("ogmBox5.wav", 4600);
    menu("[key0]\ntype=message\n[key2]\ntype=MESSAGE\n[key5]\ntype=message\n");
    messages::msgid id = callTime;
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        mainMsgs.clear();
        line& l = openLine();
        call(0, r.flags, "5551234");
        press(std::to_string(r.key));
        ASSERT_TRUE(runUntilRecording(l));
        // Mailbox 0 has no greeting of its own: the greeting's file, ogm.wav.
        EXPECT_EQ(heard(), (std::vector<std::string>{"ogm",
                                                     r.key == 2   ? "ogmBox2"
                                                     : r.key == 5 ? "ogmBox5"
                                                                  : "ogm",
                                                     "sysTone"}));
        speak(l, r.seconds);
        long long frames = hangUpWhileRecording(l);
        // The length is what the recording holds.
        EXPECT_EQ(recordText(messages::recordName(id)), r.text + lengthOf(messages::audioName(id)));
        EXPECT_EQ(wavFrames(messages::audioName(id)), frames);
        EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(r.key + 1, id)});
        expectIdleWithAnsweringScript(l);
        lines.clear();
        ++id; // the same second again: the next free name
    }
}

TEST_F(answeringtest, MaxrecEndsTheRecordingWhenItIsPassed) {
    line& l = openLine();
    call();
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, tone(8000 * 40));
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
    run();
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
    EXPECT_NEAR(wavFrames(firstAudio) / 8000.0, 30.5, 1.0) << "maxrec is 30";
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
}

TEST_F(answeringtest, KeysDuringAMailboxGreetingOrRecordingAreIgnoredButHashHangsUp) {
    settingsIni("[MailBox5]\nogm=Box5\n");
    addSound("ogmBox5.wav", 4600);
    // Key 1 is set to drop the call, so a key 1 that was not ignored would show at once as a
    // hang-up.
    menu("[key5]\ntype=message\n[key1]\ntype=drop\n");
    line& l = openLine();
    call();
    press("5");
    press("1"); // during the mailbox greeting
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, tone(8000 * 10));
    press("1"); // during the recording
    EXPECT_NE(l.recordSink, nullptr);
    EXPECT_EQ(mainScript(l).state, 10);
    // Gives the recording some length before '#' ends it. The check below looks at the mailbox
    // mark alone and leaves the length open.
    runFor(5s);
    press("#");
    EXPECT_EQ(l.hCall, 0u);
    EXPECT_EQ(recordText(firstRecord).substr(0, 3), "#5 ");
    expectIdleWithAnsweringScript(l);
}

TEST_F(answeringtest, StarDuringAMailboxGreetingOrRecordingOpensRemoteAccess) {
    struct row {
        int seconds; // recorded before '*'; -1: pressed during the mailbox greeting
        std::string text;
        bool audioKept; // a recording too short to be filed goes with its record
    } rows[] = {
        {-1, "<no record>", false},
        {3, "<no record>", false},
        {6, "#5 13-02-05 15:34 5551234 ", true},
    };
    settingsIni("[MailBox5]\nogm=Box5\n");
    addSound("ogmBox5.wav", 4600);
    menu("[key5]\ntype=message\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        mainMsgs.clear();
        line& l = openLine();
        call();
        press("5");
        if (r.seconds >= 0) {
            ASSERT_TRUE(runUntilRecording(l));
            speak(l, r.seconds);
        }
        press("*");
        EXPECT_NE(dynamic_cast<telephony::vIVRGetPassword*>(l.activeScript), nullptr);
        EXPECT_EQ(recordText(firstRecord), r.audioKept ? r.text + lengthOf(firstAudio) : r.text);
        EXPECT_EQ(file(firstAudio).has_value(), r.audioKept);
        EXPECT_EQ(mainPosts(),
                  r.seconds > 5 ? std::vector<posted>{newMessage(6)} : std::vector<posted>{});
        ASSERT_TRUE(runUntilQuiet(l));
        EXPECT_EQ(heard().back(), "sysTone") << "password entry begins";
        sim.hangUpFarEnd(0);
        run();
        EXPECT_EQ(mainPosts().size(), r.seconds > 5 ? 1u : 0u);
        expectIdleWithAnsweringScript(l);
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, KeyArrivingWithTheHangUpStartsNothingOnTheEndingCall) {
    // The key reaches the line after the far end has hung up (its event was
    // queued behind the disconnection). With no playback device every sound
    // would complete at once and the script would start recording anew,
    // over the message just recorded.
    struct row {
        const char* menuIni;
        const char* key;
        int seconds; // recorded before the key; 0: pressed during the greeting
        std::string text;
    } rows[] = {
        {"[key5]\ntype=message\n", "5", 0, "13-02-05 15:34 5551234  No Message"},
        {"", "3", 12, "13-02-05 15:34 5551234 "},                       // invalid key
        {"[key5]\ntype=message\n", "5", 12, "13-02-05 15:34 5551234 "}, // mailbox
        {"[key4]\ntype=greeting\n", "4", 12, "13-02-05 15:34 5551234 "},
        {"", "*", 12, "13-02-05 15:34 5551234 "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("key ") + r.key + " after " + std::to_string(r.seconds) + " s");
        mainMsgs.clear();
        menu(r.menuIni);
        line& l = openLine();
        call();
        long long kept = -1; // no recording
        if (r.seconds > 0) {
            ASSERT_TRUE(runUntilRecording(l));
            speak(l, r.seconds);
            kept = sndTimeToFrames(framesToSndTime(l.recordSink->pos, 8000) - 16384, 8000);
        } else {
            runFor(100ms);
        }
        sim.pressKeys(0, r.key);
        sim.hangUpFarEnd(0);
        run();
        expectIdleWithAnsweringScript(l);
        EXPECT_EQ(recordText(firstRecord), r.seconds > 0 ? r.text + lengthOf(firstAudio) : r.text);
        EXPECT_EQ(wavFrames(firstAudio), kept);
        EXPECT_EQ(wavHeaderFrames(firstAudio), kept) << "the file is finished";
        EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, KeysTheRecordingIgnoresNeitherRestartItsLengthNorDefeatMaxrec) {
    // A key every 20 s that the script ignores: the recording still ends
    // when maxrec (30) is passed, and the record gives its real length.
    struct row {
        const char* before; // keys that lead to the recording
        const char* ignored;
        std::string text;
    } rows[] = {
        {"5", "5", "#5 13-02-05 15:34 5551234 "}, // a digit in a mailbox recording
        {"5", "B", "#5 13-02-05 15:34 5551234 "},
        {"", "A", "13-02-05 15:34 5551234 "}, // 'A'-'D' in the general recording
    };
    menu("[key5]\ntype=message\n");
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.before) + " then " + r.ignored);
        line& l = openLine();
        call();
        if (*r.before)
            press(r.before);
        ASSERT_TRUE(runUntilRecording(l));
        sim.feedAudio(0, tone(8000 * 130));
        for (int i = 0; i < 5 && l.hCall != 0; ++i) {
            runFor(20s);
            sim.pressKeys(0, r.ignored);
            run();
        }
        EXPECT_EQ(l.hCall, 0u) << "still recording with maxrec 30";
        EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
        EXPECT_EQ(recordText(firstRecord), r.text + lengthOf(firstAudio));
        EXPECT_NEAR(wavFrames(firstAudio) / 8000.0, 31, 1.0);
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest,
       ScriptInstalledBetweenTheAnswerAndTheConnectionLeavesTheCallToTheOneThatAnswered) {
    // What the owner's reset of the lines does to a line whose call is
    // being answered: the new script named no message for this call.
    line& l = openLine();
    sim.setAutoConnect(false);
    sim.offerCall(0, platform::callerIdAddress, "5551234");
    run();
    ASSERT_EQ(l.answered, 1);
    vIVRMain& first = mainScript(l);
    auto* next = new vIVRMain();
    l.installScript(next);
    sim.connect(0);
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, tone(8000 * 13));
    ASSERT_TRUE(runUntil([&] { return first.recSeconds == 10; }, 300s));
    long long frames = hangUpWhileRecording(l);
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
    EXPECT_EQ(wavFrames(firstAudio), frames);
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
    expectIdleWithAnsweringScript(l);
    EXPECT_EQ(l.installedScript, next);
    // The next call is the new script's.
    mainMsgs.clear();
    sim.setAutoConnect(true);
    clk.advance(60);
    call();
    runFor(200ms);
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0, callTime + 60)});
    EXPECT_EQ(next->msgTime(), callTime + 60);
}

// A key with an unknown type, or with no section at all, is treated like type=invalid: the prompt,
// then the greeting and the tone again. For type=drop the playfile entry is ignored and sysDrop is
// heard before the hang-up.
TEST_F(answeringtest, KeyMenuActions) {
    struct row {
        std::string section;
        std::vector<std::string> heardAfterKey; // after the cut greeting
        bool hungUp;
    } rows[] = {
        {"type=drop\nplayfile=stale.wav\n", {"sysDrop"}, true},
        {"type=greeting\n", {"ogm", "sysTone"}, false},
        {"type=invalid\n", {"sysInKey", "ogm", "sysTone"}, false},
        {"type=something else\n", {"sysInKey", "ogm", "sysTone"}, false},
        {"", {"sysInKey", "ogm", "sysTone"}, false}, // no section at all
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.section);
        menu(r.section.empty() ? "" : "[key3]\n" + r.section);
        line& l = openLine();
        call();
        press("3");
        // Waits for either way a row can end, the call dropped or a recording begun.
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0 || l.recordSink != nullptr; }));
        std::vector<std::string> h = heard();
        ASSERT_FALSE(h.empty());
        // Takes off the greeting that the key cut short, after making sure there is something to
        // erase.
        h.erase(h.begin());
        EXPECT_EQ(h, r.heardAfterKey);
        EXPECT_EQ(l.hCall == 0, r.hungUp);
        sim.hangUpFarEnd(0);
        run();
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, PlayKeyPlaysItsFileAndNotesItInTheRecord) {
    addSound(program("clip.wav"), 3000);
    // The type is written in mixed case, which the menu accepts.
    menu("[key3]\ntype=RePlay\nplayfile=" + program("clip.wav") + "\n");
    line& l = openLine();
    call();
    press("3");
    ASSERT_TRUE(runUntilRecording(l));
    std::vector<std::string> h = heard();
    EXPECT_EQ(std::vector<std::string>(h.begin() + 1, h.end()),
              (std::vector<std::string>{"clip", "ogm", "sysTone"}));
    sim.hangUpFarEnd(0);
    run();
    std::string text = "13-02-05 15:34 5551234 play " + program("clip.wav") + " No Message";
    // A record's text stops at 79 characters. The clip's full path can make the line longer than
    // that, so the expected text is cut in the same place; a shorter line is unchanged.
    EXPECT_EQ(recordText(firstRecord), text.substr(0, 79));
}

TEST_F(answeringtest, AKeyDuringTheGeneralRecordingNeverDiscardsWhatWasSaid) {
    // A key the menu does not know leaves the recording running; one it knows
    // acts, and what was said before it is a message of its own, whose
    // record gives the length its file holds.
    struct row {
        const char* menuIni;
        char key;
        std::chrono::milliseconds runs; // after the key, before the caller hangs up
        std::vector<std::string> after; // heard after the greeting and the tone
        int messages;                   // records of the call
    } rows[] = {
        {"", '5', 3s, {}, 1}, // speech goes on after the key
        {"[key9]\ntype=invalid\n", '9', 3s, {}, 1},
        {"[key1]\ntype=greeting\n", '1', 200ms, {"ogm"}, 2}, // hung up during it
        {"[key2]\ntype=drop\n", '2', 3s, {"sysDrop"}, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("key ") + r.key);
        mainMsgs.clear();
        menu(r.menuIni);
        line& l = openLine();
        call();
        ASSERT_TRUE(runUntilRecording(l));
        sim.feedAudio(0, tone(8000 * 30));
        ASSERT_TRUE(runUntil([&] { return mainScript(l).recSeconds == 6; }));
        sim.pressKeys(0, std::string(1, r.key));
        runFor(r.runs);
        if (l.hCall != 0)
            sim.hangUpFarEnd(0);
        run();
        EXPECT_EQ(heardAfter(2), r.after);
        long long frames = wavFrames(firstAudio);
        EXPECT_GE(frames, r.messages == 1 ? 7 * 8000 : 5 * 8000) << "the speech before the key";
        EXPECT_EQ(wavHeaderFrames(firstAudio), frames);
        EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
        std::vector<posted> expect{newMessage(0)};
        if (r.messages == 2) {
            // The call went on as a message of its own (nothing recorded).
            expect.push_back(newMessage(0, callTime + 1));
            EXPECT_EQ(recordText("icmmhr7a4.txt"), "13-02-05 15:34 5551234  No Message");
            EXPECT_FALSE(file("icmmhr7a4.wav"));
        }
        EXPECT_EQ(mainPosts(), expect);
        lines.clear();
        for (const char* f : {firstRecord, firstAudio, "icmmhr7a4.txt", "icmmhr7a4.wav"})
            platform::deleteFile(program(f));
    }
}

// With no transfermethod in the section the number is sent as digits on the call itself, so it
// appears among the generations. The record notes it as TNF 123.
TEST_F(answeringtest, OpenTransferByDiallingSendsTheNumberAndHangsUp) {
    menu("[key4]\ntype=opentransfer\ntransfer=123\n");
    line& l = openLine();
    call();
    press("4");
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
    run();
    EXPECT_EQ(heard().back(), "sysTnf");
    EXPECT_EQ(sim.lastCall(0)->generations, std::vector<std::string>{"123"});
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 TNF 123 No Message");
    expectIdleWithAnsweringScript(l);
}

TEST_F(answeringtest, OpenTransferByTheService) {
    struct row {
        platform::simtransfer outcome;
        bool transferred;
    } rows[] = {
        {platform::simtransfer::succeeds, true},
        {platform::simtransfer::refused, false}, // the call is dropped instead
    };
    menu("[key4]\ntype=opentransfer\ntransfer=123\ntransfermethod=TAPI\n");
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.outcome));
        sim.setTransferOutcome(0, r.outcome);
        line& l = openLine();
        call();
        press("4");
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }));
        run();
        EXPECT_EQ(sim.lastCall(0)->transfers, std::vector<std::string>{"123"});
        // After a successful transfer the call leaves the line without being dropped by the
        // program; a refused one has to be dropped. The record is the same for both.
        EXPECT_EQ(sim.lastCall(0)->droppedByApp, !r.transferred);
        EXPECT_TRUE(sim.lastCall(0)->generations.empty());
        EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 TNF 123 No Message");
        expectIdleWithAnsweringScript(l);
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, TransferThatFailsLaterLeavesTheCallerWithTheGreetingAgain) {
    menu("[key4]\ntype=opentransfer\ntransfer=123\ntransfermethod=tapi\n");
    sim.setTransferOutcome(0, platform::simtransfer::failsLater);
    line& l = openLine();
    call();
    press("4");
    // Waits for the request to go out; the run after it brings the later failure to the script.
    ASSERT_TRUE(runUntil([&] { return !sim.lastCall(0)->transfers.empty(); }));
    run();
    EXPECT_NE(l.hCall, 0u) << "the call stays";
    EXPECT_NE(l.hWaveOut, 0u) << "with its playback device";
    // After 10 idle seconds the greeting again, then the tone and a message.
    ASSERT_TRUE(runUntilRecording(l, 15s));
    EXPECT_EQ(heardAfter(1), (std::vector<std::string>{"sysTnf", "ogm", "sysTone"}));
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 TNF 123 No Message");
    expectIdleWithAnsweringScript(l);
}

// Nobody answers the question, so it is asked five times and then counts as refused. The digits *1
// would connect the caller and #9 takes the caller back; afterreject=message then leads to the
// greeting and recording of mailbox 6, the number of the key.
TEST_F(answeringtest, ScreenedTransferNeverAnsweredAsksFiveTimesThenTakesAMessage) {
    settingsIni("[MailBox6]\nogm=Box6\n");
    addSound("ogmBox6.wav", 4801);
    menu("[key6]\ntype=closedtransfer\ntransfer=200\ntransferaccept=*1\ntransferreject=#9\n"
         "afterreject=message\n");
    line& l = openLine();
    call();
    press("6");
    ASSERT_TRUE(runUntilRecording(l));
    std::vector<std::string> h = heard();
    EXPECT_EQ(std::vector<std::string>(h.begin() + 1, h.end()),
              (std::vector<std::string>{"sysTnf", "sysTnfQu", "sysTnfQu", "sysTnfQu", "sysTnfQu",
                                        "sysTnfQu", "sysTnfRj", "ogmBox6", "sysTone"}));
    // The extension is dialled, then the refusal digits are sent; the accepting ones are absent.
    EXPECT_EQ(sim.lastCall(0)->generations, (std::vector<std::string>{"200", "#9"}));
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(recordText(firstRecord), "#6 13-02-05 15:34 5551234 TNF 200 No Message");
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(7)});
}

TEST_F(answeringtest, ScreenedTransferOutcomes) {
    struct row {
        std::string during; // what happens while the question plays
        std::vector<std::string> digits;
        bool hungUp;
    } rows[] = {
        {"1", {"200", "*1"}, true},     // accepted: the caller is connected by the switch
        {"2", {"200", "#9"}, false},    // refused: the greeting again (afterreject menu)
        {"busy", {"200", "#9"}, false}, // the extension is busy: refused

    };
    menu("[key6]\ntype=closedtransfer\ntransfer=200\ntransferaccept=*1\ntransferreject=#9\n"
         "afterreject=menu\n");
    for (const row& r : rows) {
        SCOPED_TRACE(r.during);
        line& l = openLine();
        call();
        press("6");
        // The answer is given once the script has reached the state in which it listens for the
        // extension's reply; a key sent earlier would not be taken as one.
        ASSERT_TRUE(runUntil([&] { return mainScript(l).state == 6; }));
        if (r.during == "busy") {
            sim.busy(0);
            run();
        } else {
            press(r.during);
        }
        // An accepted transfer ends the call, while a refused one goes on to a new recording, so
        // either has to end the wait.
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0 || l.recordSink != nullptr; }));
        run();
        EXPECT_EQ(sim.lastCall(0)->generations, r.digits);
        EXPECT_EQ(l.hCall == 0, r.hungUp);
        if (!r.hungUp) {
            EXPECT_EQ(lastHeard(3), (std::vector<std::string>{"sysTnfRj", "ogm", "sysTone"}));
        }
        sim.hangUpFarEnd(0);
        run();
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, StarFilesALongerRecordingBeforePasswordEntry) {
    struct row {
        int seconds;
        bool filed;
    } rows[] = {{6, true}, {3, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        mainMsgs.clear();
        line& l = openLine();
        call();
        ASSERT_TRUE(runUntilRecording(l));
        speak(l, r.seconds);
        press("*");
        EXPECT_NE(dynamic_cast<telephony::vIVRGetPassword*>(l.activeScript), nullptr);
        EXPECT_EQ(l.recordSink, nullptr) << "the recording is finished";
        EXPECT_EQ(file(firstRecord).has_value(), r.filed);
        if (r.filed) {
            EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
            EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
        }
        runFor(300ms);
        EXPECT_EQ(heard().back(), "sysTone") << "password entry begins";
        sim.hangUpFarEnd(0);
        run();
        EXPECT_EQ(mainPosts().size(), r.filed ? 1u : 0u) << "nothing more at the end of the call";
        expectIdleWithAnsweringScript(l);
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
}

TEST_F(answeringtest, ReopeningTheDeviceDuringACallFilesItsMessage) {
    line& l = openLine();
    call();
    ASSERT_TRUE(runUntilRecording(l));
    speak(l, 5);
    std::int32_t frames = l.recordSink->pos;
    ASSERT_TRUE(l.openDevice(0)); // the owner applies new line settings
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234 " + lengthOf(firstAudio));
    EXPECT_EQ(wavHeaderFrames(firstAudio), frames) << "the recording is finished, not cut";
    EXPECT_EQ(mainPosts(), std::vector<posted>{newMessage(0)});
    expectIdleWithAnsweringScript(l);
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    // The line answers the next call.
    clk.advance(60);
    call();
    EXPECT_NE(l.activeScript, nullptr);
}

TEST_F(answeringtest, AnswerModeOffLogsOneLineAtTheFirstRing) {
    // Set before the line is opened and the call offered, so the call meets the mode from its
    // first event.
    config::settings().setMode(config::modeOff);
    line& l = openLine();
    sim.offerCall(0, platform::callerIdAddress, "5551234");
    run();
    EXPECT_FALSE(file("log0213.txt")) << "the offering event has ring count 0";
    // Four rings, yet the log is expected to hold a single line: the first ring writes it and the
    // later ones add nothing.
    for (int i = 0; i < 4; ++i) {
        sim.ring(0);
        run();
    }
    EXPECT_EQ(file("log0213.txt").value_or(""), "13-02-05 15:34 5551234 [Answer Mode Off]\r\n");
    EXPECT_FALSE(sim.lastCall(0)->answerRequested);
    EXPECT_EQ(l.answered, 0);
    sim.hangUpFarEnd(0);
    run();
    EXPECT_FALSE(file(firstRecord));
    EXPECT_TRUE(mainPosts().empty());
}

TEST_F(answeringtest, TollSaverAnswersAtTheThirdRingWithoutUnplayedMessages) {
    settingsIni("tollsaver=on\n");
    line& l = openLine();
    // Without a connection the call stays at the point of being answered, so the answered flag can
    // be checked between rings.
    sim.setAutoConnect(false);
    sim.offerCall(0, platform::callerIdAddress, "5551234");
    sim.ring(0);
    sim.ring(0);
    run();
    EXPECT_EQ(l.answered, 0);
    sim.ring(0);
    run();
    EXPECT_EQ(l.answered, 1);
}

TEST_F(answeringtest, CallsInTheSameSecondGetTheNextFreeName) {
    // A record of this second exists already; a call in progress on another
    // line holds the next.
    testsupport::programdirs::put(program(firstRecord), std::string(80, '\0'));
    line& a = openLine(0);
    line& b = openLine(1);
    // The first line skips callTime, whose record exists, and takes callTime + 1. No record is
    // there yet for that one, so the second line must respect the name held by the call in
    // progress and takes callTime + 2.
    call(0);
    call(1);
    EXPECT_EQ(mainScript(a).msgTime(), callTime + 1);
    EXPECT_EQ(mainScript(b).msgTime(), callTime + 2);
    EXPECT_EQ(messages::idText(callTime + 1), "mhr7a4");
    sim.hangUpFarEnd(0);
    sim.hangUpFarEnd(1);
    run();
    EXPECT_EQ(recordText("icmmhr7a4.txt"), "13-02-05 15:34 5551234  No Message");
    EXPECT_EQ(recordText("icmmhr7a5.txt"), "13-02-05 15:34 5551234  No Message");
    // The line is ready for the next call.
    clk.advance(60);
    call(0);
    EXPECT_EQ(mainScript(a).msgTime(), callTime + 60);
}

} // namespace
} // namespace calltest

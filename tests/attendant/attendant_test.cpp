// The attendant in virtual time: the sim provider behind the real telephony
// service, real lines and scripts, the real store, call log and
// configuration in a temporary program directory. Checks what a new message
// sets off (list, log, unplayed flag, the frame, mail, forwarding), the
// forwarding queue with its retry timer, the line set-up and the shutdown.
#include "attendantfixture.h"

#include "attendant/statusreport.h"

#include "telephony/vivrforwardplay.h"
#include <map>

namespace atttest {
namespace {

using attendanttest = attendantfixture;

// One call is followed from ringing to its traces: the hang-up ends the recording, the line posts
// the new message, and the attendant lists, logs and flags it before run() returns. Comparing
// whole vectors also proves that each of these happened once.
TEST_F(attendanttest, ACallsMessageIsListedLoggedAndMarkedUnplayed) {
    start();
    EXPECT_EQ(app.mainWindow.hwndMain, att->hwnd());
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    // Six seconds of tone are queued (48000 samples at 8000 a second) but only four pass before
    // the hang-up, so the caller is cut off while still speaking.
    sim.feedAudio(0, calltest::tone(8000 * 6));
    runFor(4s);
    sim.hangUpFarEnd(0);
    run();

    std::string text = recordText(messages::recordName(callTime));
    // The 24 characters end just before the length of the recording, which is left out of the
    // comparison.
    EXPECT_EQ(text.substr(0, 24), "13-02-05 15:34 5551234  ");
    EXPECT_EQ(view.adds, (std::vector<recordingview::added>{{callTime, text}}));
    EXPECT_EQ(logFile(), text + "\r\n");
    EXPECT_TRUE(config::settings().unplayed);
    EXPECT_EQ(config::readText(config::keys::unplayed), "yes");
    EXPECT_EQ(framePosts, std::vector<posted>{showFrame});
    EXPECT_TRUE(forwardsPlaced().empty());
    EXPECT_NE(dynamic_cast<telephony::vIVRMain*>(l.installedScript), nullptr);

    // A destroyed attendant must take its handle out of the shared application state, or later
    // posts would go to a target that no longer exists.
    att.reset();
    EXPECT_EQ(app.mainWindow.hwndMain, 0u);
}

TEST_F(attendanttest, LinesFollowTheConfiguredSlots) {
    struct row {
        std::string settings;
        int open;
        std::vector<int> devices; // of the first lines
    } rows[] = {
        {"", 2, {0, 1}},                                  // one line per device
        {"numlines=1\n", 1, {0}},                         // fewer slots than devices
        {"numlines=3\nline0=1\nline1=0\n", 3, {1, 0, 0}}, // past the devices: device 0
        {"numlines=40\n", 32, {0, 1, 0}},                 // never more than 32
        {"numlines=2\nline1=7\n", 1, {0, -1}},            // no such device
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.settings);
        ini(r.settings);
        start();
        EXPECT_EQ(openLines(), r.open);
        // A row need not name all its lines; the one capped at 32 checks three of them.
        for (std::size_t j = 0; j < r.devices.size(); ++j)
            EXPECT_EQ(att->lineDevice(static_cast<int>(j)), r.devices[j]) << "line " << j;
        att.reset();
    }
}

TEST_F(attendanttest, ChangedLineSettingsKeepACallInProgress) {
    start();
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    platform::callhandle during = l.hCall;
    // Compared by address only and never followed, as the attendant may replace the script
    // meanwhile.
    telephony::vIVR* before = l.installedScript;
    dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\nnumlines=1\n");
    loop.post(att->hwnd(), attendant::wmResetLinesMsg, 0, 0);
    run();
    EXPECT_EQ(l.hCall, during) << "the caller is still recording";
    EXPECT_FALSE(sim.lastCall(0)->droppedByApp);
    EXPECT_NE(l.installedScript, before) << "a fresh script waits for the next call";
    EXPECT_EQ(att->lineDevice(1), -1);
    EXPECT_FALSE(sim.isOpen(1));

    // The rest of the message is spoken after the reset, so its filing shows that the script taken
    // off the line still serves its call to the end.
    sim.feedAudio(0, calltest::tone(8000 * 4));
    runFor(3s);
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(view.adds.size(), 1u) << "the call's message is filed";
    // A message's id is the second of its call, so the clock moves on to give the next call an id
    // of its own.
    clk.advance(60);
    call();
    EXPECT_TRUE(runUntilRecording(l)) << "the new script answers";
}

TEST_F(attendanttest, ForwardingWaitsForLineZeroAndServesGeneralBeforeMailboxZero) {
    ini("[MailBox]\ntelforward=on\ntelforwardnumber=5550100\n"
        "[MailBox0]\ntelforward=on\ntelforwardnumber=5550200\n");
    start();
    telephony::line& l = att->lineAt(0);
    // With this outcome an outgoing call stays up until the test hangs it up, which makes it
    // possible to see the second forward wait for the first.
    sim.setOutgoingOutcome(0, platform::simoutcome::manual);
    storeMessage(callTime - 100, "#0 13-02-05 15:33 5550001  0:05");
    storeMessage(callTime - 50, "13-02-05 15:33 5550002  0:05");
    call(); // line 0 is busy with a caller, who speaks
    // Thirty seconds of speech outlast the 21 s waited below, so the caller still holds the line
    // at the check.
    sim.feedAudio(0, calltest::tone(8000 * 30));
    // Entry 0 stands for the general mailbox and entry n + 1 for mailbox n, in wParam as in
    // forwardPending. Mailbox 0 is announced first on purpose: the order of service must come from
    // the entry, not from the arrival.
    newMessage(1, callTime - 100);
    newMessage(0, callTime - 50);
    EXPECT_EQ(att->forwardPending[0], true);
    EXPECT_EQ(att->forwardPending[1], true);
    runFor(21s);
    EXPECT_TRUE(forwardsPlaced().empty()) << "line 0 is still busy";
    ASSERT_NE(l.hCall, 0u);

    // The hang-up also files the caller's own general message. Its forward falls together with the
    // flag already set, so three messages end in two calls.
    sim.hangUpFarEnd(0);
    run();
    ASSERT_TRUE(runUntil([&] { return forwardsPlaced().size() == 1; }, 11s));
    EXPECT_EQ(forwardsPlaced()[0], "5550100") << "general messages first";
    // The flag falls when the call is placed, not when it ends; a message arriving meanwhile can
    // set it again.
    EXPECT_FALSE(att->forwardPending[0]);
    EXPECT_NE(dynamic_cast<telephony::vIVRForwardPlay*>(l.installedScript), nullptr);

    loop.post(att->hwnd(), attendant::wmResetLinesMsg, 0, 0);
    run();
    EXPECT_NE(dynamic_cast<telephony::vIVRForwardPlay*>(l.installedScript), nullptr)
        << "changed line settings leave the forwarding call alone";
    runFor(30s);
    EXPECT_EQ(forwardsPlaced().size(), 1u) << "one forwarding call at a time";
    sim.hangUpFarEnd(0);
    run();
    EXPECT_NE(dynamic_cast<telephony::vIVRMain*>(l.installedScript), nullptr);
    ASSERT_TRUE(runUntil([&] { return forwardsPlaced().size() == 2; }, 11s));
    EXPECT_EQ(forwardsPlaced()[1], "5550200");
    sim.hangUpFarEnd(0);
    run();

    runFor(60s);
    EXPECT_EQ(forwardsPlaced().size(), 2u);
    EXPECT_EQ(att->forwardPending, (std::array<bool, attendant::forwardEntries>{}));
}

// Without an open line the entry of mailbox 3, number 4, must outlive every retry. No second
// message is posted once the line opens, so the call can come only from the flag that was kept.
TEST_F(attendanttest, ForwardingRetriesWhileLineZeroIsClosed) {
    ini("numlines=0\n[MailBox3]\ntelforward=on\ntelforwardnumber=5550303\n");
    start();
    storeMessage(callTime, "#3 13-02-05 15:34 5550001  0:05");
    newMessage(4, callTime);
    runFor(45s);
    EXPECT_TRUE(forwardsPlaced().empty());
    EXPECT_TRUE(att->forwardPending[4]);

    dirs.putIni("[settings]\nnumlines=1\n[MailBox3]\ntelforward=on\ntelforwardnumber=5550303\n");
    loop.post(att->hwnd(), attendant::wmResetLinesMsg, 0, 0);
    ASSERT_TRUE(runUntil([&] { return !forwardsPlaced().empty(); }, 11s));
    EXPECT_EQ(forwardsPlaced(), std::vector<std::string>{"5550303"});
}

TEST_F(attendanttest, MailDecidesWhetherTheMessageStays) {
    struct row {
        std::string name;
        std::string mailbox;
        bool emaildelete;
        bool accepted;
        // Whether the message is announced (unplayed flag and frame) before the mail's outcome is
        // known. With emaildelete on, that waits for the outcome.
        bool staysAtOnce;
        bool staysAfter;
    } rows[] = {
        {"mailed, kept", "MailBox", false, true, true, true},
        {"mail failed, kept", "MailBox", false, false, true, true},
        {"mailed and deleted", "MailBox6", true, true, false, false},
        {"mail failed: kept, not deleted", "MailBox6", true, false, false, true},
    };
    // Counted up in each row, so that files kept by an earlier row are not taken for this one's.
    messages::msgid id = callTime;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ini("[" + r.mailbox + "]\nemailsend=on\nemail=owner@example.org\nemailattach=off\n" +
            "emaildelete=" + (r.emaildelete ? "on" : "off") +
            "\ntelforward=on\ntelforwardnumber=5550606\n");
        start();
        mailer.requests.clear();
        framePosts.clear();
        // The sim keeps its calls across the rows, so only the increase counts.
        std::size_t forwards = forwardsPlaced().size();
        ++id;
        storeMessage(id, "13-02-05 15:34 5550001  0:05");
        std::uintptr_t wParam = r.mailbox == "MailBox" ? 0 : 7;
        newMessage(wParam, id);

        ASSERT_EQ(mailer.requests.size(), 1u);
        EXPECT_EQ(mailer.requests[0].id, id);
        EXPECT_EQ(mailer.requests[0].to, "owner@example.org");
        EXPECT_FALSE(mailer.requests[0].attach);
        EXPECT_EQ(config::settings().unplayed, r.staysAtOnce);
        EXPECT_EQ(framePosts.size(), r.staysAtOnce ? 1u : 0u);
        EXPECT_EQ(forwardsPlaced().size(), forwards + 1)
            << "forwarded whatever becomes of the mail";

        mailer.requests[0].done(r.accepted);
        run();
        EXPECT_EQ(platform::fileExists(messages::recordPath(id)), r.staysAfter);
        EXPECT_EQ(platform::fileExists(messages::audioPath(id)), r.staysAfter);
        EXPECT_EQ(config::settings().unplayed, r.staysAfter);
        EXPECT_EQ(framePosts.size(), r.staysAfter ? 1u : 0u);
        EXPECT_NE(logFile().find("15:34 5550001  0:05"), std::string::npos) << "the log line stays";

        sim.hangUpFarEnd(0);
        run();
        att.reset();
        config::settings().setUnplayed(false);
        std::filesystem::remove(program(messages::logName(2013, 2)));
    }
}

// The mailer belongs to the fixture, so its callback outlives the attendant. An accepted mail
// would normally delete this message; here the callback must neither touch the destroyed object
// nor remove the file.
TEST_F(attendanttest, MailOutcomeAfterTheAttendantIsGoneIsIgnored) {
    ini("[MailBox]\nemailsend=on\nemaildelete=on\n");
    start();
    storeMessage(callTime, "13-02-05 15:34 5550001  0:05");
    newMessage(0, callTime);
    ASSERT_EQ(mailer.requests.size(), 1u);
    att.reset();
    mailer.requests[0].done(true);
    EXPECT_TRUE(platform::fileExists(messages::recordPath(callTime)));
}

TEST_F(attendanttest, DeletedElsewhereRebuildsTheList) {
    start();
    // Compared with the count after start(), which may have reset the list itself.
    int before = view.resets;
    loop.post(att->hwnd(), attendant::wmDelMessageMsg, 0, 0);
    run();
    EXPECT_EQ(view.resets, before + 1);
}

TEST_F(attendanttest, ShutdownFilesTheMessageBeingRecorded) {
    ini("[MailBox]\ntelforward=on\ntelforwardnumber=5550100\n");
    start();
    telephony::line& l = att->lineAt(0);
    call();
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, calltest::tone(8000 * 6));
    runFor(4s);
    // Ending the recording posts the new-message notification, and the run() after it delivers
    // that, so the window must still take messages after shutdown() returns.
    att->shutdown();
    run();
    std::string rec = messages::recordName(callTime);
    std::string wav = messages::audioName(callTime);
    EXPECT_NE(recordText(rec), "<no record>");
    // More than one second of the four recorded must have reached the disk.
    EXPECT_GT(wavFrames(wav), 8000);
    EXPECT_EQ(wavHeaderFrames(wav), wavFrames(wav)) << "the header is final";
    EXPECT_EQ(logFile(), recordText(rec) + "\r\n") << "the notification was still handled";
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    EXPECT_FALSE(sim.isOpen(0));
    runFor(30s);
    EXPECT_TRUE(forwardsPlaced().empty()) << "no forwarding call while ending";
}

TEST_F(attendanttest, GreetingSelectionNamesAnExistingGreeting) {
    struct row {
        std::vector<std::string> files;
        std::string stored;
        std::string selected;
    } rows[] = {
        {{"ogmSales.wav", "ogmafter.wav"}, "Sales", "Sales"},
        {{"ogmSales.wav", "ogmafter.wav"}, "gone", "after"},
        {{"ogmSales.wav", "ogmafter.wav"}, "", "after"},
        {{"ogmDefault USA.wav", "ogmDefault Australian.wav"}, "", "Default Australian"},
        {{}, "gone", ""},
    };
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    std::filesystem::remove(program("ogm.wav"));
    start();
    for (const row& r : rows) {
        SCOPED_TRACE(r.stored);
        for (const std::string& f : r.files)
            addSound(f, 100);
        config::writeText(config::keys::ogm, r.stored);
        EXPECT_EQ(att->resetOGM(), r.selected);
        EXPECT_EQ(config::readText(config::keys::ogm), r.selected.empty() ? r.stored : r.selected);
        for (const std::string& f : r.files)
            std::filesystem::remove(program(f));
    }
    // With none chosen, the shipped default of the user's locale.
    struct byLocale {
        const char* lang;
        const char* selected;
    } locales[] = {{"en_US.UTF-8", "Default USA"},        {"de_DE.UTF-8", "Default German"},
                   {"de_AT", "Default German"},           {"en_AU.UTF-8", "Default Australian"},
                   {"en_GB.UTF-8", "Default Australian"}, {"fr_FR.UTF-8", "Default Australian"},
                   {"dex", "Default Australian"},         {"", "Default Australian"}};
    for (const char* f :
         {"ogmDefault Australian.wav", "ogmDefault German.wav", "ogmDefault USA.wav"})
        addSound(f, 100);
    for (const byLocale& l : locales) {
        SCOPED_TRACE(l.lang);
        ::setenv("LANG", l.lang, 1);
        config::writeText(config::keys::ogm, "");
        EXPECT_EQ(att->resetOGM(), l.selected);
        EXPECT_EQ(config::readText(config::keys::ogm), l.selected);
    }
    ::setenv("LC_MESSAGES", "de_CH.UTF-8", 1); // before LANG
    config::writeText(config::keys::ogm, "");
    EXPECT_EQ(att->resetOGM(), "Default German");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C.UTF-8", 1);
}

// Each configured line that cannot take calls, in the owner's words; the
// same texts in the status report.
TEST_F(attendanttest, LineTroublesNameTheLinesThatCannotTakeCalls) {
    ini("numlines=3\nline0=0\nline1=1\nline2=7\n");
    start();
    std::map<int, attendant::linereport> reports = {
        {0, {"201@pbx.example.org", "registration refused: wrong user name or password (401)"}},
        {1, {"Office", ""}},
    };
    att->setLineReport([&](int device) {
        auto it = reports.find(device);
        return it == reports.end() ? attendant::linereport{} : it->second;
    });
    const std::vector<std::string> troubles = {
        "Line 0 (201@pbx.example.org): registration refused: wrong user name or password (401)",
        "Line 2 (device 7): cannot take calls: the line device cannot be opened",
    };
    EXPECT_EQ(att->lineTroubles(), troubles);
    EXPECT_EQ(att->lineStates(),
              (std::vector<std::string>{troubles[0], "Line 1 (Office): takes calls", troubles[1]}));
    std::string report = attendant::statusReport(*att, [](int) { return std::string("x"); });
    for (const std::string& t : troubles)
        EXPECT_NE(report.find("trouble: " + t + "\n"), std::string::npos) << report;

    // Recovered: nothing is left to show.
    reports[0].trouble.clear();
    ini("numlines=2\nline0=0\nline1=1\n");
    loop.post(att->hwnd(), attendant::wmResetLinesMsg, 0, 0);
    run();
    EXPECT_TRUE(att->lineTroubles().empty());
    EXPECT_EQ(attendant::statusReport(*att, [](int) { return std::string("x"); }).find("trouble"),
              std::string::npos);
}

// The window hears of each message that stays, once, after it is listed;
// a message mailed and deleted is not announced.
TEST_F(attendanttest, NewMessagesThatStayAreAnnounced) {
    ini("[MailBox3]\nemailsend=on\nemaildelete=on\nemail=a@example.org\n");
    start();
    storeMessage(callTime, "13-02-05 15:34 5550001  0:05");
    newMessage(0, callTime);
    ASSERT_EQ(view.news.size(), 1u);
    EXPECT_EQ(view.news[0].text, "13-02-05 15:34 5550001  0:05");
    storeMessage(callTime + 60, "#3 13-02-05 15:35 5550002  0:07");
    newMessage(4, callTime + 60);
    ASSERT_EQ(mailer.requests.size(), 1u);
    EXPECT_EQ(view.news.size(), 1u) << "under way to be mailed and deleted";
    mailer.requests[0].done(false); // the mail failed: it stays after all
    run();
    ASSERT_EQ(view.news.size(), 2u);
    EXPECT_EQ(view.news[1].id, callTime + 60);
}

} // namespace
} // namespace atttest

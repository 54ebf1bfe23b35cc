// Telephone forwarding: the outgoing call's script, its tone loop and
// message playback, and the answering script put back after every outcome.
#include "callfixture.h"

#include "messages/store.h"
#include "telephony/vivrforwardplay.h"
#include "telephony/vivrremoteplay.h"

namespace calltest {
namespace {

using platform::simoutcome;
using telephony::vIVRForwardPlay;
using telephony::vIVRMain;

// Counts how often it is told that its call ended, and its deletion.
struct countedforward : vIVRForwardPlay {
    // The counters belong to the fixture, not the script, because the tests read them after the
    // script has been deleted.
    countedforward(int box, int* disconnects, int* deleted)
        : vIVRForwardPlay(box), ends(disconnects), gone(deleted) {}
    ~countedforward() override { ++*gone; }
    void disconnect() override {
        // Counted before the base call, since the members may be gone once that returns.
        ++*ends;
        vIVRForwardPlay::disconnect(); // may delete this script
    }
    int* ends;
    int* gone;
};

class forwardtest : public callfixture {
public:
    // Two messages carry the "#3" mark of mailbox 3 and one has no mark, so a playback shows which
    // mailbox was chosen. The ini text written here replaces the one from the base constructor,
    // and the settings are installed again after it so that unplayed starts as yes.
    forwardtest() {
        addMessage(callTime - 500, "#3 13-02-05 15:26 5550001  0:05", 5000);
        addMessage(callTime - 400, "13-02-05 15:28 5550002  0:05", 5201);
        addMessage(callTime - 200, "#3 13-02-05 15:31 5550004  0:05", 5601);
        dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\nunplayed=yes\n");
        config::installSettings(clk);
    }
    // Returns void because ASSERT_TRUE can only be used in such a function. The audio gets a tone
    // of its own from addSound, so heard() can name the message.
    void addMessage(messages::msgid id, const std::string& text, std::size_t samples) {
        ASSERT_TRUE(messages::writeRecord(id, text));
        addSound(messages::audioName(id), samples);
    }
    // Drops the four characters of ".wav", as addSound does for its key, so the result compares
    // equal to what heard() returns.
    std::string msgName(messages::msgid id) {
        std::string n = messages::audioName(id);
        return n.substr(0, n.size() - 4);
    }
    // Line 0 in answering service, then a forwarding call placed on it as
    // the main window does.
    line& forward(int mailbox, simoutcome outcome, bool* placed = nullptr) {
        line& l = openLine(0);
        answering = l.installedScript;
        // The outcome has to be set before makeCall places the call.
        sim.setOutgoingOutcome(0, outcome);
        l.installScript(new countedforward(mailbox, &disconnects, &deleted));
        bool ok = l.makeCall("5559999");
        if (placed)
            *placed = ok;
        // A call that fails early may already be over after this, with the forwarding script
        // deleted and the line's script replaced.
        run();
        return l;
    }
    void keys(const std::string& k) {
        sim.pressKeys(0, k);
        run();
    }
    // The line is back in answering service with a script that is not the
    // one it had before the forwarding call.
    void expectFreshAnsweringScript(line& l) {
        // Exactly one, counted since the counters were last zeroed; a test that forwards
        // repeatedly must reset them before each call.
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(l.hCall, 0u);
        EXPECT_EQ(l.activeScript, nullptr);
        EXPECT_NE(dynamic_cast<vIVRMain*>(l.installedScript), nullptr);
        EXPECT_EQ(l.installedScript->callLine, &l);
        EXPECT_EQ(l.outgoing, 0);
    }

    telephony::vIVR* answering = nullptr;
    int disconnects = 0;
    int deleted = 0;
};

TEST_F(forwardtest, EveryOutcomeLeavesAFreshAnsweringScriptExactlyOnce) {
    struct row {
        std::string name;
        simoutcome outcome;
        std::function<void(forwardtest&)> during;
    } rows[] = {
        {"never answered", simoutcome::neverAnswered, [](forwardtest& t) { t.runFor(31s); }},
        {"refused at once", simoutcome::refused, [](forwardtest&) {}},
        {"fails later", simoutcome::failsLater, [](forwardtest&) {}},
        {"busy", simoutcome::busy, [](forwardtest& t) { t.runFor(1s); }},
        {"completed", simoutcome::answered,
         [](forwardtest& t) {
             t.runFor(300ms);
             t.keys("1");
             t.runFor(300ms);
             // The first message of mailbox 3 has 5000 samples, 625 ms at 8000 Hz, so 300 ms after
             // the "1" this key arrives in the middle of it.
             t.keys("9");
         }},
        {"far end during playback", simoutcome::answered,
         [](forwardtest& t) {
             t.runFor(300ms);
             t.keys("1");
             t.runFor(300ms);
             t.sim.hangUpFarEnd(0);
             t.run();
         }},
        {"tone limit", simoutcome::answered, [](forwardtest& t) { t.runFor(20s); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The counters run on across rows, and the check below expects one of each per call.
        disconnects = deleted = 0;
        line& l = forward(3, r.outcome);
        r.during(*this);
        run();
        expectFreshAnsweringScript(l);
        // Read before the incoming call below, which then becomes the latest one.
        EXPECT_EQ(sim.calls().back().destination, "5559999");
        // The next incoming call reaches the greeting, not the messages.
        call();
        ASSERT_TRUE(runUntilRecording(l));
        EXPECT_EQ(lastHeard(2), (std::vector<std::string>{"ogm", "sysTone"}));
        sim.hangUpFarEnd(0);
        run();
        // Destroys the line so that the next row can open device 0 again.
        lines.clear();
    }
}

TEST_F(forwardtest, DestroyingTheLineDuringAForwardingCallDeletesEachScriptOnce) {
    struct row {
        std::string name;
        simoutcome outcome;
        std::string keys;
    } rows[] = {
        {"ringing out", simoutcome::neverAnswered, ""},
        {"tone loop", simoutcome::answered, ""},
        {"playback", simoutcome::answered, "1"},
    };
    sim.setNoAnswerMs(0);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        disconnects = deleted = 0;
        forward(3, r.outcome);
        runFor(300ms);
        keys(r.keys);
        runFor(300ms);
        // The step under test: destroying the line must end the script once, drop the call, close
        // the device and give back its use of the app.
        lines.clear();
        EXPECT_EQ(disconnects, 1);
        EXPECT_EQ(deleted, 1);
        EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
        EXPECT_FALSE(sim.isOpen(0));
        EXPECT_EQ(app.useCount, 0);
        // Delivers whatever is still queued for the line now that it no longer exists.
        run();
    }
}

TEST_F(forwardtest, UnansweredToneEndsTheCallAfterTheFiftySecondTone) {
    line& l = forward(3, simoutcome::answered);
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
    run();
    // heard() derives the count from length. Played without gaps, 52 tones of 801 samples make
    // 41652 samples, or 520 full windows of 80; less the allowance of 100 that is 41500, which
    // divided by 801 and rounded up gives 52.
    EXPECT_EQ(heard(), std::vector<std::string>(52, "sysTone"));
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    expectFreshAnsweringScript(l);
}

TEST_F(forwardtest, OnePlaysTheMailboxMessagesThenTheToneResumes) {
    line& l = forward(3, simoutcome::answered);
    runFor(300ms);
    keys("237"); // nothing before '1'
    // "3" deletes a message during playback, so a full store shows that it did nothing here.
    EXPECT_EQ(messages::listMessages().size(), 3u);
    runFor(300ms);
    // The number of tones so far depends on timing, so it is measured and then skipped by
    // heardAfter.
    std::size_t tones = heard().size();
    EXPECT_EQ(heard(), std::vector<std::string>(tones, "sysTone"));
    keys("1");
    // Starting playback clears the flag both in memory and in the ini file.
    EXPECT_FALSE(config::settings().unplayed);
    EXPECT_EQ(config::readText(config::keys::unplayed), "no");
    // A sound counts once it fills two 10 ms windows, so this stops early in the resumed tone,
    // before a second one could be added.
    ASSERT_TRUE(runUntil([&] { return heardAfter(tones).size() >= 4; }));
    // The unmarked message at callTime - 400 is left out, and the older marked one comes first.
    EXPECT_EQ(heardAfter(tones),
              (std::vector<std::string>{msgName(callTime - 500), msgName(callTime - 200), "sysNMM",
                                        "sysTone"}));
    keys("9");
    run();
    expectFreshAnsweringScript(l);
}

TEST_F(forwardtest, GeneralMailboxOffersOnlyMessagesWithoutAMailboxMark) {
    // Mailbox -1 stands for the messages without a mark.
    forward(-1, simoutcome::answered);
    runFor(300ms);
    std::size_t tones = heard().size();
    keys("1");
    ASSERT_TRUE(runUntil([&] { return heardAfter(tones).size() >= 3; }));
    EXPECT_EQ(heardAfter(tones),
              (std::vector<std::string>{msgName(callTime - 400), "sysNMM", "sysTone"}));
}

TEST_F(forwardtest, DeletingTheOnlyMessagePlaysNoMoreAndTheToneResumes) {
    forward(-1, simoutcome::answered);
    runFor(300ms);
    std::size_t tones = heard().size();
    keys("1");
    runFor(200ms);
    keys("3");
    ASSERT_TRUE(runUntil([&] { return heardAfter(tones).size() >= 3; }));
    EXPECT_EQ(heardAfter(tones),
              (std::vector<std::string>{msgName(callTime - 400), "sysNMM", "sysTone"}));
    EXPECT_FALSE(file(messages::recordName(callTime - 400)));
    EXPECT_FALSE(file(messages::audioName(callTime - 400)));
    EXPECT_EQ(messages::listMessages().size(), 2u);
    // Played (no longer new), then deleted.
    EXPECT_EQ(mainPosts(),
              (std::vector<posted>{{telephony::wmDelMessageMsg, telephony::delMessagePlayed, 0},
                                   {telephony::wmDelMessageMsg, 0, 0}}));
    EXPECT_FALSE(file("icm" + messages::idText(callTime - 400) + ".inf"));
    tones = heard().size();
    keys("1"); // the messages again: none left in this mailbox
    ASSERT_TRUE(runUntil([&] { return heardAfter(tones).size() >= 2; }));
    EXPECT_EQ(heardAfter(tones)[0], "sysNMM");
}

TEST_F(forwardtest, IncomingCallIsNotAnsweredByTheForwardingScript) {
    line& l = openLine(0);
    // Installed without makeCall, so the script is waiting on an idle line when the incoming call
    // arrives.
    l.installScript(new countedforward(3, &disconnects, &deleted));
    sim.offerCall(0, platform::callerIdAddress, "5550666");
    sim.ring(0);
    sim.ring(0);
    sim.ring(0);
    run();
    EXPECT_FALSE(sim.lastCall(0)->answerRequested) << "the messages are for the number called";
    EXPECT_EQ(l.answered, 0);
}

} // namespace
} // namespace calltest

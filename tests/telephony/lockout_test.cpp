// The lasting remote-access lockout in virtual time: its schedule, the state
// file across restarts, the arithmetic of a guessing attack on 32 lines, and
// whole calls: failed calls start the delays, an entry during a delay is not
// compared and sounds like a wrong one even when right, a correct entry after
// the delay clears the count, and a hang-up during an entry counts it.
#include "callfixture.h"

#include "telephony/remotelockout.h"
#include "telephony/vivrgetpassword.h"
#include "telephony/vivrremoteplay.h"

#include <sys/stat.h>

namespace calltest {
namespace {

using telephony::lockoutDelaySeconds;
using telephony::lockoutnotice;
using telephony::remotelockout;
using telephony::vIVRGetPassword;
using telephony::vIVRRemotePlay;

TEST(lockoutschedule, DelaysDoubleFromTheThirdFailureUpToFifteenMinutes) {
    struct row {
        int failures;
        int delaySeconds;
    } rows[] = {{0, 0},   {1, 0},    {2, 0},    {3, 5},    {4, 10},       {5, 20},
                {9, 320}, {10, 640}, {11, 900}, {12, 900}, {1000000, 900}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.failures);
        EXPECT_EQ(lockoutDelaySeconds(r.failures), r.delaySeconds);
    }
}

// The lockout on its own, with the loop's time and the wall clock moved together.
class lockoutunit : public ::testing::Test {
public:
    lockoutunit() { platform::setLogQuiet(true); }
    ~lockoutunit() override { platform::setLogQuiet(false); }

    void pass(std::chrono::seconds s) {
        loop.advance(s);
        clk.advance(s.count());
    }
    // The program restarts: a new lockout that knows only the state file.
    void restart() {
        lock = std::make_unique<remotelockout>(loop, clk);
        lock->listener = [this](const lockoutnotice& n) { notices.push_back(n); };
    }
    // One call with one wrong entry, compared when the lockout lets it.
    // Whether it was compared.
    bool failedCall() {
        remotelockout::entryid e = lock->beginEntry();
        bool compared = lock->mayCheck(e);
        lock->entryFailed(e, compared, true, "5551234");
        return compared;
    }
    std::string stateFile() const { return dirs.inProgram(telephony::lockoutStateFile); }

    testsupport::programdirs dirs;
    platform::virtualloop loop;
    platform::fakeclock clk{callTime};
    std::vector<lockoutnotice> notices;
    std::unique_ptr<remotelockout> lock;
};

TEST_F(lockoutunit, ADelayStopsTheChecksAndACorrectEntryAfterItClearsTheCount) {
    restart();
    EXPECT_TRUE(failedCall());
    EXPECT_TRUE(failedCall());
    EXPECT_EQ(lock->delayLeft(), 0s) << "two failed calls are free";
    EXPECT_EQ(lock->statusText(), "");
    EXPECT_TRUE(failedCall());
    EXPECT_EQ(lock->failures(), 3);
    EXPECT_EQ(lock->delayLeft(), 5s);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].delaySeconds, 5);
    EXPECT_TRUE(notices[0].mail) << "the lockout began";
    EXPECT_NE(notices[0].body.find("5551234"), std::string::npos) << notices[0].body;
    EXPECT_EQ(lock->statusText(), "Remote access locked: 3 failed attempts since the last "
                                  "correct code; no code is checked until 15:34:56.");

    pass(4s);
    EXPECT_FALSE(failedCall()) << "inside the delay";
    EXPECT_EQ(lock->failures(), 3) << "an entry never compared is no try";
    pass(1s);
    // The first entry after the delay holds the comparison until it ends.
    remotelockout::entryid held = lock->beginEntry();
    EXPECT_TRUE(lock->mayCheck(held));
    EXPECT_FALSE(failedCall()) << "another line while one entry is compared";
    EXPECT_TRUE(lock->mayCheck(held)) << "its next key";
    lock->entryFailed(held, true, true, "5551234");
    EXPECT_EQ(lock->failures(), 4);
    EXPECT_EQ(lock->delayLeft(), 10s);
    EXPECT_FALSE(notices.back().mail) << "a step between the first and the cap is only logged";

    // A correct entry inside the delay is never compared; after it, it clears.
    pass(10s);
    remotelockout::entryid right = lock->beginEntry();
    ASSERT_TRUE(lock->mayCheck(right));
    lock->entryMatched(right);
    EXPECT_EQ(lock->failures(), 0);
    EXPECT_EQ(lock->delayLeft(), 0s);
    EXPECT_EQ(lock->statusText(), "");
    EXPECT_TRUE(notices.back().lifted);
    EXPECT_TRUE(notices.back().mail);
    EXPECT_TRUE(failedCall()) << "free again";
    EXPECT_TRUE(failedCall());
}

TEST_F(lockoutunit, TheStateSurvivesARestartAndIsKeptPrivate) {
    restart();
    while (lock->failures() < 11) {
        pass(lock->delayLeft());
        failedCall();
    }
    EXPECT_EQ(lock->delayLeft(), 900s);
    std::vector<int> mailed;
    for (const lockoutnotice& n : notices)
        if (n.mail)
            mailed.push_back(n.failures);
    EXPECT_EQ(mailed, (std::vector<int>{3, 11})) << "the beginning and the cap are mailed";

    struct stat st {};
    ASSERT_EQ(::stat(stateFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(testsupport::programdirs::get(stateFile()),
              "failures=11\nuntil=" + std::to_string(clk.wallSeconds() + 900) + "\n");

    pass(100s);
    restart();
    EXPECT_EQ(lock->failures(), 11);
    EXPECT_EQ(lock->delayLeft(), 800s);
    pass(799s);
    EXPECT_FALSE(failedCall());
    pass(1s);
    EXPECT_TRUE(failedCall());
    EXPECT_EQ(lock->failures(), 12);

    // A clock set back a day cannot stretch the delay beyond what it stands for.
    clk.advance(-86400);
    restart();
    EXPECT_EQ(lock->delayLeft(), 900s);
    EXPECT_EQ(testsupport::programdirs::get(stateFile()),
              "failures=12\nuntil=" + std::to_string(clk.wallSeconds() + 900) + "\n")
        << "written back as it now stands";

    // A state that cannot be read is a lockout at the cap, not none.
    testsupport::programdirs::put(stateFile(), "failures=x\n");
    restart();
    EXPECT_EQ(lock->failures(), 11);
    EXPECT_EQ(lock->delayLeft(), 900s);
    std::remove(stateFile().c_str());
    restart();
    EXPECT_EQ(lock->failures(), 0);
}

// The fastest guessing the lockout allows: 32 lines each begin an entry the
// moment a delay ends (no caller can tell when that is, but an attacker may
// know the schedule), and every try is wrong. Only the first entry after a
// delay is compared, so the lines make no difference: once the delays reach
// 15 min there is one try per 15 min. For all 10 000 four-digit codes that
// is about 104 days (half of it, on average, to hit the right one).
TEST_F(lockoutunit, ThirtyTwoLinesGetOneTryPerDelay) {
    restart();
    constexpr int lines = 32;
    constexpr int codes = 10000;
    auto start = loop.now();
    int tried = 0;
    // Before any failure ends, each line's first entry is compared: one
    // burst of at most 32 tries while the lockout has not begun.
    std::vector<remotelockout::entryid> burst;
    for (int i = 0; i < lines; ++i) {
        burst.push_back(lock->beginEntry());
        tried += lock->mayCheck(burst.back());
    }
    for (remotelockout::entryid e : burst)
        lock->entryFailed(e, true, true, "5551234");
    // Then round after round, until the delays have stayed at their cap a while.
    int capRounds = 0;
    while (capRounds < 20) {
        pass(lock->delayLeft());
        int compared = 0;
        for (int i = 0; i < lines; ++i)
            compared += failedCall();
        EXPECT_EQ(compared, 1) << "round after " << tried << " tries";
        tried += compared;
        capRounds += lock->delayLeft() == 900s;
    }
    auto simulated = std::chrono::duration_cast<std::chrono::seconds>(loop.now() - start);
    // The rest at one try per 15 min.
    std::int64_t totalSeconds = simulated.count() + std::int64_t{codes - tried} * 900;
    double days = static_cast<double>(totalSeconds) / 86400;
    std::printf("all %d codes on %d lines: %lld s = %.1f days (%d tries in the first %lld s)\n",
                codes, lines, static_cast<long long>(totalSeconds), days, tried,
                static_cast<long long>(simulated.count()));
    EXPECT_GT(days, 100.0);
    // Without the lockout the per-call rule alone allowed all codes in 20 min
    // on one line (one try per call); on 32 lines in well under a minute.
}

// Whole calls on the sim lines: mailbox 3 with the password 12.
class lockoutcalls : public callfixture {
public:
    lockoutcalls() {
        dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\n"
                    "[MailBox3]\nremoteaccess=on\npassword=12\n");
        config::installSettings(clk);
    }
    // A call on `device` that reached password entry, its tone played.
    void toPasswordEntry(line& l, unsigned device = 0) {
        call(device);
        runFor(100ms);
        sim.pressKeys(device, "*");
        run();
        ASSERT_NE(dynamic_cast<vIVRGetPassword*>(l.activeScript), nullptr);
        ASSERT_TRUE(runUntilQuiet(l));
    }
    void keys(const std::string& k, unsigned device = 0) {
        for (char c : k) {
            sim.pressKeys(device, std::string(1, c));
            run();
        }
    }
    void hangUp(unsigned device = 0) {
        sim.hangUpFarEnd(device);
        run();
    }
    // A call with one wrong entry, then the caller hangs up.
    void failedCall(line& l) {
        toPasswordEntry(l);
        keys("98#");
        EXPECT_TRUE(runUntilQuiet(l));
        hangUp();
    }
};

TEST_F(lockoutcalls, DuringTheDelayTheRightCodeSoundsLikeAWrongOne) {
    line& l = openLine();
    toPasswordEntry(l);
    keys("13#");
    ASSERT_TRUE(runUntilQuiet(l));
    std::vector<std::string> wrong = heard();
    EXPECT_EQ(wrong.back(), "sysInv");
    hangUp();
    failedCall(l);
    failedCall(l);
    ASSERT_EQ(app.lockout.failures(), 3);
    ASSERT_GT(app.lockout.delayLeft(), 3s);

    for (const std::string& code : {std::string("12"), std::string("13")}) {
        SCOPED_TRACE(code);
        toPasswordEntry(l);
        keys(code);
        auto* entry = dynamic_cast<vIVRGetPassword*>(l.activeScript);
        ASSERT_NE(entry, nullptr) << "not opened";
        EXPECT_EQ(std::string(entry->digits), code) << "the entry goes on as a wrong one";
        keys("#");
        ASSERT_TRUE(runUntilQuiet(l));
        EXPECT_EQ(heard(), wrong);
        hangUp();
    }
    EXPECT_EQ(app.lockout.failures(), 3) << "entries never compared are no tries";

    runFor(5s);
    toPasswordEntry(l);
    keys("12");
    EXPECT_NE(dynamic_cast<vIVRRemotePlay*>(l.activeScript), nullptr);
    EXPECT_EQ(app.lockout.failures(), 0);
    hangUp();
}

TEST_F(lockoutcalls, AHangUpDuringAnEntryCountsIt) {
    line& l = openLine();
    toPasswordEntry(l);
    hangUp();
    EXPECT_EQ(app.lockout.failures(), 0) << "no entry begun";
    for (int i = 1; i <= 3; ++i) {
        toPasswordEntry(l);
        keys("9");
        hangUp();
        EXPECT_EQ(app.lockout.failures(), i);
    }
    EXPECT_EQ(app.lockout.delayLeft(), 5s);
}

TEST_F(lockoutcalls, TheDelayHoldsAcrossARestartAndOverAllLines) {
    {
        line& l = openLine();
        for (int i = 0; i < 3; ++i)
            failedCall(l);
        lines.clear();
    }
    // The program starts again: another registration, other lines, the same
    // program directory.
    telephony::LineApp again(svc, loop, wave, clk, ids, mainRef);
    std::vector<std::unique_ptr<line>> restarted;
    for (int device = 0; device < 2; ++device) {
        restarted.push_back(std::make_unique<line>(again));
        ASSERT_TRUE(restarted.back()->openDevice(device));
        restarted.back()->installScript(new telephony::vIVRMain());
    }
    EXPECT_EQ(again.lockout.failures(), 3);
    // On the other line, within the delay: the right code is not compared.
    line& other = *restarted[1];
    toPasswordEntry(other, 1);
    keys("12", 1);
    EXPECT_NE(dynamic_cast<vIVRGetPassword*>(other.activeScript), nullptr);
    hangUp(1);
    EXPECT_EQ(again.lockout.failures(), 3);
    runFor(5s);
    toPasswordEntry(other, 1);
    keys("12", 1);
    EXPECT_NE(dynamic_cast<vIVRRemotePlay*>(other.activeScript), nullptr);
    hangUp(1);
    EXPECT_EQ(again.lockout.failures(), 0);
    restarted.clear();
}

} // namespace
} // namespace calltest

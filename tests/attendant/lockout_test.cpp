// The owner's side of the remote-access lockout: at start the log tells of a
// lockout left from the last run and of mailboxes still on the installation's
// default code; each step updates the window's status, and the beginning, the
// cap and the end of a lockout are mailed to the general mailbox's address
// when its mail is on.
#include "attendantfixture.h"

#include "support/logcapture.h"
#include "telephony/remotelockout.h"

namespace atttest {
namespace {

class attendantlockout : public attendantfixture {
public:
    // What start() logs.
    std::string startLog() {
        return testsupport::logOf([&] { start(); });
    }
};

TEST_F(attendantlockout, StepsAreShownAndTheBeginningAndEndMailed) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.org\n"
        "[MailBox3]\nremoteaccess=on\npassword=12\n");
    start();
    EXPECT_EQ(view.statuses, std::vector<std::string>{""});
    for (int i = 0; i < 4; ++i) {
        runFor(app.lockout.delayLeft());
        wrongCodeCall();
    }
    ASSERT_EQ(mailer.notices.size(), 1u) << "the 4th failure is a step, not a mail";
    EXPECT_EQ(mailer.notices[0].to, "owner@example.org");
    EXPECT_EQ(mailer.notices[0].subject, "Kepora: remote access locked after 3 failed attempts");
    EXPECT_EQ(mailer.notices[0].body.find("98"), std::string::npos) << "no keys in the mail";
    ASSERT_EQ(view.statuses.size(), 3u);
    EXPECT_NE(view.statuses[1].find("locked: 3 failed attempts"), std::string::npos);
    EXPECT_NE(view.statuses[2].find("locked: 4 failed attempts"), std::string::npos);
    EXPECT_EQ(att->remoteAccessStatus(), view.statuses[2]);
    EXPECT_EQ(att->statusText(), view.statuses[2]) << "the window's status line";

    runFor(app.lockout.delayLeft());
    EXPECT_NE(att->remoteAccessStatus().find("each further one stops the checks for 20 s"),
              std::string::npos)
        << att->remoteAccessStatus();
    ASSERT_NO_FATAL_FAILURE(remoteAccessCall());
    sim.pressKeys(0, "1");
    run();
    sim.pressKeys(0, "2");
    run();
    ASSERT_EQ(mailer.notices.size(), 2u);
    EXPECT_EQ(mailer.notices[1].subject, "Kepora: remote access unlocked after 4 failed attempts");
    EXPECT_EQ(view.statuses.back(), "");
    EXPECT_EQ(att->statusText(), "");
    sim.hangUpFarEnd(0);
    run();
}

TEST_F(attendantlockout, WithoutMailOnlyTheWindowAndTheLogAreTold) {
    ini("[MailBox3]\nremoteaccess=on\npassword=12\n");
    // No waiting between these calls: the first delay comes with the third failure, which is the
    // last one here.
    start();
    for (int i = 0; i < 3; ++i)
        wrongCodeCall();
    EXPECT_TRUE(mailer.notices.empty());
    EXPECT_NE(view.statuses.back().find("locked: 3 failed attempts"), std::string::npos);
}

TEST_F(attendantlockout, StartTellsOfDefaultCodesAndALockoutLeftFromTheLastRun) {
    struct row {
        std::string name;
        std::string ini;
        std::string install; // install.ini, when not empty
        std::string expect;  // in the log ("" none)
    } rows[] = {
        {"general mailbox without a password", "[MailBox]\nremoteaccess=on\n", "",
         "default code for the general mailbox:"},
        {"the built-in code written out", "[MailBox2]\nremoteaccess=on\npassword=7150\n", "",
         "default code for mailbox 2:"},
        {"the installation's own default", "[MailBox4]\nremoteaccess=on\n",
         "[install]\nremotecode=2468\n", "default code for mailbox 4:"},
        {"remote access off", "[MailBox]\nremoteaccess=off\n", "", ""},
        {"a password of its own", "[MailBox]\nremoteaccess=on\npassword=4711\n", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ini(r.ini);
        // Removed for each row, so that one installation's default does not carry over to the
        // next. A password that merely repeats the default is reported like a missing one.
        std::remove(program("install.ini").c_str());
        if (!r.install.empty())
            testsupport::programdirs::put(program("install.ini"), r.install);
        std::string log = startLog();
        // Rows without an expected text look for the common beginning, so a warning for any
        // mailbox fails them.
        if (r.expect.empty())
            EXPECT_EQ(log.find("default code"), std::string::npos) << log;
        else
            EXPECT_NE(log.find(r.expect), std::string::npos) << log;
        EXPECT_EQ(log.find("7150"), std::string::npos) << "the code itself is never logged";
        EXPECT_EQ(log.find("2468"), std::string::npos);
        att.reset();
    }
}

TEST_F(attendantlockout, ALockoutFromTheLastRunIsLoggedAndShown) {
    // The state file must be in place before start() reads it. Its end lies 30 s after the clock's
    // present time, which gives the 30 s in the log line.
    testsupport::programdirs::put(program(telephony::lockoutStateFile),
                                  "failures=5\nuntil=" + std::to_string(callTime + 30) + "\n");
    ini("[MailBox3]\nremoteaccess=on\npassword=12\n");
    std::string log = startLog();
    EXPECT_NE(log.find("locked from the last run: 5 failed attempts since the last correct "
                       "code, no code checked for 30 s"),
              std::string::npos)
        << log;
    // The first status the view gets is already the lockout; no empty one comes before it.
    ASSERT_EQ(view.statuses.size(), 1u);
    EXPECT_NE(view.statuses[0].find("locked: 5 failed attempts"), std::string::npos);
}

} // namespace
} // namespace atttest

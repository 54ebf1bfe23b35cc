// The mail-setup dialogue driven by scripted answers: the file it writes
// (private, every value), values kept or cleared on a second run, answers
// asked again, nothing written when the input ends early, and its test mail
// arriving whole at a real server.
#include "mail/mailsetup.h"

#include "mail/mailtexts.h"
#include "mailfixture.h"

#include <deque>
#include <sys/stat.h>

namespace {

// Answers the prompts from a list; records what was shown.
struct scripted {
    std::deque<std::string> answers;
    std::vector<std::string> prompts;
    std::string shown;
    // The callbacks hold a pointer to this object, so it has to stay in place for as long as the
    // returned setupio is used.
    mail::setupio io() {
        mail::setupio io;
        io.ask = [this](const std::string& prompt, std::string& answer) {
            // Recorded before the answers are checked, so a prompt that finds no answer is counted
            // too. Answers are never added to the shown text, which means a secret found there was
            // printed by the dialogue itself.
            prompts.push_back(prompt);
            shown += prompt;
            // False stands for the end of the input, which is different from an empty answer.
            if (answers.empty())
                return false;
            answer = answers.front();
            answers.pop_front();
            return true;
        };
        // Secrets come from the same list, so a password takes its place in the sequence between
        // the user and the sender address.
        io.askSecret = io.ask;
        io.say = [this](const std::string& line) { shown += line + "\n"; };
        return io;
    }
};

class mailsetup : public mailtest::mailfixture {
protected:
    std::string path() const { return platform::mailSettingsPath(); }
};

TEST_F(mailsetup, writesThePrivateFileAndSendsATestMailThatArrivesWhole) {
    // SetUp has already written a mail.ini. It is removed so that the dialogue has no earlier
    // values to offer.
    std::remove(path().c_str());
    scripted s;
    // Four answers are each followed by their replacement: a host name with spaces, the unknown
    // word "ssl", a port above 65535, and a sender without a domain. The last answer is the
    // recipient of the test mail.
    s.answers = {"not a host!",
                 "127.0.0.1",
                 "ssl",
                 "none",
                 "99999",
                 std::to_string(server.port()),
                 "-",
                 "nobody",
                 "me@example.org",
                 "owner@example.org"};
    // "-" for the user gives no login, so no password is asked.
    EXPECT_EQ(mail::runMailSetup(s.io(), path()), 0) << s.shown;

    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // Compared exactly, so any access for group or others fails the test.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::smtpsettings back = platform::readSmtpSettings(path());
    EXPECT_EQ(back.server, "127.0.0.1");
    EXPECT_EQ(back.security, platform::smtpsecurity::none);
    EXPECT_EQ(back.port, server.port());
    EXPECT_EQ(back.user, "");
    EXPECT_EQ(back.from, "me@example.org");
    // Four answers could not be used and were asked again.
    EXPECT_EQ(s.prompts.size(), 10u);

    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mailFrom, "me@example.org");
    EXPECT_EQ(got[0].rcptTos, "owner@example.org\n");
    EXPECT_EQ(got[0].subject, "Kepora mail test");
    std::string body;
    // Unlike a CRLF conversion this drops every CR, wherever it stands.
    for (char c : got[0].body)
        if (c != '\r')
            body += c;
    EXPECT_EQ(body, "This is a test mail sent by kepora-tool mail-setup.\n"
                    "When you can read it, Kepora can mail you its messages." +
                        mail::footer());
}

TEST_F(mailsetup, emptyAnswersKeepValuesAndThePasswordIsNeverShown) {
    platform::smtpsettings old = settingsFor(2525);
    old.server = "mail.example.org";
    old.security = platform::smtpsecurity::starttls;
    old.user = "me";
    old.password = "old-secret";
    ASSERT_TRUE(platform::writeSmtpSettings(old));

    // The seven answers are server, security, port, user, password, sender and test recipient. An
    // empty one keeps the stored value, except for the last, where it means that no test mail is
    // sent and the run still returns 0.
    const struct {
        const char* name;
        std::deque<std::string> answers;
        std::string password;
        int port;
    } rows[] = {
        {"all kept", {"", "", "", "", "", "", ""}, "old-secret", 2525},
        {"new password", {"", "", "", "", "new-secret", "", ""}, "new-secret", 2525},
        {"new security drops the old port", {"", "tls", "", "", "", "", ""}, "old-secret", 0},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        // Each run rewrites the file, so every row has to start again from the old settings.
        ASSERT_TRUE(platform::writeSmtpSettings(old));
        scripted s;
        s.answers = w.answers;
        EXPECT_EQ(mail::runMailSetup(s.io(), path()), 0) << s.shown;
        platform::smtpsettings back = platform::readSmtpSettings(path());
        EXPECT_EQ(back.server, "mail.example.org");
        EXPECT_EQ(back.user, "me");
        EXPECT_EQ(back.password, w.password);
        // In the third row the move from starttls to tls discards 2525, and the empty answer to
        // the port question then leaves 0 and not the old number.
        EXPECT_EQ(back.port, w.port);
        EXPECT_EQ(back.from, "kepora@example.org");
        EXPECT_EQ(s.shown.find("old-secret"), std::string::npos) << s.shown;
        EXPECT_TRUE(server.mails().empty());
    }
}

TEST_F(mailsetup, nothingIsWrittenWhenTheInputEndsEarly) {
    std::string before = testsupport::programdirs::get(path()).value_or("");
    scripted s;
    // Server and security are answered; the port prompt finds the list empty and ends the
    // dialogue.
    s.answers = {"mail.example.org", "tls"};
    EXPECT_EQ(mail::runMailSetup(s.io(), path()), 1);
    // The whole file is compared, so the two usable answers must not have been stored on their
    // own.
    EXPECT_EQ(testsupport::programdirs::get(path()).value_or(""), before);
}

TEST_F(mailsetup, aFailedTestMailIsReported) {
    scripted s;
    // Six answers are enough here: the settings from SetUp have no user, and keeping that means no
    // password is asked. The refused address is thus the test recipient.
    s.answers = {"", "", "", "", "", "refuse@example.org"};
    EXPECT_EQ(mail::runMailSetup(s.io(), path()), 1);
    EXPECT_NE(s.shown.find("The test mail failed"), std::string::npos) << s.shown;
}

} // namespace

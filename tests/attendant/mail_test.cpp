// The attendant mailing new messages through the real mail sender to a real
// SMTP server on loopback: a call on the sim line leaves a message in a
// mailbox whose "emailsend" is on, and the test reads what the server got
// and what became of the message.
#include "attendantfixture.h"

#include "attendant/mailsender.h"
#include "mail/mailtexts.h"
#include "platform/mail/smtpsettings.h"
#include "support/smtpcapture.h"

#include <thread>

namespace atttest {
namespace {

std::string lfText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    return out;
}

// Counts the mails asked for and the outcomes handed back, so a test knows
// when every outcome has been handled on the loop.
class countingmail final : public attendant::mailnotifier {
public:
    explicit countingmail(attendant::mailnotifier& m) : inner(m) {}
    void emailICM(messages::msgid id, const std::string& to, bool attach,
                  std::function<void(bool accepted)> done) override {
        ++requests;
        inner.emailICM(id, to, attach, [this, done = std::move(done)](bool accepted) {
            ++outcomes;
            done(accepted);
        });
    }
    void emailNotice(const std::string& to, const std::string& subject,
                     const std::string& body) override {
        inner.emailNotice(to, subject, body);
    }
    attendant::mailnotifier& inner;
    int requests = 0;
    int outcomes = 0;
};

class attendantmail : public attendantfixture {
public:
    attendantmail() { mailSide = &counter; }
    void SetUp() override {
        ASSERT_TRUE(server.running());
        useServer(server.port());
    }
    static void useServer(int port) {
        platform::smtpsettings s;
        s.server = "127.0.0.1";
        s.port = port;
        s.security = platform::smtpsecurity::none;
        s.from = "kepora@example.org";
        ASSERT_TRUE(platform::writeSmtpSettings(s));
    }
    // A call that speaks for `seconds` after the tone (0: hangs up during
    // the greeting) and leaves its message. Its id.
    messages::msgid leaveMessage(int seconds, const std::string& name = {}) {
        telephony::line& l = att->lineAt(0);
        messages::msgid id = static_cast<messages::msgid>(clk.wallSeconds());
        call(0, platform::callerIdAddress | (name.empty() ? 0 : platform::callerIdHasName),
             name.empty() ? "5551234" : "+49 30 1234567", name);
        if (seconds > 0) {
            EXPECT_TRUE(runUntilRecording(l));
            sim.feedAudio(0, calltest::tone(8000 * static_cast<std::size_t>(seconds + 2)));
            runFor(std::chrono::seconds(seconds));
        } else {
            runFor(200ms);
        }
        sim.hangUpFarEnd(0);
        run();
        return id;
    }
    // Runs the loop until every mail's outcome has been handled (the worker
    // posts it from its thread), then, when one was expected, until the
    // server has stored `mails` mails (it may store a mail just after it
    // answered, so the two are awaited one after the other).
    void untilMailed(std::size_t mails, bool expectArrival = true) {
        auto end = std::chrono::steady_clock::now() + 60s;
        while (counter.requests == 0 || counter.outcomes < counter.requests) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "no mail outcome came";
                return;
            }
            if (loop.waitForPost(200ms))
                loop.runUntilIdle();
        }
        while (expectArrival && server.mails().size() < mails) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "the server stored no mail";
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    testsupport::smtpcapture server;
    attendant::mailsender sender{loop};
    countingmail counter{sender};
};

TEST_F(attendantmail, TheMessageArrivesWithItsRecording) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.org\n");
    start();
    messages::msgid id = leaveMessage(6);
    untilMailed(1);
    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    std::string text = recordText(messages::recordName(id));
    EXPECT_EQ(got[0].rcptTos, "owner@example.org\n");
    EXPECT_EQ(got[0].subject, "Kepora Incoming Message Received");
    EXPECT_EQ(lfText(got[0].body), "The following message was received:\n\nDetails: " + text +
                                       "\n\nTo listen to the message, open the attached file." +
                                       mail::footer());
    ASSERT_TRUE(got[0].attached);
    EXPECT_EQ(got[0].attachName, messages::audioName(id));
    EXPECT_TRUE(got[0].attachData == file(messages::audioName(id)).value_or("?"));
    EXPECT_TRUE(platform::fileExists(messages::recordPath(id))) << "the message stays";
    EXPECT_TRUE(config::settings().unplayed);
}

TEST_F(attendantmail, TheMailNamesTheCallerTheLineGave) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.org\n");
    start();
    messages::msgid id = leaveMessage(23, "Anna Lee");
    untilMailed(1);
    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    std::string text = recordText(messages::recordName(id));
    ASSERT_TRUE(text.rfind(" +49 30 1234567  0:2") == 14) << "the record as before: " << text;
    const std::string length = text.substr(text.rfind(' ') + 1);
    EXPECT_EQ(got[0].subject, "New message from Anna Lee (+49 30 1234567), " + length);
    EXPECT_NE(
        lfText(got[0].body).find("Details: " + text + "\nCaller: Anna Lee <+49 30 1234567>\n"),
        std::string::npos)
        << got[0].body;
}

// A caller who leaves no message (hangs up in the greeting, or presses
// '#' there) is mailed as a call without a message, and the owner's phone is
// not rung for it; a caller who speaks is forwarded as before.
TEST_F(attendantmail, ACallWithoutAMessageIsMailedAsSuchButNotForwarded) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.org\nemailattach=on\n"
        "telforward=on\ntelforwardnumber=5550100\n");
    start();
    messages::msgid id = leaveMessage(0);
    ASSERT_FALSE(file(messages::audioName(id)));
    EXPECT_NE(recordText(messages::recordName(id)).find("No Message"), std::string::npos);
    untilMailed(1);
    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, "Kepora Missed Call: No Message");
    EXPECT_EQ(lfText(got[0].body),
              "This is a notification that a call was received without a message:\n\nDetails: " +
                  recordText(messages::recordName(id)) + mail::footer());
    EXPECT_FALSE(got[0].attached);
    runFor(40s);
    EXPECT_TRUE(forwardsPlaced().empty()) << "no forwarding call for a call without a message";
    EXPECT_FALSE(att->forwardPending[0]);

    leaveMessage(7);
    ASSERT_TRUE(runUntil([&] { return !forwardsPlaced().empty(); }, 11s));
    EXPECT_EQ(forwardsPlaced(), std::vector<std::string>{"5550100"});
}

TEST_F(attendantmail, DeleteAfterMailOnlyWhenTheServerTookIt) {
    struct row {
        std::string name;
        std::string to;
        bool serverUp;
        bool stays;
    } rows[] = {
        {"accepted", "owner@example.org", true, false},
        {"recipient refused", "refuse@example.org", true, true},
        {"server down", "owner@example.org", false, true},
    };
    testsupport::smtpcapture down;
    int downPort = down.port();
    down.stop();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ini("[MailBox]\nemailsend=on\nemaildelete=on\nemail=" + r.to + "\n");
        useServer(r.serverUp ? server.port() : downPort);
        config::settings().setUnplayed(false);
        framePosts.clear();
        start();
        std::size_t before = server.mails().size();
        const int outcomes = counter.outcomes;
        messages::msgid id = leaveMessage(3);
        // A refusal (a server that is down) may already have come back while
        // the call ended.
        if (counter.outcomes == outcomes) {
            EXPECT_FALSE(config::settings().unplayed)
                << "not announced while the mail is under way";
        }
        untilMailed(before + 1, r.to != "refuse@example.org" && r.serverUp);
        EXPECT_EQ(platform::fileExists(messages::recordPath(id)), r.stays);
        EXPECT_EQ(platform::fileExists(messages::audioPath(id)), r.stays);
        EXPECT_EQ(config::settings().unplayed, r.stays);
        EXPECT_EQ(framePosts.size(), r.stays ? 1u : 0u);
        EXPECT_NE(logFile().find(" 5551234  "), std::string::npos) << "its log line stays";
        att.reset();
        clk.advance(120);
        std::filesystem::remove(program(messages::logName(2013, 2)));
    }
}

TEST_F(attendantmail, TheLockoutNoticeReachesTheOwner) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.org\n"
        "[MailBox3]\nremoteaccess=on\npassword=12\n");
    start();
    for (int i = 0; i < 3; ++i)
        wrongCodeCall();
    auto end = std::chrono::steady_clock::now() + 60s;
    while (server.mails().empty() && std::chrono::steady_clock::now() < end)
        if (loop.waitForPost(100ms))
            loop.runUntilIdle();
    std::vector<testsupport::capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTos, "owner@example.org\n");
    EXPECT_EQ(got[0].subject, "Kepora: remote access locked after 3 failed attempts");
    EXPECT_NE(got[0].body.find("from caller 5551234"), std::string::npos) << got[0].body;
    EXPECT_FALSE(got[0].attached);
}

} // namespace
} // namespace atttest

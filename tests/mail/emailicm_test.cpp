// emailICM against a real SMTP server: the mail of one message as it
// arrives (recipient, subject, body exactly, attachment bytes), the
// notification when there is nothing to attach, and the failures that the
// new-message handling must see as failures.
#include "mail/emailicm.h"

#include "mail/mailtexts.h"
#include "mailfixture.h"
#include "platform/files/files.h"
#include "support/silentserver.h"

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using mailtest::example;
using mailtest::exampleRecord;
using testsupport::capturedmail;

// Only a CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb" while "a\rb" and a CR at
// the very end stay. A stray CR in a mail body therefore still fails the exact comparisons.
std::string lfText(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            out += s[i];
    }
    return out;
}

class emailicm : public mailtest::mailfixture {
protected:
    // emailICM and the loop run until its outcome.
    bool mailAndWait(const std::string& to, bool attach) {
        // An optional tells "no outcome yet" from "refused". The callback writes to this local by
        // reference, so the wait below has to finish before the function returns.
        std::optional<bool> outcome;
        mail::emailICM(worker, example, to, attach, [&](bool accepted) { outcome = accepted; });
        // Checked before the loop has run once: a callback made straight from inside emailICM
        // would already have set the outcome. The failure rows further down pass through here too,
        // so an empty address or missing settings must also report through the loop.
        EXPECT_FALSE(outcome.has_value()) << "the outcome must come through the loop";
        runUntil([&] { return outcome.has_value(); });
        // The assertion in runUntil leaves only runUntil, so the outcome can still be empty here
        // after a timeout. It then counts as a mail that was not accepted.
        return outcome.value_or(false);
    }
};

// The record and the recording both exist and attaching is asked for, which is the one combination
// that gives the "Received" subject and an attachment.
TEST_F(emailicm, mailsTheRecordingAttached) {
    std::string wav = wavBytes();
    makeMessage(example, exampleRecord, &wav);
    ASSERT_TRUE(mailAndWait("owner@example.org", true));

    std::vector<capturedmail> got = server.mails();
    // This has to stop the test when it fails, because got[0] is read below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rcptTos, "owner@example.org\n");
    EXPECT_EQ(got[0].subject, "Kepora Incoming Message Received");
    // The server hands back the body with the line ends of the wire, so they are folded to LF
    // before the whole text, footer included, is compared.
    EXPECT_EQ(lfText(got[0].body),
              std::string("The following message was received:\n\n"
                          "Details: #2 13-02-05 15:34 No Caller ID  1:05\n\n"
                          "To listen to the message, open the attached file.") +
                  mail::footer());
    ASSERT_TRUE(got[0].attached);
    EXPECT_EQ(got[0].attachName, "icmmhr7a3.wav");
    // Compared as a plain truth value so that a mismatch prints the size received and not the
    // binary itself. A whole recording is 20016 bytes: the 16-byte header and 20000 bytes after
    // it.
    EXPECT_TRUE(got[0].attachData == wav) << got[0].attachData.size() << " bytes";
}

TEST_F(emailicm, sendsANotificationWhenThereIsNothingToAttach) {
    std::string wav = wavBytes();
    // Two independent reasons lead to the notification: no recording on disk, or attaching not
    // asked for. The third row adds a missing record, where a fixed text takes the place of the
    // details and the mail still goes out.
    const struct {
        const char* name;
        bool record;
        bool recording;
        bool attach;
        const char* details;
    } rows[] = {
        {"attach asked, no recording", true, false, true, exampleRecord},
        {"attach not asked", true, true, false, exampleRecord},
        {"record unreadable", false, true, false, "no information available"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        // The rows share one message id. Without this the record and recording of the second row
        // would still be there for the third, which needs the record to be absent.
        messages::deleteMessage(example);
        if (w.record)
            makeMessage(example, exampleRecord, w.recording ? &wav : nullptr);
        else if (w.recording)
            std::ofstream(messages::audioPath(example), std::ios::binary) << wav;
        // The server keeps its mails from row to row, so each row checks for one more than before
        // and looks at the last.
        std::size_t before = server.mails().size();
        ASSERT_TRUE(mailAndWait("owner@example.org", w.attach));
        std::vector<capturedmail> got = server.mails();
        ASSERT_EQ(got.size(), before + 1);
        EXPECT_EQ(got.back().subject, "Kepora Incoming Message Notification");
        EXPECT_EQ(lfText(got.back().body),
                  "This is a notification that a message has been received:\n\nDetails: " +
                      std::string(w.details) + mail::footer());
        EXPECT_FALSE(got.back().attached);
    }
}

TEST_F(emailicm, aFifoWhereTheRecordingBelongsGivesTheNotificationWithoutBlocking) {
    makeMessage(example, exampleRecord, nullptr);
    // Opening a FIFO for reading normally waits until something opens it for writing. Nothing does
    // so here, so a plain open of the recording would hang the test and not fail it.
    ASSERT_EQ(::mkfifo(messages::audioPath(example).c_str(), 0600), 0);
    ASSERT_TRUE(mailAndWait("owner@example.org", true));
    std::vector<capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, "Kepora Incoming Message Notification");
    EXPECT_FALSE(got[0].attached);
}

TEST_F(emailicm, recordingDeletedBeforeTheWorkerSendsGivesTheNotification) {
    // The worker is held by a first mail to a server that connects and says
    // nothing; the recording goes while the message's mail waits behind it.
    testsupport::silentserver hang;
    ASSERT_TRUE(hang.listening());
    platform::mailmessage first;
    first.to = "owner@example.org";
    first.subject = "first";
    std::optional<bool> firstOutcome;
    // This mail bypasses emailICM and goes straight to the worker, aimed at the silent server's
    // port. The message's mail below uses mail.ini and so reaches the fixture's server.
    worker.submit(settingsFor(hang.port()), first,
                  [&](const platform::sendresult& r) { firstOutcome = r.accepted; });
    // Once the connection is accepted the worker is known to be busy with the first mail. Only
    // then is it certain that the next one has to queue.
    ASSERT_TRUE(hang.accept());

    std::string wav = wavBytes();
    makeMessage(example, exampleRecord, &wav);
    std::optional<bool> outcome;
    mail::emailICM(worker, example, "owner@example.org", true,
                   [&](bool accepted) { outcome = accepted; });
    // The recording existed when emailICM was called and is gone before the worker gets to it. The
    // choice between attachment and notification must therefore hold at sending time, for subject
    // and body alike.
    ASSERT_TRUE(platform::deleteFile(messages::audioPath(example)));
    hang.close(); // the first mail fails, the message's goes out
    runUntil([&] { return outcome.has_value(); });
    // Only the second outcome was waited for. The first is known by now because the one worker
    // takes its mails in order; an empty optional would not compare equal to false.
    EXPECT_EQ(firstOutcome, false);
    EXPECT_EQ(outcome, true);
    std::vector<capturedmail> got = server.mails();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, "Kepora Incoming Message Notification");
    EXPECT_EQ(lfText(got[0].body),
              std::string("This is a notification that a message has been received:\n\n"
                          "Details: #2 13-02-05 15:34 No Caller ID  1:05") +
                  mail::footer());
    EXPECT_FALSE(got[0].attached);
}

TEST_F(emailicm, failuresReachTheCallerAndTheLogWithoutThePassword) {
    std::string wav = wavBytes();
    makeMessage(example, exampleRecord, &wav);
    platform::smtpsettings withLogin = settingsFor(server.port());
    withLogin.user = "owner";
    withLogin.password = "pw-never-logged";
    // Started only to obtain a port number and then stopped, so that connecting to that port finds
    // no server.
    testsupport::smtpcapture down;
    int downPort = down.port();
    down.stop();

    // The order of the rows matters, because what one arranges in mail.ini stays for the next. The
    // first two use the settings from SetUp, the third adds the login, the fourth overwrites them
    // without it, and the last removes the file.
    const struct {
        const char* name;
        const char* to;
        std::function<void()> arrange;
    } rows[] = {
        {"recipient refused", "refuse@example.org", [] {}},
        {"empty address", "", [] {}},
        {"login set, server offers none", "owner@example.org",
         [&] { ASSERT_TRUE(platform::writeSmtpSettings(withLogin)); }},
        {"server down", "owner@example.org", [&] { useServer(downPort); }},
        {"mail not set up", "owner@example.org",
         [] { std::remove(platform::mailSettingsPath().c_str()); }},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        w.arrange();
        ::testing::internal::CaptureStderr();
        // SetUp silenced the log, so it is switched on for just this call; otherwise the captured
        // text would be empty and the searches below would fail.
        platform::setLogQuiet(false);
        bool accepted = mailAndWait(w.to, true);
        platform::setLogQuiet(true);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(accepted);
        // The log names the message by its base-36 id: 1360078491 is written mhr7a3.
        EXPECT_NE(log.find("mail of message mhr7a3"), std::string::npos) << log;
        EXPECT_NE(log.find("failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("pw-never-logged"), std::string::npos) << log;
        // No row clears the server, so this also shows that none of the earlier rows got a mail
        // through.
        EXPECT_TRUE(server.mails().empty());
        // emailICM itself never touches the message.
        EXPECT_TRUE(messages::readRecordText(example).has_value());
    }
}

} // namespace

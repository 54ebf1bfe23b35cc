// What the new-message handling does about mail: the settings read per
// mailbox, the decision after the outcome, and the whole sequence as the
// main window runs it (emailICM, then delete only after an accepted mail).
#include "mail/emailicm.h"

#include "mailfixture.h"
#include "messages/calllog.h"

#include <optional>

namespace {

using mailtest::example;
using mailtest::exampleRecord;

// The settings are read without a server or a loop, so this needs only the program directory and
// not the mail fixture.
TEST(newmessagemail, readsTheSectionOfTheMailbox) {
    testsupport::programdirs dirs;
    dirs.putIni("[MailBox]\nemailsend=on\nemail=general@example.org\n"
                "[MailBox3]\nemailsend=ON\nemail=three@example.org\nemailattach=off\n"
                "emaildelete=on\n"
                "[MailBox4]\nemailsend=off\nemail=four@example.org\nemaildelete=on\n");
    // A missing emailattach counts as on and a missing emaildelete as off, as the general row
    // shows. "ON" works like "on". Mailbox 5 has no section and sends nothing; it does not fall
    // back to the general one, whereas 10, outside 0 to 9, does.
    const struct {
        int mailbox;
        bool send;
        const char* to;
        bool attach;
        bool deleteAfter;
    } rows[] = {
        {-1, true, "general@example.org", true, false},
        {3, true, "three@example.org", false, true},
        {4, false, "", true, false}, // nothing else is read while emailsend is off
        {5, false, "", true, false},
        {10, true, "general@example.org", true, false}, // out of range: general
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.mailbox);
        mail::newmessagemail plan = mail::readNewMessageMail(w.mailbox);
        EXPECT_EQ(plan.send, w.send);
        EXPECT_EQ(plan.to, w.to);
        EXPECT_EQ(plan.attach, w.attach);
        EXPECT_EQ(plan.deleteAfter, w.deleteAfter);
    }
}

TEST(newmessagemail, deletesOnlyAfterAnAcceptedMail) {
    // In every row exactly one of the last three columns is true: a message is kept at once,
    // deleted after its mail, or announced late because its mail failed. None may end up with no
    // result or with two.
    const struct {
        bool send, deleteAfter, accepted;
        bool staysAtOnce, deleteMessage, announceLater;
    } rows[] = {
        {false, false, false, true, false, false},
        {false, true, false, true, false, false}, // emaildelete alone does nothing
        {true, false, true, true, false, false},
        {true, false, false, true, false, false},
        {true, true, true, false, true, false},
        {true, true, false, false, false, true}, // failed: the message stays
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(::testing::Message() << w.send << w.deleteAfter << w.accepted);
        mail::newmessagemail plan;
        plan.send = w.send;
        plan.deleteAfter = w.deleteAfter;
        // Decided before any mail is sent. It is false only when both send and deleteAfter are
        // set, since only then does the fate of the message depend on the outcome.
        EXPECT_EQ(plan.staysAtOnce(), w.staysAtOnce);
        mail::aftermail a = mail::afterMail(plan, w.accepted);
        EXPECT_EQ(a.deleteMessage, w.deleteMessage);
        EXPECT_EQ(a.announceStaying, w.announceLater);
    }
}

// The main window's steps for one new message, as emailicm.h lays them out.
class newmessageflow : public mailtest::mailfixture {
protected:
    // Logging comes first because it reads the record, which the callback may later delete. A
    // message that stays in any case is announced without waiting for the mail.
    void newMessage(int mailbox) {
        messages::logMessage(example);
        mail::newmessagemail plan = mail::readNewMessageMail(mailbox);
        if (plan.staysAtOnce())
            ++announced;
        if (plan.send) {
            // The plan is copied into the callback, which runs from the loop after this function
            // has returned; a reference to the local would dangle by then.
            mail::emailICM(worker, example, plan.to, plan.attach, [this, plan](bool accepted) {
                outcome = accepted;
                mail::aftermail a = mail::afterMail(plan, accepted);
                if (a.deleteMessage)
                    messages::deleteMessage(example);
                if (a.announceStaying)
                    ++announced;
            });
        }
    }
    std::string logText() const {
        // The example id falls in February 2013, hence this file. A log that does not exist reads
        // as empty text.
        return testsupport::programdirs::get(messages::logPath(2013, 2)).value_or("");
    }

    int announced = 0;
    std::optional<bool> outcome;
};

TEST_F(newmessageflow, acceptedMailDeletesTheMessageAndKeepsItsLogLine) {
    dirs.putIni("[MailBox2]\nemailsend=on\nemail=owner@example.org\nemaildelete=on\n");
    std::string wav = wavBytes();
    makeMessage(example, exampleRecord, &wav);
    newMessage(2);
    // The loop has not run yet, so this shows that the message is held back while its mail is
    // pending. The same check after the outcome shows that it stays unannounced.
    EXPECT_EQ(announced, 0);
    runUntil([&] { return outcome.has_value(); });
    EXPECT_TRUE(*outcome);
    EXPECT_EQ(announced, 0); // never announced, never brought to the front
    EXPECT_FALSE(testsupport::programdirs::get(messages::recordPath(example)));
    EXPECT_FALSE(testsupport::programdirs::get(messages::audioPath(example)));
    // The record is gone by now, but its text was copied into the log before the mail was queued.
    EXPECT_EQ(logText(), std::string(exampleRecord) + "\r\n");
    ASSERT_EQ(server.mails().size(), 1u);
    EXPECT_TRUE(server.mails()[0].attachData == wav);
}

TEST_F(newmessageflow, failedMailKeepsTheMessageAndAnnouncesIt) {
    const struct {
        const char* name;
        const char* address;
        bool serverUp;
    } rows[] = {
        {"recipient refused", "refuse@example.org", true},
        {"server down", "owner@example.org", false},
    };
    std::string wav = wavBytes();
    for (const auto& w : rows) {
        SCOPED_TRACE(w.name);
        dirs.putIni(std::string("[MailBox2]\nemailsend=on\nemaildelete=on\nemail=") + w.address +
                    "\n");
        // The stop is not undone, so the row that needs it has to be the last. mail.ini keeps
        // naming the port, where nothing answers any more.
        if (!w.serverUp)
            server.stop();
        makeMessage(example, exampleRecord, &wav);
        announced = 0;
        // A value left from the previous row would satisfy the wait below at once, before this
        // row's mail had been tried.
        outcome.reset();
        newMessage(2);
        EXPECT_EQ(announced, 0);
        runUntil([&] { return outcome.has_value(); });
        EXPECT_FALSE(*outcome);
        EXPECT_EQ(announced, 1);
        // Text and recording are compared whole, so a failed mail must leave both files as they
        // were, not merely present.
        EXPECT_EQ(messages::readRecordText(example), exampleRecord);
        EXPECT_EQ(testsupport::programdirs::get(messages::audioPath(example)), wav);
    }
}

} // namespace

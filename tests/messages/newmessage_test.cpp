// The writer side of a call's message: id allocation past records and calls
// in progress, the finished record, and failures that leave no message.
#include "messages/newmessage.h"

#include <string>

#include <gtest/gtest.h>

#include "messages/infotext.h"
#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid example = 1360078491; // 2013-02-05 15:34:51, "mhr7a3"

// The clock stands still at example, so an id moves past it only because a record or a call in
// progress already has it. Messages are locals of a test and go before ids does, which matters
// because a message gives its id back to that set when it is destroyed.
class newmessage : public ::testing::Test {
protected:
    // The write failure is set for the whole process, not for this object, so it is cleared here
    // even when a test stops early.
    void TearDown() override { platform::failNthWrite(0); }
    programdirs dirs;
    platform::fakeclock clk{example};
    messages::inprogressids ids;
};

TEST_F(newmessage, theExampleCall) {
    auto msg = messages::newmessage::start(clk, ids, "No Caller ID");
    EXPECT_EQ(msg->id(), example);
    EXPECT_EQ(msg->recordPath(), dirs.inProgram("icmmhr7a3.txt"));
    EXPECT_EQ(msg->audioPath(), dirs.inProgram("icmmhr7a3.wav"));
    // The mailbox has to be set before finish, which writes it into the record as the leading
    // "#2". The notification carries it plus one, here 3, and 0 stands for none.
    msg->setMailbox(2);
    ASSERT_TRUE(msg->finish(65));
    EXPECT_EQ(msg->notificationWParam(), 3);
    EXPECT_EQ(messages::readRecordText(example), "#2 13-02-05 15:34 No Caller ID  1:05");
    EXPECT_FALSE(msg->finish(65)) << "finished once";
}

TEST_F(newmessage, anIdWithARecordIsTaken) {
    messages::writeRecord(example, "earlier call");
    // The record blocks example, so the id of the next second comes back. The text counts in base
    // 36: mhr7a3 is followed by mhr7a4.
    EXPECT_EQ(messages::idText(messages::allocateId(clk, ids)), "mhr7a4");
    messages::writeRecord(example + 1, "another");
    EXPECT_EQ(messages::allocateId(clk, ids), example + 2);
}

TEST_F(newmessage, twoLinesAnsweringInTheSameSecondGetTwoIds) {
    auto line0 = messages::newmessage::start(clk, ids, "111");
    auto line1 = messages::newmessage::start(clk, ids, "222");
    EXPECT_EQ(line0->id(), example);
    EXPECT_EQ(line1->id(), example + 1);
    EXPECT_NE(line0->audioPath(), line1->audioPath());

    // Line 0's call ends first: its record now holds its id.
    ASSERT_TRUE(line0->finish(10));
    line0.reset();
    auto line2 = messages::newmessage::start(clk, ids, "333");
    EXPECT_EQ(line2->id(), example + 2) << "record of line 0 and call on line 1";

    // A call that leaves no record gives its id back when it goes.
    line1.reset();
    EXPECT_FALSE(ids.held(example + 1));
    // The search starts at the clock's second again and fills the gap: example has a record,
    // example + 2 is held by line2, example + 1 is free. This call does not add the id to ids, or
    // the set could not be empty below.
    EXPECT_EQ(messages::allocateId(clk, ids), example + 1);
    line2.reset();
    EXPECT_TRUE(ids.empty());
}

TEST_F(newmessage, theSharedSetIsOneForTheProgram) {
    EXPECT_EQ(&messages::sharedIdsInProgress(), &messages::sharedIdsInProgress());
    auto a = messages::newmessage::start(clk, messages::sharedIdsInProgress(), "a");
    EXPECT_TRUE(messages::sharedIdsInProgress().held(example));
    a.reset();
    EXPECT_FALSE(messages::sharedIdsInProgress().held(example));
}

TEST_F(newmessage, lengthAndMailboxOfTheNotification) {
    struct row {
        int mailbox; // -1: none chosen
        int seconds;
        const char* tail;
        int wParam;
    };
    // Three seconds still count as no message, four give a length, and 125 becomes 2:05. Each
    // record stays when its message goes, so the rows take the ids example to example + 3.
    const row rows[] = {{-1, 3, "555  No Message", 0},
                        {-1, 4, "555  0:04", 0},
                        {0, 30, "555  0:30", 1},
                        {9, 125, "555  2:05", 10}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.tail);
        auto msg = messages::newmessage::start(clk, ids, "555");
        if (r.mailbox >= 0)
            msg->setMailbox(r.mailbox);
        ASSERT_TRUE(msg->finish(r.seconds));
        std::string text = messages::readRecordText(msg->id()).value_or("");
        EXPECT_EQ(text.substr(text.size() - std::string(r.tail).size()), r.tail);
        EXPECT_EQ(msg->notificationWParam(), r.wParam);
        EXPECT_EQ(messages::mailboxOfText(text), r.mailbox);
    }
}

TEST_F(newmessage, notesAreKeptInOrderWithinTheLimit) {
    auto msg = messages::newmessage::start(clk, ids, "out of area");
    msg->notePlay("/p/hours.wav");
    msg->noteTransfer("22");
    ASSERT_TRUE(msg->finish(0));
    // Both notes follow the caller and come before the length. The whole text has 61 characters,
    // under the 79 a record can hold, so nothing is cut.
    EXPECT_EQ(messages::readRecordText(example),
              "13-02-05 15:34 out of area play /p/hours.wavTNF 22 No Message");
}

TEST_F(newmessage, theCallersDetailsAreFiledBesideTheRecord) {
    auto msg = messages::newmessage::start(clk, ids, "+49301234567");
    msg->setCaller("Anna Lee", "sip:+49301234567@pbx.example.org", "+49301234567");
    ASSERT_TRUE(msg->finish(23));
    messages::msgdetails d = messages::readDetails(dirs.inProgram("icmmhr7a3.inf"));
    EXPECT_EQ(d.name, "Anna Lee");
    EXPECT_EQ(d.uri, "sip:+49301234567@pbx.example.org");
    EXPECT_EQ(d.number, "+49301234567");
    EXPECT_FALSE(d.played);
    EXPECT_EQ(messages::recordBytes(*messages::readRecordText(example)),
              messages::recordBytes("13-02-05 15:34 +49301234567  0:23"))
        << "the record is as it always was";
}

TEST_F(newmessage, aRecordThatCannotBeWrittenLeavesNoMessage) {
    platform::setLogQuiet(true);
    auto msg = messages::newmessage::start(clk, ids, "555");
    msg->setCaller("Bob", "sip:555@example.org", "555");
    platform::failNthWrite(2); // the details are written first, then the record
    EXPECT_FALSE(msg->finish(20));
    EXPECT_TRUE(messages::listMessages().empty());
    EXPECT_TRUE(platform::findFiles(dirs.program(), "icm*.txt").empty()) << "no half record";

    config::setProgramDirectory(dirs.inProgram("gone"));
    auto lost = messages::newmessage::start(clk, ids, "555");
    EXPECT_FALSE(lost->finish(20));
    platform::setLogQuiet(false);
}

// Whichever write of the filing fails, the message is never lost and
// never left half: the record is there with the caller (or without, when
// only the details failed), or it is not there yet and writeAgain() files
// it with its details.
TEST_F(newmessage, aFailedWriteOfTheFilingLosesNeitherMessageNorCaller) {
    platform::setLogQuiet(true);
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        for (const std::string& f : platform::findFiles(dirs.program(), "*"))
            platform::deleteFile(dirs.inProgram(f));
        messages::inprogressids held;
        auto msg = messages::newmessage::start(clk, held, "555");
        msg->setCaller("Bob", "sip:555@example.org", "555");
        platform::failNthWrite(n);
        bool filed = msg->finish(20);
        platform::failNthWrite(0);
        if (!filed) {
            EXPECT_FALSE(messages::readRecordText(example)) << "no half record";
            ASSERT_TRUE(msg->writeAgain());
        }
        EXPECT_EQ(messages::readRecordText(example), "13-02-05 15:34 555  0:20");
        messages::msgdetails d = messages::readDetails(dirs.inProgram("icmmhr7a3.inf"));
        if (filed && d.name.empty())
            continue; // only the details failed: the message stands without them
        EXPECT_EQ(d.name, "Bob");
        EXPECT_EQ(d.number, "555");
    }
    platform::setLogQuiet(false);
}

} // namespace

// The writer side of a call's message: id allocation past records and calls
// in progress, the finished record, and failures that leave no message.
#include "messages/newmessage.h"

#include <string>

#include <gtest/gtest.h>

#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid example = 1360078491; // 2013-02-05 15:34:51, "mhr7a3"

class newmessage : public ::testing::Test {
protected:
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
    msg->setMailbox(2);
    ASSERT_TRUE(msg->finish(65));
    EXPECT_EQ(msg->notificationWParam(), 3);
    EXPECT_EQ(messages::readRecordText(example), "#2 13-02-05 15:34 No Caller ID  1:05");
    EXPECT_FALSE(msg->finish(65)) << "finished once";
}

TEST_F(newmessage, anIdWithARecordIsTaken) {
    messages::writeRecord(example, "earlier call");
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
    EXPECT_EQ(messages::readRecordText(example),
              "13-02-05 15:34 out of area play /p/hours.wavTNF 22 No Message");
}

TEST_F(newmessage, aRecordThatCannotBeWrittenLeavesNoMessage) {
    platform::setLogQuiet(true);
    auto msg = messages::newmessage::start(clk, ids, "555");
    platform::failNthWrite(1);
    EXPECT_FALSE(msg->finish(20));
    EXPECT_TRUE(messages::listMessages().empty());
    EXPECT_TRUE(platform::findFiles(dirs.program(), "icm*").empty()) << "no half record";

    config::setProgramDirectory(dirs.inProgram("gone"));
    auto lost = messages::newmessage::start(clk, ids, "555");
    EXPECT_FALSE(lost->finish(20));
    platform::setLogQuiet(false);
}

} // namespace

// The monthly call log: names, both kinds of line, appending, and lines that
// cannot be written.
#include "messages/calllog.h"

#include <string>

#include <gtest/gtest.h>

#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid example = 1360078491; // 2013-02-05 15:34:51

class calllog : public ::testing::Test {
protected:
    // The write-failure setting belongs to the process and not to this object, so it is put back
    // to 0 after each test, even one that ended early.
    void TearDown() override { platform::failNthWrite(0); }
    // A missing file and an empty one both give "". Tests that need to know that no file was made
    // ask fileExists instead.
    std::string log(const char* name) {
        return programdirs::get(dirs.inProgram(name)).value_or("");
    }
    programdirs dirs;
    // Starts at the example id's own second, so lines stamped by this clock carry 13-02-05 15:34
    // until a test moves it.
    platform::fakeclock clk{example};
};

// The year is taken modulo 100 and padded to two digits: 2009 gives 09 and 2100 gives 00. With the
// month in front, the names do not sort by date.
TEST(calllogname, monthThenTwoDigitYear) {
    EXPECT_EQ(messages::logName(2013, 2), "log0213.txt");
    EXPECT_EQ(messages::logName(2009, 12), "log1209.txt");
    EXPECT_EQ(messages::logName(2100, 1), "log0100.txt");
}

TEST_F(calllog, messageLineIsTheFirst77CharactersOfTheRecord) {
    // The start is 18 characters and 61 more make 79, the longest info text. The log line keeps 77
    // of them, so the last two are cut; the short second record goes in whole and without padding.
    const std::string text = "#2 13-02-05 15:34 " + std::string(61, 'c');
    ASSERT_EQ(text.size(), 79u);
    messages::writeRecord(example, text);
    messages::writeRecord(example + 1, "#0 13-02-05 15:34 x  0:05");
    ASSERT_TRUE(messages::logMessage(example));
    ASSERT_TRUE(messages::logMessage(example + 1));
    EXPECT_EQ(log("log0213.txt"), text.substr(0, 77) + "\r\n#0 13-02-05 15:34 x  0:05\r\n");
}

TEST_F(calllog, messageGoesIntoTheMonthOfItsId) {
    // Answered on 31 January at 23:59, logged after midnight.
    messages::msgid jan =
        static_cast<messages::msgid>(platform::wallSecondsOf(2013, 1, 31, 23, 59, 30));
    messages::writeRecord(jan, "13-01-31 23:59 x  1:00");
    // logMessage takes no clock and finds the month from the id, so the February time set here
    // must make no difference.
    clk.set(platform::wallSecondsOf(2013, 2, 1, 0, 1, 0));
    ASSERT_TRUE(messages::logMessage(jan));
    EXPECT_EQ(log("log0113.txt"), "13-01-31 23:59 x  1:00\r\n");
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("log0213.txt")));
}

TEST_F(calllog, noRecordNoLine) {
    EXPECT_FALSE(messages::logMessage(example));
    // A missing record must not even leave an empty log behind.
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("log0213.txt")));
}

TEST_F(calllog, unansweredCallLines) {
    EXPECT_EQ(messages::unansweredLine(clk, "out of area"),
              "13-02-05 15:34 out of area [Answer Mode Off]");
    ASSERT_TRUE(messages::logUnansweredCall(clk, "out of area"));
    clk.set(platform::wallSecondsOf(2013, 3, 1, 8, 5, 0));
    ASSERT_TRUE(messages::logUnansweredCall(clk, "0301\r\n99"));
    EXPECT_EQ(log("log0213.txt"), "13-02-05 15:34 out of area [Answer Mode Off]\r\n");
    EXPECT_EQ(log("log0313.txt"), "13-03-01 08:05 0301??99 [Answer Mode Off]\r\n");
}

TEST_F(calllog, theLogOnlyGrows) {
    programdirs::put(dirs.inProgram("log0213.txt"), "older line\r\n");
    ASSERT_TRUE(messages::logUnansweredCall(clk, "blocked"));
    EXPECT_EQ(log("log0213.txt"), "older line\r\n13-02-05 15:34 blocked [Answer Mode Off]\r\n");
}

TEST_F(calllog, aLineThatCannotBeWrittenIsDropped) {
    platform::setLogQuiet(true);
    // Makes the first write from here fail, and only that one: the call after it succeeds without
    // the setting being cleared.
    platform::failNthWrite(1);
    EXPECT_FALSE(messages::logUnansweredCall(clk, "blocked"));
    EXPECT_EQ(log("log0213.txt"), "");
    EXPECT_TRUE(messages::logUnansweredCall(clk, "blocked")) << "the next line goes in";

    std::filesystem::create_directories(dirs.inProgram("log0313.txt")); // a folder in the way
    // Moved into March so that the log's name is the one the folder has taken.
    clk.set(platform::wallSecondsOf(2013, 3, 2, 0, 0, 0));
    EXPECT_FALSE(messages::logUnansweredCall(clk, "blocked"));
    // A program directory that does not exist: the line is lost, and the call returns false as it
    // does for the folder.
    config::setProgramDirectory(dirs.inProgram("gone"));
    EXPECT_FALSE(messages::logUnansweredCall(clk, "blocked"));
    platform::setLogQuiet(false);
}

} // namespace

namespace {

TEST_F(calllog, aLinkOrAFifoWhereTheLogBelongsIsRefusedAndTheTargetKept) {
    std::string victim = dirs.inProgram("victim.txt");
    programdirs::put(victim, "keep me");
    // Appending through the link would write into the victim file. The call must refuse, leave
    // that text alone and name the log's path in its message.
    ASSERT_EQ(::symlink(victim.c_str(), dirs.inProgram("log0213.txt").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(messages::logUnansweredCall(clk, "5551234"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(programdirs::get(victim), "keep me");
    EXPECT_NE(log.find("refused " + dirs.inProgram("log0213.txt")), std::string::npos) << log;

    ::unlink(dirs.inProgram("log0213.txt").c_str());
    // The link has been removed first, since mkfifo fails on a name already in use. Opening a FIFO
    // for writing normally waits for a reader, so without a refusal the next call would hang.
    ASSERT_EQ(::mkfifo(dirs.inProgram("log0213.txt").c_str(), 0600), 0);
    EXPECT_FALSE(messages::logUnansweredCall(clk, "5551234")) << "and never blocks";
}

} // namespace

// Room for recordings: the free-space rule and the start's check that the
// program directory can be written.
#include "messages/storespace.h"

#include "platform/base/log.h"
#include "platform/files/files.h"
#include "support/logcapture.h"
#include "support/programdirs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::stderrOf;

class storespace : public ::testing::Test {
protected:
    ~storespace() override {
        platform::failNthWrite(0);
        platform::fakeFreeBytes(-1);
        messages::roomToRecord();
    }
    testsupport::programdirs dirs;
};

TEST_F(storespace, ADirectoryThatCannotBeWrittenIsReportedAtTheStart) {
    std::string log = stderrOf([] { EXPECT_TRUE(messages::checkStoreWritable()); });
    EXPECT_TRUE(log.empty()) << log;
    log = stderrOf([] {
        platform::failNthWrite(1); // as a read-only file system answers
        EXPECT_FALSE(messages::checkStoreWritable());
    });
    EXPECT_NE(log.find("the program directory " + dirs.program() + " cannot be written"),
              std::string::npos)
        << log;
    for (const auto& e : std::filesystem::directory_iterator(dirs.program()))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(storespace, TheRuleSaysEachChangeOnce) {
    std::string log = stderrOf([] {
        platform::fakeFreeBytes(messages::lowSpaceBytes - 1);
        EXPECT_FALSE(messages::roomToRecord());
        EXPECT_FALSE(messages::roomToRecord());
        platform::fakeFreeBytes(messages::lowSpaceBytes);
        EXPECT_TRUE(messages::roomToRecord());
        EXPECT_TRUE(messages::roomToRecord());
    });
    EXPECT_EQ(log.find("not recorded"), log.rfind("not recorded")) << log;
    EXPECT_EQ(log.find("messages are recorded"), log.rfind("messages are recorded")) << log;
    EXPECT_NE(log.find("messages are recorded"), std::string::npos) << log;
}

} // namespace

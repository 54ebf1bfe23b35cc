// The per-message details file: what it keeps of hostile caller texts, the
// played mark, the counts a message-waiting lamp shows, and that deleting a
// message takes its details along.
#include "messages/msgdetails.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid example = 1360078491; // "mhr7a3"

class msgdetails : public ::testing::Test {
protected:
    void TearDown() override { platform::failNthWrite(0); }
    messages::icmentry file(messages::msgid id, const std::string& text) {
        EXPECT_TRUE(messages::writeRecord(id, text));
        return {messages::recordName(id), id};
    }
    programdirs dirs;
};

TEST_F(msgdetails, callerTextsFromTheNetworkCannotForgeOtherKeys) {
    messages::msgdetails d;
    d.name = "Eve\nplayed=1\r";
    d.uri = "sip:eve@example.org";
    d.number = std::string(400, '7');
    messages::msgdetails back = messages::parseDetails(messages::detailsBytes(d));
    EXPECT_EQ(back.name, "Eve?played=1?");
    EXPECT_FALSE(back.played) << "a name cannot mark its message played";
    EXPECT_EQ(back.uri, d.uri);
    EXPECT_EQ(back.number, std::string(messages::detailValueSize - 1, '7'));
    // Unknown keys (a later version's) and lines without '=' are passed over.
    back = messages::parseDetails("colour=blue\nnonsense\nnumber=5550001\r\nplayed=1\n");
    EXPECT_EQ(back.number, "5550001");
    EXPECT_TRUE(back.played);
}

TEST_F(msgdetails, howTheOwnerReadsTheCaller) {
    struct row {
        const char* name;
        const char* number;
        const char* shown;
    };
    const row rows[] = {
        {"Anna Lee", "+49 30 1234567", "Anna Lee <+49 30 1234567>"},
        {"", "5550001", "5550001"},
        {"Anna Lee", "", "Anna Lee"},
        {"5550001", "5550001", "5550001"}, // a phone that sends its number as its name
        {"", "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.shown);
        messages::msgdetails d;
        d.name = r.name;
        d.number = r.number;
        EXPECT_EQ(messages::callerDisplay(d), r.shown);
    }
}

TEST_F(msgdetails, playedMarksCountNewAndOldPerMailbox) {
    messages::icmentry a = file(example, "13-02-05 15:34 555  0:20");
    messages::icmentry b = file(example + 1, "13-02-05 15:34 556  0:20");
    messages::icmentry c = file(example + 2, "#3 13-02-05 15:34 557  0:20");
    ASSERT_TRUE(messages::writeDetails(messages::detailsPathOf(a), {"Anna", "sip:555@x", "555"}));
    // b has no details file, as a message filed by an older version.
    EXPECT_EQ(messages::countMailbox(-1).newCount, 2);
    EXPECT_EQ(messages::countMailbox(3).newCount, 1);

    ASSERT_TRUE(messages::markPlayed(a));
    ASSERT_TRUE(messages::markPlayed(b));
    messages::msgdetails da = messages::readDetails(a);
    EXPECT_TRUE(da.played);
    EXPECT_EQ(da.name, "Anna") << "the mark keeps the caller";
    EXPECT_TRUE(messages::readDetails(b).played);
    messages::msgcounts general = messages::countMailbox(-1);
    EXPECT_EQ(general.newCount, 0);
    EXPECT_EQ(general.oldCount, 2);
    EXPECT_EQ(messages::countMailbox(3).newCount, 1);
    EXPECT_EQ(messages::countMailbox(3).oldCount, 0);

    messages::deleteMessage(a);
    messages::deleteMessage(c.id);
    EXPECT_FALSE(platform::nameTaken(messages::detailsPathOf(a)));
    EXPECT_EQ(messages::countMailbox(-1).oldCount, 1);
    EXPECT_EQ(messages::countMailbox(3).newCount, 0);
}

TEST_F(msgdetails, aFileThatIsNotOursIsNeitherReadNorWrittenThrough) {
    messages::icmentry a = file(example, "13-02-05 15:34 555  0:20");
    const std::string path = messages::detailsPathOf(a);
    // A link planted under the name: refused, the target untouched.
    const std::string target = dirs.inProgram("elsewhere");
    ASSERT_TRUE(platform::writeFileAtomic(target, "keep"));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    platform::setLogQuiet(true);
    EXPECT_FALSE(messages::markPlayed(a));
    platform::setLogQuiet(false);
    EXPECT_EQ(programdirs::get(target), "keep");
    ::unlink(path.c_str());
    // A write that fails leaves the old details whole.
    ASSERT_TRUE(messages::writeDetails(path, {"Anna", "", "555"}));
    platform::failNthWrite(1);
    EXPECT_FALSE(messages::markPlayed(a));
    EXPECT_EQ(messages::readDetails(a).name, "Anna");
    EXPECT_FALSE(messages::readDetails(a).played);
    // A FIFO under the name is not waited on.
    ::unlink(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_TRUE(messages::readDetails(a).name.empty());
}

} // namespace

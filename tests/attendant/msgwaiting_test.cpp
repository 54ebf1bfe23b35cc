// The mailboxes' message-waiting summaries: who each mailbox's `mwi` lets
// subscribe, whom `mwinotify` tells, and the new/old counts from the played
// marks.
#include "attendant/msgwaiting.h"

#include <gtest/gtest.h>

#include "messages/msgdetails.h"
#include "messages/store.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid t0 = 1360078491;

TEST(msgwaiting, theSettingsSayWhoSeesEachMailbox) {
    struct row {
        const char* ini;
        std::vector<int> boxes; // the mailboxes summarised, in order
        bool generalAny;
        std::vector<std::string> generalSubscribers;
        std::vector<std::string> notify3;
    } const rows[] = {
        {"", {-1}, true, {}, {}},
        {"[MailBox]\nmwi=none\n", {}, false, {}, {}},
        {"[MailBox]\nmwi=sip:201@pbx.example.org, sip:202@pbx.example.org\n"
         "[MailBox3]\nmwinotify=sip:203@pbx.example.org\n",
         {-1, 3},
         false,
         {"sip:201@pbx.example.org", "sip:202@pbx.example.org"},
         {"sip:203@pbx.example.org"}},
        {"[MailBox]\nmwi=Any-Subscriber\n[MailBox3]\nmwi=sip:9@x\n", {-1, 3}, true, {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        programdirs dirs;
        dirs.putIni(r.ini);
        std::vector<platform::mailboxsummary> got = attendant::messageSummary();
        std::vector<int> boxes;
        for (const auto& b : got)
            boxes.push_back(b.mailbox);
        EXPECT_EQ(boxes, r.boxes);
        if (!got.empty() && got[0].mailbox == -1) {
            EXPECT_EQ(got[0].anySubscriber, r.generalAny);
            EXPECT_EQ(got[0].subscribers, r.generalSubscribers);
        }
        if (got.size() == 2) {
            EXPECT_EQ(got[1].notifyTo, r.notify3);
        }
    }
}

TEST(msgwaiting, countsFollowThePlayedMarks) {
    programdirs dirs;
    dirs.putIni("[MailBox3]\nmwi=sip:201@pbx.example.org\n");
    ASSERT_TRUE(messages::writeRecord(t0, "13-02-05 15:34 555  0:20"));
    ASSERT_TRUE(messages::writeRecord(t0 + 1, "13-02-05 15:34 556  0:20"));
    ASSERT_TRUE(messages::writeRecord(t0 + 2, "#3 13-02-05 15:34 557  0:20"));
    ASSERT_TRUE(messages::writeRecord(t0 + 3, "#x odd record in no mailbox"));
    ASSERT_TRUE(messages::writeRecord(t0 + 4, "13-02-05 15:35 558 No Message")); // no lamp for it
    ASSERT_TRUE(messages::markPlayed({messages::recordName(t0 + 1), t0 + 1}));
    std::vector<platform::mailboxsummary> got = attendant::messageSummary();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].newCount, 1);
    EXPECT_EQ(got[0].oldCount, 1);
    EXPECT_EQ(got[1].mailbox, 3);
    EXPECT_EQ(got[1].newCount, 1);
    EXPECT_EQ(got[1].oldCount, 0);
}

} // namespace

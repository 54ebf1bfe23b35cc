// The order of the start with a store: the lines open first, the store's
// start work (private modes, recovery, the message list) runs as the loop's
// first item after that, and a torn recording is filed before the list is
// built from the store.
#include "attendantfixture.h"

#include "messages/store.h"

#include <filesystem>
#include <sys/stat.h>

namespace atttest {
namespace {

using storestarttest = attendantfixture;

TEST_F(storestarttest, LinesOpenBeforeTheStoreIsWalkedAndRecoveryComesBeforeTheList) {
    ini("");
    const messages::msgid torn = callTime - 60;
    testsupport::programdirs::put(program(messages::audioName(torn)), "RIFF\x26");
    storeMessage(callTime - 600, "13-02-05 15:24 5550000  0:02");
    const std::string open = program(messages::recordName(callTime - 600));
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);

    // The view notes how many records the store holds when the list is built.
    struct countingview : recordingview {
        std::function<void()> onReset;
        void resetICM() override {
            recordingview::resetICM();
            onReset();
        }
    } v;
    int recordsWhenListed = -1;
    v.onReset = [&] { recordsWhenListed = static_cast<int>(messages::listMessages().size()); };
    att = std::make_unique<attendant::attendant>(app);
    att->setView(&v);
    att->setMail(mailSide);
    att->setup();
    // Listening already; the store not yet looked at.
    EXPECT_GT(openLines(), 0);
    EXPECT_FALSE(file(messages::recordName(torn)));
    EXPECT_EQ(v.resets, 0);

    // The store's work is the first thing the loop does: the list it builds
    // already holds the torn recording's new record, and the recovered
    // message is announced as new.
    run();
    EXPECT_EQ(v.resets, 1);
    EXPECT_EQ(recordsWhenListed, 2);
    ASSERT_EQ(v.adds.size(), 1u);
    EXPECT_EQ(v.adds[0].id, torn);
    struct stat st {};
    ASSERT_EQ(::stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "made private at the start";
    att->setView(nullptr);
}

} // namespace
} // namespace atttest

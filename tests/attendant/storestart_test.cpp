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

// A recording of 0.1 s as our writer finishes it (its header counts it).
std::string finishedWav() {
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::uint32_t bytes = 1600;
    return "RIFF" + le32(bytes + 38) + "WAVE" + "fmt " + le32(18) +
           std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
           std::string("\x02\x00\x10\x00\x00\x00", 6) + "data" + le32(bytes) +
           std::string(bytes, '\0');
}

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

// The start work visits every message, in slices: what a call brings to the
// loop meanwhile (here a message posted after the start) is handled between
// two slices, not after the whole walk.
TEST_F(storestarttest, ALargeStoreIsWalkedInSlicesThatLetTheLoopRun) {
    ini("");
    const std::string wav = finishedWav();
    for (int i = 0; i < 3000; ++i) {
        const messages::msgid id = callTime - 100000 + static_cast<messages::msgid>(i) * 7;
        testsupport::programdirs::put(program(messages::recordName(id)),
                                      messages::recordBytes("13-02-05 15:24 5550000  0:02"));
        testsupport::programdirs::put(program(messages::audioName(id)), wav);
    }
    att = std::make_unique<attendant::attendant>(app);
    att->setView(&view);
    att->setup();
    int resetsWhenProbed = -1;
    platform::targetid probe = loop.createTarget([&](unsigned, std::uintptr_t, std::intptr_t) {
        resetsWhenProbed = view.resets;
        return std::intptr_t{0};
    });
    loop.post(probe, 1, 0, 0);
    run();
    EXPECT_EQ(resetsWhenProbed, 0) << "the message waited for the whole walk";
    EXPECT_EQ(view.resets, 1);
    loop.destroyTarget(probe);
    att->setView(nullptr);
}

} // namespace
} // namespace atttest

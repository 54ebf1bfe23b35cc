// Recording a message when the disk fails it: a write that fails ends the
// recording with what was written and the caller hears the goodbye; too
// little free space greets callers without recording them; and the names a
// message may take (never one whose record or recording exists, never
// through a link planted under it).
#include "callfixture.h"

#include "messages/storespace.h"

#include <sys/stat.h>

namespace calltest {
namespace {

using telephony::vIVRMain;

constexpr const char* firstRecord = "icmmhr7a3.txt";
constexpr const char* firstAudio = "icmmhr7a3.wav";

class recordingtest : public callfixture {
protected:
    ~recordingtest() override {
        platform::failNthWrite(0);
        platform::fakeFreeBytes(-1);
        messages::roomToRecord(); // the rule forgets the faked shortage
    }
    vIVRMain& mainScript(line& l) { return *static_cast<vIVRMain*>(l.installedScript); }
    // What the program logs while `run` runs.
    std::string logOf(const std::function<void()>& run) {
        platform::setLogQuiet(false);
        testing::internal::CaptureStderr();
        run();
        std::string out = testing::internal::GetCapturedStderr();
        platform::setLogQuiet(true);
        return out;
    }
    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(recordingtest, AFailedWriteEndsTheRecordingWithWhatWasWrittenAndSaysGoodbye) {
    line& l = openLine();
    call();
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, tone(8000 * 30));
    ASSERT_TRUE(runUntil([&] { return mainScript(l).recSeconds == 6; }));
    std::string log = logOf([&] {
        platform::failNthWrite(1); // the disk is full from the next write on
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 30s));
        run();
    });
    platform::failNthWrite(0);
    EXPECT_EQ(count(log, "a write failed: No space left on device"), 1u) << log;
    EXPECT_EQ(lastHeard(1), std::vector<std::string>{"sysDrop"}) << "the goodbye";
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);

    // The file keeps the frames written before the failure, its header says
    // so, and the record gives that length.
    long long frames = wavFrames(firstAudio);
    EXPECT_EQ(wavHeaderFrames(firstAudio), frames);
    EXPECT_GE(frames, 5 * 8000);
    EXPECT_LE(frames, 7 * 8000);
    char length[32];
    std::snprintf(length, sizeof length, " 0:%.2lld", frames / 8000);
    EXPECT_EQ(recordText(firstRecord), std::string("13-02-05 15:34 5551234 ") + length);
    std::vector<std::int16_t> expect = tone(static_cast<std::size_t>(frames));
    std::string bytes = file(firstAudio).value_or("");
    EXPECT_EQ(
        bytes.compare(46, std::string::npos,
                      std::string(reinterpret_cast<const char*>(expect.data()), expect.size() * 2)),
        0)
        << "no gap: the caller's audio as spoken";
}

TEST_F(recordingtest, LittleFreeSpaceGreetsCallersWithoutRecordingUntilRoomReturns) {
    line& l = openLine();
    platform::fakeFreeBytes(messages::lowSpaceBytes - 1);
    std::string log = logOf([&] {
        for (int i = 0; i < 2; ++i) {
            call();
            ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
            run();
            EXPECT_EQ(heard(), (std::vector<std::string>{"ogm", "sysDrop"}));
            clk.advance(60);
        }
    });
    EXPECT_EQ(count(log, "calls are answered but not recorded"), 1u) << "said once\n" << log;
    EXPECT_FALSE(messages::statusText().empty());
    EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234  No Message");
    EXPECT_FALSE(file(firstAudio)) << "nothing recorded";

    platform::fakeFreeBytes(messages::lowSpaceBytes);
    log = logOf([&] {
        call();
        ASSERT_TRUE(runUntilRecording(l));
    });
    EXPECT_NE(log.find("messages are recorded"), std::string::npos) << log;
    EXPECT_TRUE(messages::statusText().empty());
    EXPECT_EQ(heard(), (std::vector<std::string>{"ogm", "sysTone"}));
}

TEST_F(recordingtest, AMessageTakesOnlyANameWhoseRecordAndRecordingAreBothFree) {
    // Left behind or planted under the next names: a recording without its
    // record, a link to a file of someone else's, a link to nowhere.
    std::string victim = program("victim.txt");
    testsupport::programdirs::put(victim, "keep me");
    testsupport::programdirs::put(program("icmmhr7a3.wav"), "RIFF");
    ASSERT_EQ(::symlink(victim.c_str(), program("icmmhr7a4.wav").c_str()), 0);
    ASSERT_EQ(::symlink(program("nowhere").c_str(), program("icmmhr7a5.txt").c_str()), 0);
    line& l = openLine();
    call();
    EXPECT_EQ(mainScript(l).msgTime(), callTime + 3);
    ASSERT_TRUE(runUntilRecording(l));
    sim.feedAudio(0, tone(8000 * 6));
    runFor(5s);
    sim.hangUpFarEnd(0);
    run();
    EXPECT_EQ(recordText("icmmhr7a6.txt"), "13-02-05 15:34 5551234  0:05");
    EXPECT_EQ(file("victim.txt"), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(program("icmmhr7a6.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "callers' audio is the owner's alone";
}

TEST_F(recordingtest, ALinkPlantedDuringTheCallIsNeverWrittenThrough) {
    std::string victim = program("victim.txt");
    testsupport::programdirs::put(victim, "keep me");
    line& l = openLine();
    call();
    // The names are predictable: both are planted while the greeting plays.
    ASSERT_EQ(::symlink(victim.c_str(), program(firstAudio).c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), program(firstRecord).c_str()), 0);
    std::string log = logOf([&] {
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
        run();
    });
    EXPECT_EQ(file("victim.txt"), "keep me");
    EXPECT_NE(log.find("refused " + program(firstAudio)), std::string::npos) << log;
    EXPECT_NE(log.find("refused " + program(firstRecord)), std::string::npos) << log;
    EXPECT_TRUE(mainPosts().empty()) << "no record, no announcement";
}

} // namespace
} // namespace calltest

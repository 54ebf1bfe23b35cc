// Recording a message when the disk fails it: a write that fails ends the
// recording with what was written and the caller hears the goodbye; too
// little free space greets callers without recording them; and the names a
// message may take (never one whose record or recording exists, never
// through a link planted under it).
#include "callfixture.h"

#include "messages/store.h"
#include "messages/storespace.h"
#include "support/logcapture.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace calltest {
namespace {

using telephony::vIVRMain;
using testsupport::logOf;
using testsupport::occurrences;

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
    EXPECT_EQ(occurrences(log, "a write failed: No space left on device"), 1u) << log;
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
    EXPECT_EQ(occurrences(log, "calls are answered but not recorded"), 1u) << "said once\n" << log;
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

// What makes the recording's file impossible to create, found before the
// tone: the caller hears the greeting and the goodbye, the owner is told
// once (log, status, listener), and recording resumes by itself.
TEST_F(recordingtest, ARecordingThatCannotBeCreatedIsFoundBeforeTheTone) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct row {
        const char* name;
        std::function<void()> breakStore; // after the answer, before the greeting ends
        std::function<void()> mendStore;
        const char* reason;
    } rows[] = {
        {"a folder under the recording's name",
         [&] { std::filesystem::create_directories(program(firstAudio)); },
         [&] { std::filesystem::remove(program(firstAudio)); }, "File exists"},
        {"the header write fails", [] { platform::failNthWrite(1); },
         [] { platform::failNthWrite(0); }, "No space left on device"},
        {"no descriptor left",
         [&] {
             // The limit at the lowest free descriptor: the next open fails.
             int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
             ASSERT_GE(lowest, 0);
             ::close(lowest);
             struct rlimit low = saved;
             low.rlim_cur = static_cast<rlim_t>(lowest);
             ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
         },
         [&] { ::setrlimit(RLIMIT_NOFILE, &saved); }, "Too many open files"},
    };
    std::vector<std::string> told;
    messages::setRecordFaultListener([&](const std::string& text) { told.push_back(text); });
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        told.clear();
        line& l = openLine();
        std::string log = logOf([&] {
            for (int i = 0; i < 2; ++i) {
                call();
                r.breakStore();
                ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
                r.mendStore();
                run();
                EXPECT_EQ(heard(), (std::vector<std::string>{"ogm", "sysDrop"})) << "no tone";
                EXPECT_EQ(recordText(firstRecord), "13-02-05 15:34 5551234  No Message");
                platform::deleteFile(program(firstRecord));
                platform::deleteFile(program(firstAudio));
                EXPECT_NE(messages::statusText().find(r.reason), std::string::npos)
                    << messages::statusText();
            }
        });
        EXPECT_EQ(occurrences(log, "messages cannot be recorded"), 1u) << "said once\n" << log;
        EXPECT_EQ(told.size(), 1u);
        log = logOf([&] {
            call();
            ASSERT_TRUE(runUntilRecording(l));
            sim.hangUpFarEnd(0);
            run();
        });
        EXPECT_NE(log.find("can be recorded in"), std::string::npos) << log;
        EXPECT_TRUE(messages::statusText().empty());
        EXPECT_EQ(heard(), (std::vector<std::string>{"ogm", "sysTone"}));
        lines.clear();
        platform::deleteFile(program(firstRecord));
        platform::deleteFile(program(firstAudio));
    }
    messages::setRecordFaultListener({});
}

// The record of a message that cannot be written when the call ends (the
// disk full or read-only just then) is kept with the caller's number, and
// written, listed and announced once it can be: by the retry timer, or at
// the next call's filing first.
TEST_F(recordingtest, ARecordThatCannotBeWrittenIsFiledOnceItCanBe) {
    for (bool byTimer : {true, false}) {
        SCOPED_TRACE(byTimer ? "the retry timer" : "the next filing");
        mainMsgs.clear();
        line& l = openLine();
        call();
        ASSERT_TRUE(runUntilRecording(l));
        sim.feedAudio(0, tone(8000 * 8));
        runFor(6s);
        // A folder under the record's name: the record cannot be put there
        // until it is gone.
        std::filesystem::create_directories(program(firstRecord));
        std::string log = logOf([&] {
            sim.hangUpFarEnd(0);
            run();
        });
        std::filesystem::remove(program(firstRecord));
        EXPECT_FALSE(file(firstRecord));
        EXPECT_NE(log.find("it is kept and written as soon as it can be"), std::string::npos)
            << log;
        EXPECT_TRUE(mainPosts().empty()) << "not announced while it cannot be listed";
        EXPECT_EQ(app.unwrittenCount(), 1u);
        messages::msgid second = callTime + 1;
        if (byTimer) {
            runFor(std::chrono::milliseconds(telephony::LineApp::unwrittenRetryMs + 100));
        } else {
            clk.advance(1);
            call();
            sim.hangUpFarEnd(0);
            run();
        }
        EXPECT_EQ(app.unwrittenCount(), 0u);
        const std::string text = "13-02-05 15:34 5551234 " + lengthOf(firstAudio);
        EXPECT_EQ(recordText(firstRecord), text) << "the caller's number and the length kept";
        EXPECT_GE(wavFrames(firstAudio), 4 * 8000);
        std::vector<posted> expect{{telephony::wmNewMessageMsg, 0, std::intptr_t(callTime)}};
        if (!byTimer)
            expect.push_back({telephony::wmNewMessageMsg, 0, std::intptr_t(second)});
        EXPECT_EQ(mainPosts(), expect) << "the late record first";
        lines.clear();
        for (messages::msgid id : {messages::msgid(callTime), second})
            messages::deleteMessage(id);
    }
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
    EXPECT_EQ(recordText("icmmhr7a6.txt"), "13-02-05 15:34 5551234 " + lengthOf("icmmhr7a6.wav"));
    EXPECT_GT(wavFrames("icmmhr7a6.wav"), 3 * 8000);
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

// The attendant loses no message: recordings a crash left without their
// record are filed at the start, a mail still under way at the end leaves its
// message flagged, and a whole call with any one write failing (recorder,
// record, call log, settings) ends in a whole message or a clean error that
// the next start recovers.
#include "attendantfixture.h"

#include "config/settingsreport.h"
#include "messages/filingjournal.h"
#include "messages/recovery.h"
#include "platform/files/files.h"
#include "support/logcapture.h"

#include <filesystem>
#include <sys/stat.h>

namespace atttest {
namespace {

using attendanttest = attendantfixture;

// A WAV as our writer leaves it when killed: a header that counts
// `headerFrames` and `frames` frames of a tone after it.
std::string killedRecording(long long frames, std::uint32_t headerFrames) {
    std::vector<std::int16_t> t = calltest::tone(static_cast<std::size_t>(frames));
    std::string b(reinterpret_cast<const char*>(t.data()), t.size() * 2);
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    std::string h = "RIFF" + le32(headerFrames * 2 + 38) + "WAVE" + "fmt " + le32(18) +
                    std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) +
                    std::string("\x02\x00\x10\x00\x00\x00", 6) + "data" + le32(headerFrames * 2);
    return h + b;
}

std::uint32_t headerFrames(const std::string& bytes) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + 42, 4);
    return v / 2;
}

using testsupport::logOf;

TEST_F(attendanttest, RecordingsLeftWithoutARecordAreFiledAtTheStartAndAnnounced) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.com\n");
    messages::msgid killed = callTime - 120, finished = callTime - 600, torn = callTime - 60;
    testsupport::programdirs::put(program(messages::audioName(killed)),
                                  killedRecording(7 * 8000 + 1, 0) + "x"); // a torn last frame
    testsupport::programdirs::put(program(messages::audioName(torn)), "RIFF\x26");
    storeMessage(finished, "13-02-05 15:24 5550000  0:02");
    std::string log = logOf([&] { start(); });

    std::string text = recordText(messages::recordName(killed));
    EXPECT_EQ(text, "13-02-05 15:32 recovered  0:07");
    std::string wav = file(messages::audioName(killed)).value_or("");
    EXPECT_EQ(wav.size(), 46u + 2 * (7 * 8000 + 1)) << "whole frames only";
    EXPECT_EQ(headerFrames(wav), 7u * 8000 + 1) << "the header counts what is on disk";
    EXPECT_EQ(recordText(messages::recordName(torn)), "13-02-05 15:33 recovered  No Message");
    EXPECT_EQ(file(messages::audioName(torn)).value_or("").size(), 46u);

    // Announced as any new message: listed, logged, flagged, mailed.
    EXPECT_EQ(view.adds, (std::vector<recordingview::added>{
                             {killed, text},
                             {torn, recordText(messages::recordName(torn))},
                         }));
    EXPECT_NE(logFile().find(text + "\r\n"), std::string::npos);
    EXPECT_TRUE(config::settings().unplayed);
    ASSERT_EQ(mailer.requests.size(), 2u);
    EXPECT_EQ(mailer.requests[0].id, killed);
    EXPECT_NE(log.find("recovered " + messages::audioName(killed)), std::string::npos) << log;

    // A message that had its record is neither touched nor announced again.
    EXPECT_EQ(recordText(messages::recordName(finished)), "13-02-05 15:24 5550000  0:02");
}

TEST_F(attendanttest, AMailUnderWayWhenTheAttendantEndsLeavesTheMessageFlagged) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.com\nemaildelete=on\n");
    start();
    storeMessage(callTime, "13-02-05 15:34 5551234  0:05");
    newMessage(0, callTime);
    ASSERT_EQ(mailer.requests.size(), 1u);
    EXPECT_FALSE(config::settings().unplayed) << "deleted once mailed: not flagged yet";
    std::string log = logOf([&] { att->shutdown(); });
    EXPECT_NE(log.find("icmmhr7a3.txt: its mail was still under way"), std::string::npos) << log;
    EXPECT_TRUE(config::settings().unplayed);
    EXPECT_EQ(config::readText(config::keys::unplayed), "yes");
    mailer.requests[0].done(true); // too late to decide anything
    run();
    EXPECT_TRUE(file(messages::recordName(callTime))) << "the message stays";
}

// A kill at each point of a message's filing: the next start finishes the
// steps not yet done, each once, and the record keeps the caller's number
// (the journal has its text even when the kill came before the rename).
TEST_F(attendanttest, AFilingCutByAKillIsFinishedOnceAtTheNextStart) {
    const std::string text = "13-02-05 15:34 5551234  0:05";
    struct row {
        const char* steps; // done before the kill
        bool recordThere;  // the record had been renamed into place
    } rows[] = {{"", false}, {"", true}, {"L", true}, {"LA", true}, {"LAM", true}};
    for (const row& r : rows) {
        SCOPED_TRACE(std::string("steps '") + r.steps + "', record " +
                     (r.recordThere ? "there" : "missing"));
        ini("[MailBox]\nemailsend=on\nemail=owner@example.com\n");
        view = {};
        mailer.requests.clear();
        const std::string steps = r.steps;
        messages::journalBegin(callTime, 0, text);
        for (char c : steps)
            messages::journalMark(callTime, static_cast<messages::filingstep>(c));
        ASSERT_TRUE(platform::simprovider::writeWav(program(messages::audioName(callTime)),
                                                    calltest::tone(5 * 8000)));
        if (r.recordThere) {
            ASSERT_TRUE(messages::writeRecord(callTime, text));
        }
        if (steps.find('L') != std::string::npos) {
            ASSERT_TRUE(messages::appendLogLine(messages::logPath(2013, 2), text));
        }

        start();
        EXPECT_EQ(recordText(messages::recordName(callTime)), text);
        EXPECT_EQ(logFile(), text + "\r\n") << "one call-log line";
        const bool announce = steps.find('A') == std::string::npos;
        EXPECT_EQ(config::settings().unplayed, announce);
        EXPECT_EQ(view.adds.size(), announce ? 1u : 0u);
        const bool mail = steps.find('M') == std::string::npos;
        ASSERT_EQ(mailer.requests.size(), mail ? 1u : 0u);
        if (mail)
            mailer.requests[0].done(true);
        run();

        // The start after that has nothing left to do.
        att.reset();
        mailer.requests.clear();
        start();
        EXPECT_EQ(logFile(), text + "\r\n");
        EXPECT_TRUE(mailer.requests.empty());
        EXPECT_FALSE(file(messages::filingJournalName)) << "nothing unfinished is kept";
        att.reset();
        messages::deleteMessage(callTime);
        platform::deleteFile(program(messages::logName(2013, 2)));
        platform::deleteFile(program(messages::filingJournalName));
    }
}

// A kill during a record's write leaves its temporary: a whole record in it
// is the message's record when there is none; every temporary is removed.
TEST_F(attendanttest, TemporariesOfACutRecordWriteAreRecoveredAndRemoved) {
    const std::string whole = "13-02-05 15:34 5551234  0:05";
    auto bytes = [](const std::string& t) { return t + std::string(80 - t.size(), '\0'); };
    const messages::msgid lost = callTime, kept = callTime + 1, torn = callTime + 2;
    testsupport::programdirs::put(program(".tmp-" + messages::recordName(lost) + "-a1B2c3"),
                                  bytes(whole));
    testsupport::programdirs::put(program(".tmp-" + messages::recordName(kept) + "-x9Y8z7"),
                                  bytes("13-02-05 15:34 other  0:09"));
    storeMessage(kept, "13-02-05 15:34 5550000  0:06");
    testsupport::programdirs::put(program(".tmp-" + messages::recordName(torn) + "-q1w2e3"),
                                  whole.substr(0, 10));
    start();
    EXPECT_EQ(recordText(messages::recordName(lost)), whole) << "the caller's number kept";
    EXPECT_EQ(recordText(messages::recordName(kept)), "13-02-05 15:34 5550000  0:06");
    EXPECT_FALSE(file(messages::recordName(torn)));
    EXPECT_EQ(view.adds, (std::vector<recordingview::added>{{lost, whole}}));
    EXPECT_EQ(logFile(), whole + "\r\n");
    for (const auto& e : std::filesystem::directory_iterator(dirs.program()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path();
}

// A call log that is not a file loses its line with a word in the log.
TEST_F(attendanttest, ACallLogThatIsNotAFileIsLogged) {
    const std::string log = program(messages::logName(2013, 2));
    struct row {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"a folder", [&] { std::filesystem::create_directories(log); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    };
    start();
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.make();
        storeMessage(callTime, "13-02-05 15:34 5551234  0:05");
        std::string out = logOf([&] { newMessage(0, callTime); });
        EXPECT_NE(out.find("the call log " + log + " cannot be written (not a regular file)"),
                  std::string::npos)
            << out;
        std::filesystem::remove(log);
        messages::deleteMessage(callTime);
    }
}

// A call that cannot be recorded tells the owner by mail once, for as long
// as the fault lasts.
TEST_F(attendanttest, CallsThatCannotBeRecordedAreMailedToTheOwnerOnce) {
    ini("[MailBox]\nemailsend=on\nemail=owner@example.com\n");
    start();
    telephony::line& l = att->lineAt(0);
    for (int i = 0; i < 2; ++i) {
        call();
        std::filesystem::create_directories(program(messages::audioName(callTime)));
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 60s));
        run();
        std::filesystem::remove(program(messages::audioName(callTime)));
        messages::deleteMessage(callTime);
        mailer.requests.clear();
    }
    ASSERT_EQ(mailer.notices.size(), 1u);
    EXPECT_EQ(mailer.notices[0].to, "owner@example.com");
    EXPECT_NE(mailer.notices[0].body.find("File exists"), std::string::npos)
        << mailer.notices[0].body;
    EXPECT_NE(att->statusText().find("not recorded"), std::string::npos);
}

// Every write of a whole call (the recording's, the record's, the call
// log's, the settings') fails in turn. Whatever failed, after the next start's
// recovery the store holds one whole message: an 80-byte record, a recording
// whose header counts what it holds, a call log line that is whole or
// absent, and a settings file that is whole.
TEST_F(attendanttest, AnyFailingWriteOfAWholeCallLeavesAWholeMessage) {
    const std::string settings = "[settings]\nmode=on\ntollsaver=off\nrings=0\n";
    auto oneCall = [&]() {
        dirs.putIni(settings + "unplayed=no\n");
        config::installSettings(clk);
        start();
        call();
        telephony::line& l = att->lineAt(0);
        if (!runUntilRecording(l, 30s))
            return;
        sim.feedAudio(0, calltest::tone(8000 * 8));
        runFor(6s);
        sim.hangUpFarEnd(0);
        run();
        att.reset();
    };
    auto clear = [&]() {
        for (const auto& e : std::filesystem::directory_iterator(dirs.program())) {
            std::string n = e.path().filename().string();
            if (n.starts_with("icm") || n.starts_with("log") || n == messages::filingJournalName)
                std::filesystem::remove(e.path());
        }
    };
    long long before = platform::writesCounted();
    oneCall();
    const long long writes = platform::writesCounted() - before;
    ASSERT_GT(writes, 20);
    clear();
    for (long long n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        platform::failNthWrite(static_cast<int>(n));
        oneCall();
        platform::failNthWrite(0);
        app.writeUnwritten();        // a record kept in memory, at its retry
        messages::recoverMessages(); // what the next start does first

        std::vector<std::string> records = platform::findFiles(dirs.program(), "icm*.txt");
        ASSERT_EQ(records.size(), 1u);
        std::string text = recordText(records[0]);
        EXPECT_EQ(text.substr(0, 15), "13-02-05 15:34 ");
        std::string wavName = records[0].substr(0, records[0].size() - 4) + ".wav";
        std::optional<std::string> wav = file(wavName);
        if (wav) {
            ASSERT_GE(wav->size(), 46u);
            EXPECT_EQ(headerFrames(*wav), (wav->size() - 46) / 2);
        } else {
            // The recording's file could not be made before the tone: the
            // call was greeted and hung up, as when the disk is full.
            EXPECT_NE(text.find(" No Message"), std::string::npos) << text;
        }
        std::string logText = logFile();
        EXPECT_TRUE(logText.empty() || logText == text.substr(0, 77) + "\r\n") << logText;
        std::string ini = testsupport::programdirs::get(dirs.ini()).value_or("");
        EXPECT_TRUE(ini == settings + "unplayed=no\n" || ini == settings + "unplayed=yes\n") << ini;
        clear();
    }
}

// What a caller will not hear is said at the start: an unreadable settings
// file, a greeting that could not be stored, a prompt that cannot be read.
TEST_F(attendanttest, TheStartSaysWhatCannotBePlayed) {
    config::forgetReports();
    addSound("ogmTest.wav", 3000);
    platform::deleteFile(program("ogm.wav"));
    platform::deleteFile(program("sysDrop.wav"));
    std::filesystem::remove(dirs.ini());
    std::filesystem::create_directories(dirs.ini()); // a folder where the file belongs
    std::string log = logOf([&] {
        config::installSettings(clk);
        start();
    });
    EXPECT_NE(log.find("cannot read " + dirs.ini()), std::string::npos) << log;
    EXPECT_NE(log.find("greeting Test could not be stored"), std::string::npos) << log;
    EXPECT_EQ(log.find("greeting: Test"), std::string::npos) << log;
    EXPECT_NE(log.find(program("sysDrop.wav") + " cannot be played"), std::string::npos) << log;
    EXPECT_NE(log.find(program("ogm.wav") + " cannot be played"), std::string::npos)
        << "the greeting the settings give\n"
        << log;
    config::forgetReports();
}

} // namespace
} // namespace atttest

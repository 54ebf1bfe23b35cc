// The log: text from outside made harmless, the time stamp (and none for the
// journal), lines of a call saying their line, repeats held back and counted.
#include "platform/base/log.h"
#include "platform/base/logtext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(logtext, ControlCharactersAndBadUtf8AreShownNotObeyed) {
    struct row {
        std::string in, out;
    } const rows[] = {
        {"plain text: 123", "plain text: 123"},
        {"red \x1b[31mtext", "red \\x1B[31mtext"},
        {"title \x1b]0;x\x07", "title \\x1B]0;x\\x07"},
        {"two\r\nlines", "two\\x0D\\x0Alines"},
        {"tab\tdel\x7f", "tab\\x09del\\x7F"},
        {"M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac"}, // UTF-8 passes
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xC2\\x9B31m"}, // U+009B CSI
        {"raw \x9b"
         "31m",
         "raw \\x9B31m"},
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"cut \xe2\x82", "cut \\xE2\\x82"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        // bidirectional overrides and isolates reorder a terminal's line
        {"user \xe2\x80\xae"
         "gnp.exe",
         "user \\xE2\\x80\\xAEgnp.exe"},
        {"a\xe2\x80\xaa"
         "b\xe2\x81\xa6"
         "c\xe2\x81\xa9",
         "a\\xE2\\x80\\xAAb\\xE2\\x81\\xA6c\\xE2\\x81\\xA9"},
        {"mark \xe2\x80\x8f ok", "mark \xe2\x80\x8f ok"}, // a plain right-to-left mark stays
    };
    for (const row& r : rows)
        EXPECT_EQ(cleanLogText(r.in), r.out) << r.in;
}

// A value of any length takes at most the limit, is never cut inside a
// character or an escape, and says how long it was.
TEST(logtext, LongTextIsCutAndSaysItsLength) {
    struct row {
        std::string in;
        std::size_t limit;
        std::string out;
    } const rows[] = {
        {"short", 10, "short"},
        {"exactly 10", 10, "exactly 10"},
        {"sip:" + std::string(7900, 'a'), 8, "sip:aaaa\u2026(7904 bytes)"},
        {"ab\x01\x02", 7, "ab\\x01\u2026(4 bytes)"},
        {"ab\xc3\xbc\xc3\xbc", 5, "ab\xc3\xbc\u2026(6 bytes)"},
    };
    for (const row& r : rows)
        EXPECT_EQ(cleanLogText(r.in, r.limit), r.out) << r.in.substr(0, 20);
}

TEST(logtext, TimeStampIsLocalIso8601ToTheSecond) {
    const char* old = std::getenv("TZ");
    // Copied before the first setenv, which may change or free the text that getenv points to.
    std::string saved = old ? old : "";
    // In a POSIX zone text the sign is turned round: "CET-1" is one hour ahead of UTC, so 01:00
    // UTC is stamped 02:00+01:00.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(logTimeStamp(1798160400), "2026-12-25T02:00:00+01:00");
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(logTimeStamp(1798160400), "2026-12-25T01:00:00+00:00");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library keeps its own copy of the zone, so it has to read the restored value again
    // before other tests run.
    tzset();
}

TEST(logtext, JournalStreamMatchesOnlyItsOwnFile) {
    // The text is device, colon, inode, and all of it has to match: a null or empty value, a
    // missing colon or anything after the number is a no.
    EXPECT_TRUE(isJournalStream("8:12345", 8, 12345));
    EXPECT_FALSE(isJournalStream("8:12345", 8, 12346));
    EXPECT_FALSE(isJournalStream("9:12345", 8, 12345));
    EXPECT_FALSE(isJournalStream(nullptr, 8, 12345));
    EXPECT_FALSE(isJournalStream("", 8, 12345));
    EXPECT_FALSE(isJournalStream("8:12345x", 8, 12345));
    EXPECT_FALSE(isJournalStream("812345", 8, 12345));
}

TEST(logtext, RepeatsAreHeldBackAndCountedOnceTheMinuteIsOver) {
    repeatlimit l;
    repeatlimit::lines due;
    unsigned written = 0;
    // The times are milliseconds, 1000 to 1999, all inside one minute. Ten lines pass and 990 are
    // held back, which is the count reported below.
    for (int i = 0; i < 1000; ++i)
        written += l.admit("sip", "msg decode err", 1000 + i, due);
    EXPECT_EQ(written, repeatlimit::burst);
    EXPECT_TRUE(due.empty());
    // Other lines of the area are not held back by these.
    EXPECT_TRUE(l.admit("sip", "another line", 2000, due));
    // A minute later: the count of what was left out, then the line again.
    EXPECT_TRUE(l.admit("sip", "msg decode err", 61000, due));
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].first, "sip");
    EXPECT_EQ(due[0].second, "990 more lines like \"msg decode err\" left out in the last minute");
}

TEST(logtext, CountsOfEndedMinutesAreDueWithoutAnotherLine) {
    repeatlimit l;
    repeatlimit::lines due;
    for (int i = 0; i < 15; ++i)
        l.admit("sip", "same", 1000, due);
    // Asking for what is due needs no new line: with 15 lines and 10 let through, the other 5 are
    // reported at 61000 but not yet at 30000.
    l.due(30000, due);
    EXPECT_TRUE(due.empty()) << "the minute is not over";
    l.due(61000, due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].second, "5 more lines like \"same\" left out in the last minute");
}

TEST(logtext, LinesThatAllDifferAreBoundedPerArea) {
    repeatlimit l;
    repeatlimit::lines due;
    unsigned written = 0;
    // No text repeats, so the limit per line never applies and the budget of the area does. Ports
    // 0 to 299 pass; port 300 is the first held back and is the one quoted for the other 4700.
    for (int i = 0; i < 5000; ++i)
        written +=
            l.admit("library", "unhandled request from port " + std::to_string(i), 5000, due);
    EXPECT_EQ(written, repeatlimit::areaBudget);
    EXPECT_TRUE(l.admit("line", "other area", 5000, due));
    // Hands out the counts at once, without waiting for the minute to end.
    l.flush(due);
    ASSERT_EQ(due.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with these words.
    EXPECT_EQ(due[0].second.rfind("4700 more lines like \"unhandled request from port 300\"", 0),
              0u)
        << due[0].second;
}

// Many areas that each stay in their budget still meet the whole log's.
TEST(logtext, TheWholeLogIsBoundedPerMinute) {
    repeatlimit l;
    repeatlimit::lines due;
    unsigned written = 0;
    for (int i = 0; i < 5000; ++i)
        written += l.admit("area" + std::to_string(i % 50), "line " + std::to_string(i), 5000, due);
    EXPECT_EQ(written, repeatlimit::logBudget);
    EXPECT_FALSE(l.admit("line", "one more", 5000 + 1000, due));
    EXPECT_TRUE(l.admit("line", "the next minute", 5000 + repeatlimit::windowMs, due));
    bool summed = false;
    for (const auto& [area, text] : due)
        summed = summed || (area == "log" && text.rfind("4401 more lines", 0) == 0);
    EXPECT_TRUE(summed);
}

TEST(log, LinesCarryTheTimeUnlessStderrIsTheJournalAndTheirLine) {
    testing::internal::CaptureStderr();
    struct stat st {};
    // Has to come after the capture begins, because that puts a temporary file in the place of
    // stderr, and it is this file's device and inode that are needed.
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    logLine("test", "first \x1b[2J");
    {
        logcontext call(3);
        logLine("line", "ring 1 from 123");
    }
    // Names the captured file as the journal, so the logger finds stderr to be the journal and
    // leaves out the time.
    std::string journal = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", journal.c_str(), 1);
    logLine("test", "in the journal");
    unsetenv("JOURNAL_STREAM");
    std::string out = testing::internal::GetCapturedStderr();
    // "2026-12-25T01:02:03+00:00 kepora: test: first \x1B[2J"
    ASSERT_GT(out.size(), 26u);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], 'T');
    std::string first = out.substr(0, out.find('\n'));
    // The stamp contains no space, so cutting at the first one removes it whatever the time is.
    EXPECT_EQ(first.substr(first.find(' ')), " kepora: test: first \\x1B[2J") << out;
    EXPECT_NE(out.find(" kepora: line: line 3: ring 1 from 123\n"), std::string::npos) << out;
    // The line end in front shows that no time stamp stands before the program's name.
    EXPECT_NE(out.find("\nkepora: test: in the journal\n"), std::string::npos) << out;
}

// A library's last words without a line end are flushed by stdio after every
// destructor ran; they must still reach the log, and touch nothing freed.
TEST(logDeathTest, LibraryOutputLeftInStdioIsLoggedAtExit) {
    // Runs in a child process, so neither the captured output nor the exit affects the other
    // tests. The text is put without a line end, and the expected log line has one.
    EXPECT_EXIT(
        {
            captureLibraryOutput();
            std::fputs("last words of a library that never ends its line", stderr);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "kepora: library: last words of a library that never ends its line\n");
}

} // namespace
} // namespace platform

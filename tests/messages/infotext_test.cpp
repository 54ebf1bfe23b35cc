// Message ids in base 36 and the info text pieces.
#include "messages/infotext.h"

#include <string>

#include <gtest/gtest.h>

#include "messages/msgid.h"

namespace {

constexpr messages::msgid example = 1360078491; // 2013-02-05 15:34:51

TEST(msgid, base36Text) {
    struct row {
        messages::msgid id;
        const char* text;
    };
    // The rows cover the change from digits to letters at 10, the first second place at 36, and
    // the largest 32-bit id, which takes seven digits. Each text is also read back through a file
    // name, so both directions must agree.
    const row rows[] = {{0, "0"},
                        {9, "9"},
                        {10, "a"},
                        {35, "z"},
                        {36, "10"},
                        {example, "mhr7a3"},
                        {example + 1, "mhr7a4"},
                        {4294967295u, "1z141z3"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(messages::idText(r.id), r.text);
        EXPECT_EQ(messages::idFromName(std::string("icm") + r.text + ".txt"), r.id);
    }
    EXPECT_EQ(messages::recordName(example), "icmmhr7a3.txt");
    EXPECT_EQ(messages::audioName(example), "icmmhr7a3.wav");
}

// Reading never fails: whatever cannot be used gives 0, which is also the value of a real "0".
// Names of three characters or fewer must not be read past their end.
TEST(msgid, readingBackStopsAtTheFirstNonDigit) {
    struct row {
        const char* name;
        messages::msgid id;
    };
    // Capitals count like small letters and leading zeros change nothing. "12_x" stops at the
    // underscore and gives 36 + 2 = 38. In the long row six z give 2176782335; a seventh would
    // exceed 4294967295, so reading stops there.
    const row rows[] = {
        {"icmmhr7a3.txt", example},
        {"icmMHR7A3.txt", example},
        {"icm.txt", 0},
        {"icm", 0},
        {"ic", 0},
        {"", 0},
        {"icm-12.txt", 0},
        {"icm 12.txt", 0},
        {"icm12_x.txt", 36 * 1 + 2},
        {"icmz.wav", 35},
        {"icm0mhr7a3.txt", example},
        {"xyz10.txt", 36}, // the first three characters are passed over, whatever they are
        // Digits that would carry the id past 32 bits end it.
        {"icmzzzzzzzzzzzz.txt", 2176782335u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(messages::idFromName(r.name), r.id);
    }
}

TEST(infotext, startHoldsDateTimeAndCaller) {
    // The text ends with a space, which keeps the caller apart from the piece that follows.
    EXPECT_EQ(messages::infoStart(example, "No Caller ID"), "13-02-05 15:34 No Caller ID ");
    EXPECT_EQ(messages::infoStart(0, "blocked"), "70-01-01 00:00 blocked ");
    // 2009-12-31 23:59 and 2100-01-01 00:00: the year is taken modulo 100.
    EXPECT_EQ(messages::infoStart(1262303940, "x"), "09-12-31 23:59 x ");
    EXPECT_EQ(messages::infoStart(4102444800u, "x"), "00-01-01 00:00 x ");
}

TEST(infotext, callerTextCannotBreakTheLine) {
    // Each control character becomes one question mark, the DEL byte included, so the length does
    // not change. Printable characters such as brackets stay.
    EXPECT_EQ(messages::safeCallerText("0123\r\n[Answer]\t\x7f"), "0123??[Answer]??");
    EXPECT_EQ(messages::infoStart(example, "a\nb"), "13-02-05 15:34 a?b ");
    EXPECT_EQ(messages::safeCallerText("+49 (30) 1234-5678"), "+49 (30) 1234-5678");
}

TEST(infotext, holdsMessage) {
    std::string full(messages::maxInfoText - 7, 'x');
    struct row {
        std::string text;
        bool holds;
    } const rows[] = {
        {"13-02-05 15:34 5550001  0:04", true},
        {"#2 13-02-05 15:34 5550001 TNF 101 No Message", false},
        {"13-02-05 15:34 No Message  No Message", false},
        {"13-02-05 15:34 No Message  1:05", true}, // a caller named "No Message"
        {full + " No Mes", false},                 // the piece cut at 79 characters
        {full + "1234567", true},                  // no room for the piece at all
        {"no information available", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(messages::holdsMessage(r.text), r.holds);
    }
}

TEST(infotext, lengthPiece) {
    struct row {
        int seconds;
        const char* piece;
    };
    // Less than 4 seconds counts as no message, negative lengths included. Minutes are not padded
    // and never turn into hours: 7265 seconds are 121 * 60 + 5, hence 121:05.
    const row rows[] = {{-1, " No Message"}, {0, " No Message"}, {3, " No Message"},
                        {4, " 0:04"},        {59, " 0:59"},      {60, " 1:00"},
                        {65, " 1:05"},       {600, " 10:00"},    {7265, " 121:05"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(messages::lengthPiece(r.seconds), r.piece);
    }
}

TEST(infotext, aWholeCallInOrder) {
    std::string t = messages::infoStart(example, "No Caller ID");
    // The prefix goes in front of a text that has already been started. The two spaces before 1:05
    // are the one that ends the start and the one that begins the length piece.
    messages::setMailboxPrefix(t, 2);
    messages::appendPiece(t, messages::lengthPiece(65));
    EXPECT_EQ(t, "#2 13-02-05 15:34 No Caller ID  1:05");

    t = messages::infoStart(example + 6 * 60, "out of area");
    messages::appendPiece(t, messages::lengthPiece(2));
    EXPECT_EQ(t, "13-02-05 15:40 out of area  No Message");

    t = messages::infoStart(example, "555");
    messages::appendPlayNote(t, "/p/a.wav");
    messages::appendTransferNote(t, "22");
    messages::appendPlayNote(t, "/p/b.wav");
    // Notes are joined without a separator, so a transfer number runs straight into the next
    // "play". The expected text fixes this exactly.
    EXPECT_EQ(t, "13-02-05 15:34 555 play /p/a.wavTNF 22play /p/b.wav");
}

TEST(infotext, neverLongerThan79) {
    // Date and time take 15 characters, which leaves 64 for the caller; the rest of the 200 is
    // cut, along with the closing space.
    std::string t = messages::infoStart(example, std::string(200, 'c'));
    EXPECT_EQ(t.size(), 79u);
    const std::string full = t;
    messages::appendPlayNote(t, "/x.wav");
    messages::appendPiece(t, messages::lengthPiece(65));
    EXPECT_EQ(t, full) << "a full text gains no further note";

    std::string near = messages::infoStart(example, std::string(57, 'c')); // 73 characters
    // The text has 15 + 57 + 1 = 73 characters, so only six of the note's ten fit. A note is cut
    // at the limit and not left out as a whole.
    messages::appendTransferNote(near, "123456");
    EXPECT_EQ(near.size(), 79u);
    EXPECT_EQ(near.substr(73), "TNF 12");

    std::string boxed = full;
    // The prefix keeps its three characters even in a full text, and the end gives way: 3 + 76 =
    // 79.
    messages::setMailboxPrefix(boxed, 7);
    EXPECT_EQ(boxed.size(), 79u);
    EXPECT_EQ(boxed, "#7 " + full.substr(0, 76));
    messages::setMailboxPrefix(boxed, 3);
    EXPECT_EQ(boxed, "#3 " + full.substr(0, 76)) << "a second choice replaces only the digit";
    // Only a single digit fits the prefix, so 10 is ignored and the earlier choice stays.
    messages::setMailboxPrefix(boxed, 10);
    EXPECT_EQ(boxed[1], '3');
}

TEST(infotext, noAudioNoteAlwaysShowsWhole) {
    std::string t = messages::infoStart(example, "555");
    messages::appendNoAudioNote(t);
    messages::appendPiece(t, messages::lengthPiece(8));
    EXPECT_EQ(t, "13-02-05 15:34 555 no audio received 0:08");

    // A text full of notes gives up their end, never the note or the length.
    std::string full = messages::infoStart(example, std::string(40, 'c'));
    messages::appendPlayNote(full, std::string(40, 'p'));
    messages::appendNoAudioNote(full);
    messages::appendPiece(full, messages::lengthPiece(0));
    EXPECT_EQ(full.size(), 79u);
    EXPECT_EQ(full.substr(79 - 28), "no audio received No Message");
}

TEST(infotext, mailboxOfATextAndTheNotification) {
    struct row {
        const char* text;
        int mailbox;
        int wParam;
        bool general;
    };
    // The wParam is the mailbox plus one, which leaves 0 for a text without one. A text that
    // begins with "#" but has no digit after it also gives -1 and 0, yet it is not in the general
    // mailbox and so belongs to none.
    const row rows[] = {
        {"#0 13-02-05 15:34 x  1:05", 0, 1, false},
        {"#9 13-02-05 15:34 x  1:05", 9, 10, false},
        {"13-02-05 15:34 x  1:05", -1, 0, true},
        {"", -1, 0, true},
        {"#x odd record", -1, 0, false},
        {"#", -1, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(messages::mailboxOfText(r.text), r.mailbox);
        EXPECT_EQ(messages::notificationWParam(r.text), r.wParam);
        EXPECT_EQ(messages::inMailbox(r.text, -1), r.general);
        // With r.mailbox at -1 the comparison is false for all ten numbers, so those rows must
        // match no numbered mailbox.
        for (int m = 0; m <= 9; ++m)
            EXPECT_EQ(messages::inMailbox(r.text, m), m == r.mailbox);
    }
    // A number outside 0 to 9 must match nothing, not even a text whose digit is the start of that
    // number.
    EXPECT_FALSE(messages::inMailbox("#1 x", 11));
}

} // namespace

// The message store: 80-byte records written whole or not at all, records of
// other sizes read safely, listing in name order, mailboxes and deletion.
#include "messages/store.h"

#include "messages/listingcache.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/log.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

using testsupport::programdirs;
constexpr messages::msgid example = 1360078491; // "mhr7a3"

// Many tests put files into the directory by hand, past the store, to give it contents that
// writeRecord would not produce.
class store : public ::testing::Test {
protected:
    void TearDown() override { platform::failNthWrite(0); }
    // Keeps the order of the listing, so comparing the result checks the order as well as the
    // names.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const messages::icmentry& e : messages::listMessages())
            out.push_back(e.name);
        return out;
    }
    programdirs dirs;
};

TEST_F(store, recordIsExactlyEightyBytesEndingInZero) {
    const std::string text = "#2 13-02-05 15:34 No Caller ID  1:05";
    ASSERT_TRUE(messages::writeRecord(example, text));
    std::string bytes = programdirs::get(dirs.inProgram("icmmhr7a3.txt")).value_or("");
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(bytes.substr(0, text.size()), text);
    // The text has 36 characters, so 44 zero bytes must follow it.
    EXPECT_EQ(bytes.substr(text.size()), std::string(80 - text.size(), '\0'));
    EXPECT_EQ(messages::readRecordText(example), text);

    // A text too long is cut, not refused: of 120 characters 79 are kept, and the last byte stays
    // zero. The second write also replaces the first record under the same id.
    const std::string longText(120, 'x');
    ASSERT_TRUE(messages::writeRecord(example, longText));
    bytes = programdirs::get(dirs.inProgram("icmmhr7a3.txt")).value_or("");
    ASSERT_EQ(bytes.size(), 80u);
    EXPECT_EQ(bytes[79], '\0');
    EXPECT_EQ(messages::readRecordText(example), std::string(79, 'x'));
}

TEST_F(store, recordsOfOtherSizesAreReadSafely) {
    struct row {
        std::string bytes;
        std::string text;
    };
    // The text ends at the first zero byte or after 79 characters, whichever comes first, so the
    // 80th byte is dropped even when it is not zero. Strings with a zero inside are given their
    // length, since a plain literal would end at that zero.
    const row rows[] = {
        {"", ""},
        {"abc", "abc"},
        {std::string(79, 'y'), std::string(79, 'y')},
        {std::string(80, 'y'), std::string(79, 'y')},
        {std::string(5000, 'y'), std::string(79, 'y')},
        {std::string("ab\0cd", 5) + std::string(75, 'z'), "ab"},
        {std::string("\0abc", 4), ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes.size());
        programdirs::put(dirs.inProgram("icm1.txt"), r.bytes);
        EXPECT_EQ(messages::readRecordText(1), r.text);
    }
}

TEST_F(store, missingRecordHasNoInformation) {
    // A missing record gives nullopt, which callers can tell from an empty record, read as "".
    EXPECT_EQ(messages::readRecordText(example), std::nullopt);
    EXPECT_EQ(messages::recordTextOrDefault(example), "no information available");
}

TEST_F(store, aFailedWriteLeavesNoRecordOrTheOldOneWhole) {
    platform::setLogQuiet(true);
    // The failure hits one write and is then used up: "old text" below is written without clearing
    // it, and it must be set again for the next case.
    platform::failNthWrite(1);
    EXPECT_FALSE(messages::writeRecord(example, "new"));
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("icmmhr7a3.txt")));

    ASSERT_TRUE(messages::writeRecord(example, "old text"));
    platform::failNthWrite(1);
    EXPECT_FALSE(messages::writeRecord(example, "new text"));
    EXPECT_EQ(messages::readRecordText(example), "old text");
    // The pattern takes in every name, so a temporary file left beside the old record would make
    // the count 2.
    EXPECT_EQ(platform::findFiles(dirs.program(), "*").size(), 1u) << "no temporary left";

    config::setProgramDirectory(dirs.inProgram("gone"));
    EXPECT_FALSE(messages::writeRecord(example, "nowhere"));
    platform::setLogQuiet(false);
}

TEST_F(store, listingTakesEveryIcmTxtInNameOrder) {
    // The files are made out of order, and five of them must be passed over: a recording, two with
    // another start, one in capitals, and a temporary one whose name begins with a dot. In byte
    // order '.' comes before letters, which puts "icm.txt" first.
    for (const char* name :
         {"icmmhr7a4.txt", "icmmhr7a3.txt", "icmhello-1.txt", "icm.txt", "icmmhr7a3.wav",
          "ogmSales.ini", "log0213.txt", "ICMmhr7a9.txt", ".tmp-icmmhr7a5.txt"})
        programdirs::put(dirs.inProgram(name), "x");
    EXPECT_EQ(names(), (std::vector<std::string>{"icm.txt", "icmhello-1.txt", "icmmhr7a3.txt",
                                                 "icmmhr7a4.txt"}));
    std::vector<messages::icmentry> list = messages::listMessages();
    // No digits between "icm" and ".txt" read as id 0. In the next entry the reading stops at the
    // '-', so "icmhello-1.txt" has the same id as "icmhello".
    EXPECT_EQ(list[0].id, 0u);
    EXPECT_EQ(list[1].id, messages::idFromName("icmhello"));
    EXPECT_EQ(list[2].id, example);
    EXPECT_EQ(list[3].id, example + 1);

    // A directory that is not there lists as empty and is no error for the caller.
    config::setProgramDirectory(dirs.inProgram("gone"));
    EXPECT_TRUE(names().empty());
}

TEST_F(store, listingKeepsNameOrderWhenIdTextsGrowASeventhDigit) {
    // The one order of the message list, remote access and forwarding.
    const messages::msgid lastSix = 2176782335; // "zzzzzz", 2038-12-24 05:45:35
    // Written latest first, so the expected order cannot come from the order of writing.
    messages::writeRecord(lastSix + 1, "later");
    messages::writeRecord(lastSix, "earlier");
    messages::writeRecord(example, "earliest");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"icm1000000.txt", "icmmhr7a3.txt", "icmzzzzzz.txt"}));
    std::vector<messages::icmentry> list = messages::listMessages();
    // The listing and listedBefore must agree on one order; code that compares entries on its own
    // would otherwise differ from the list.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), messages::listedBefore));
}

TEST_F(store, walkByMailbox) {
    // The mailbox is read from the start of the record's text: "#2 " means mailbox 2, and no such
    // mark means -1. Mailbox 0 is a real one, so "#0 " must not fall in with the unmarked records.
    messages::writeRecord(1, "13-02-05 15:34 a  1:05");
    messages::writeRecord(2, "#2 13-02-05 15:35 b  0:30");
    messages::writeRecord(3, "#0 13-02-05 15:36 c  0:10");
    messages::writeRecord(4, "#2 13-02-05 15:37 d  No Message");
    programdirs::put(dirs.inProgram("icm5.txt"), ""); // empty record: general
    // Collects the ids of one mailbox in listing order; a mailbox without messages gives an empty
    // vector.
    auto ids = [](int mailbox) {
        std::vector<messages::msgid> out;
        for (const messages::icmentry& e : messages::listMailbox(mailbox))
            out.push_back(e.id);
        return out;
    };
    EXPECT_EQ(ids(-1), (std::vector<messages::msgid>{1, 5}));
    EXPECT_EQ(ids(2), (std::vector<messages::msgid>{2, 4}));
    EXPECT_EQ(ids(0), (std::vector<messages::msgid>{3}));
    EXPECT_TRUE(ids(9).empty());
}

TEST_F(store, deletionRemovesRecordThenRecordingAndNothingElse) {
    messages::writeRecord(example, "a");
    programdirs::put(dirs.inProgram("icmmhr7a3.wav"), "RIFF");
    // The neighbour's record and the log file are there to show that a deletion by id touches only
    // names made from that id.
    messages::writeRecord(example + 1, "b");
    programdirs::put(dirs.inProgram("log0213.txt"), "line\r\n");
    messages::deleteMessage(example);
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("icmmhr7a3.txt")));
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("icmmhr7a3.wav")));
    EXPECT_TRUE(platform::fileExists(dirs.inProgram("icmmhr7a4.txt")));
    EXPECT_TRUE(platform::fileExists(dirs.inProgram("log0213.txt")));

    messages::deleteMessage(example + 1); // no recording: passed over
    messages::deleteMessage(example + 2); // nothing at all
    EXPECT_TRUE(names().empty());
}

TEST_F(store, aListedOddNameIsReachedByItsEntry) {
    // "icm0a.txt" reads back as id 10, whose own name is "icma.txt": the
    // entry, not the id, must be used to read and delete it.
    programdirs::put(dirs.inProgram("icm0a.txt"), "odd");
    programdirs::put(dirs.inProgram("icm0a.wav"), "RIFF");
    // Id 10 is written as "icma.txt", so two files now share one id. '0' sorts before 'a', which
    // makes the odd name the first entry.
    messages::writeRecord(10, "real");
    std::vector<messages::icmentry> list = messages::listMessages();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "icm0a.txt");
    EXPECT_EQ(list[0].id, 10u);
    EXPECT_EQ(messages::recordTextOrDefault(list[0]), "odd");
    // The recording's name must come from the entry too: "icm0a.wav" goes, while the record that
    // id 10 itself names stays.
    messages::deleteMessage(list[0]);
    EXPECT_EQ(names(), (std::vector<std::string>{"icma.txt"}));
    EXPECT_FALSE(platform::fileExists(dirs.inProgram("icm0a.wav")));
    EXPECT_EQ(messages::readRecordText(10), "real");
}

} // namespace

namespace {

// Sets the modification time of `dir` to `secondsAgo` before now.
void ageDirectory(const std::string& dir, int secondsAgo) {
    // The first element is the access time, the second the modification time; both get the same
    // value.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[1]);
    times[1].tv_sec -= secondsAgo;
    times[0] = times[1];
    // A failure here leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

std::vector<std::string> namesOf(const messages::listingcache::listing& l) {
    std::vector<std::string> out;
    for (const messages::icmentry& e : *l)
        out.push_back(e.name);
    return out;
}

// Goes through the cache's states in order: a directory changed just now, a settled one, one
// changed from outside, and one changed by the store itself. Each step builds on the files left by
// the step before.
TEST_F(store, theListingInMemoryFollowsTheDirectoryAndTheStoresOwnChanges) {
    const std::string dir = dirs.program();
    ASSERT_TRUE(messages::writeRecord(example, "a"));
    programdirs::put(dirs.inProgram("icmaaaaaa.txt"), "b");
    // Changed a moment ago: listed again at every use, so a second change in
    // the same tick of the directory's clock is never missed.
    EXPECT_EQ(names(), (std::vector<std::string>{"icmaaaaaa.txt", "icmmhr7a3.txt"}));
    programdirs::put(dirs.inProgram("icmbbbbbb.txt"), "c");
    EXPECT_EQ(names(),
              (std::vector<std::string>{"icmaaaaaa.txt", "icmbbbbbb.txt", "icmmhr7a3.txt"}));

    // Settled: the listing is kept while the directory's time stays; a file
    // slipped in with the time put back is not seen until the time moves.
    ageDirectory(dir, 60);
    messages::listingcache::listing held = messages::messageListing();
    // Adding a file moves the directory's modification time, so the time is taken before and put
    // back after, to the nanosecond. That leaves the cache no sign of the new file.
    struct stat before {};
    ASSERT_EQ(::stat(dir.c_str(), &before), 0);
    programdirs::put(dirs.inProgram("icmcccccc.txt"), "d");
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    EXPECT_EQ(messages::messageListing(), held) << "one stat, no listing";
    // Going from 60 to 30 seconds ago changes the time, and that alone makes the listing be taken
    // anew: the file added unseen is now the fourth name.
    ageDirectory(dir, 30);
    EXPECT_EQ(names().size(), 4u);

    // The store's own changes update it in place; a walk keeps what it began with.
    ageDirectory(dir, 60);
    held = messages::messageListing();
    // Adding 36 raises the second base-36 digit from the right and leaves the last: mhr7a3 becomes
    // mhr7b3.
    const messages::msgid later = example + 36;
    ASSERT_TRUE(messages::writeRecord(later, "e"));
    messages::deleteMessage(
        messages::icmentry{"icmaaaaaa.txt", messages::idFromName("icmaaaaaa.txt")});
    EXPECT_EQ(namesOf(held).size(), 4u);
    // One name went and one came, so the count is four as before; only comparing the names shows
    // the change.
    std::vector<std::string> want = {"icmbbbbbb.txt", "icmcccccc.txt", "icmmhr7a3.txt",
                                     "icm" + messages::idText(later) + ".txt"};
    std::sort(want.begin(), want.end());
    messages::listingcache::listing updated = messages::messageListing();
    EXPECT_EQ(namesOf(updated), want);
    EXPECT_EQ(messages::messageListing(), updated) << "kept, not listed again";
    // ... and match what is on disk.
    messages::storeListing().clear();
    // With the cache cleared this listing has to come from the disk, so a wrong update in place
    // would show as a difference.
    EXPECT_EQ(names(), want);
}

} // namespace

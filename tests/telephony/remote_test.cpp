// Remote message access: password entry with the keypad table and the bound
// on wrong entries, and playback of a mailbox's messages with its keys.
#include "callfixture.h"

#include "messages/msgdetails.h"
#include "messages/store.h"
#include "telephony/vivrgetpassword.h"
#include "telephony/vivrremoteplay.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace calltest {
namespace {

using telephony::passwordMatches;
using telephony::vIVRGetPassword;
using telephony::vIVRRemotePlay;

// Each row gives the keys pressed, the stored password and whether they match, both ways round.
// Letters stand on their telephone keys regardless of case, so SALE is 7253 (S on 7, A on 2, L on
// 5, E on 3). Q and Z count on 1 as well as on 7 and 9, and a full stop or a space is typed as 0.
// An empty password matches no key, and lengths must agree exactly.
TEST(passwordtest, KeypadTable) {
    struct row {
        const char* keys;
        const char* password;
        bool match;
    } rows[] = {
        {"7150", "7150", true},   {"7253", "SALE", true}, {"7253", "sale", true},
        {"46", "GO", true},       {"40", "GO", true}, // O on 0 and on 6
        {"40", "g.", true},       {"40", "G ", true},     {"11", "QZ", true},
        {"77", "QS", true},       {"99", "WZ", true},     {"2", "D", false},
        {"A", "A", true},         {"a", "A", true},       {"D", "d", true},
        {"A", "2", false},        {"715", "7150", false}, // shorter entry
        {"71500", "7150", false},                         // longer entry
        {"1", "", false},         {"0", "P", false},      {"8", "*", false},
    };
    // The trace names the row in a failure, since all rows share one expectation.
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.keys) + " / " + r.password);
        EXPECT_EQ(passwordMatches(r.keys, r.password), r.match);
    }
}

// Tests built on this follow one order: settingsIni sets the passwords, atPasswordEntry brings up
// a call, keys types on it, and heardAfterTone tells what the caller then heard. GoogleTest makes
// a new fixture for each test, so each starts with the four messages below, while the rounds of a
// loop inside one test share them.
class remotetest : public callfixture {
public:
    // The mailboxes are interleaved in time, so playback of mailbox 3 has to step over the general
    // message and mailbox 4's to reach its second one. A record without a leading "#n" belongs to
    // the general mailbox.
    remotetest() {
        // Mailbox 3's messages, the general mailbox's and mailbox 4's, in time order.
        addMessage(callTime - 500, "#3 13-02-05 15:26 5550001  0:05", 5000);
        addMessage(callTime - 400, "13-02-05 15:28 5550002  0:05", 5201);
        addMessage(callTime - 300, "#4 13-02-05 15:29 5550003  0:05", 5400);
        addMessage(callTime - 200, "#3 13-02-05 15:31 5550004  0:05", 5601);
    }
    // ASSERT_TRUE needs a function returning void and cannot stand in a constructor, hence this
    // helper. A failure leaves only the helper; the constructor goes on with its next message.
    void addMessage(messages::msgid id, const std::string& text, std::size_t samples) {
        ASSERT_TRUE(messages::writeRecord(id, text));
        addSound(messages::audioName(id), samples);
    }
    // Heard sounds are compared by name without extension, so the last four characters go:
    // "icmmhr7a3.wav" becomes "icmmhr7a3".
    std::string msgName(messages::msgid id) {
        std::string n = messages::audioName(id);
        return n.substr(0, n.size() - 4);
    }
    // Text in `extra` must open with its own section header, or its keys would fall under
    // [settings]. The file is written before the settings are installed from it, and unplayed=yes
    // puts back the flag that an earlier playback may have cleared.
    void settingsIni(const std::string& extra) {
        dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\nunplayed=yes\n" + extra);
        config::installSettings(clk);
    }
    // A connected call in password entry, its tone played.
    line& atPasswordEntry() {
        // The star is pressed 100 ms into the call, while the greeting plays, and takes the call
        // from the answering script to password entry. Waiting for quiet lets the tone finish, so
        // exactly two sounds precede what a test does next. The checks are EXPECTs because a
        // function returning a reference cannot use ASSERT; a failure here does not stop the test.
        line& l = openLine();
        call();
        runFor(100ms);
        sim.pressKeys(0, "*");
        run();
        EXPECT_NE(dynamic_cast<vIVRGetPassword*>(l.activeScript), nullptr);
        EXPECT_TRUE(runUntilQuiet(l));
        return l;
    }
    // Keys go in singly with a run after each, so a key that changes the active script has done so
    // before the next arrives, and that one reaches the new script. An empty string presses
    // nothing.
    void keys(line& l, const std::string& k) {
        for (char c : k) {
            sim.pressKeys(0, std::string(1, c));
            run();
        }
        (void)l;
    }
    // The sounds heard after password entry began (the greeting and the
    // tone of password entry left out).
    std::vector<std::string> heardAfterTone() { return heardAfter(2); }
};

TEST_F(remotetest, CorrectPasswordPlaysTheMailboxMessagesOldestFirst) {
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=SALE\n");
    line& l = atPasswordEntry();
    keys(l, "7253");
    ASSERT_NE(dynamic_cast<vIVRRemotePlay*>(l.activeScript), nullptr);
    EXPECT_TRUE(runUntilQuiet(l));
    EXPECT_EQ(heardAfterTone(), (std::vector<std::string>{msgName(callTime - 500),
                                                          msgName(callTime - 200), "sysNMM"}));
    EXPECT_FALSE(config::settings().unplayed);
    EXPECT_EQ(config::readText(config::keys::unplayed), "no");
    sim.pressKeys(0, "9");
    run();
    EXPECT_EQ(l.hCall, 0u);
    EXPECT_NE(dynamic_cast<telephony::vIVRMain*>(l.installedScript), nullptr);
    EXPECT_EQ(l.activeScript, nullptr);
    // Each message heard is marked played, and the window told so; nothing
    // is filed for a call that went to remote access at once.
    const posted played{telephony::wmDelMessageMsg, telephony::delMessagePlayed, 0};
    EXPECT_EQ(mainPosts(), (std::vector<posted>{played, played}));
    for (messages::msgid id : {callTime - 500, callTime - 200})
        EXPECT_TRUE(messages::readDetails(messages::detailsPath(id)).played) << id;
    EXPECT_EQ(messages::countMailbox(3).oldCount, 2);
}

// A call that left no message has a record and no recording: the walk goes
// past it without a word in the log (it is no fault of the store).
TEST_F(remotetest, ARecordWithoutARecordingIsPassedOverQuietly) {
    ASSERT_TRUE(messages::writeRecord(callTime - 450, "#3 13-02-05 15:27 5550009 No Message"));
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=SALE\n");
    std::string logPath = dirs.inProgram("stderr.log");
    std::fflush(stderr);
    int saved = ::dup(2);
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    ::close(fd);
    line& l = atPasswordEntry();
    keys(l, "7253");
    EXPECT_TRUE(runUntilQuiet(l));
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(heardAfterTone(), (std::vector<std::string>{msgName(callTime - 500),
                                                          msgName(callTime - 200), "sysNMM"}));
    std::ifstream in(logPath);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(log.find("cannot be played"), std::string::npos) << log;
}

TEST_F(remotetest, TheWalkTakesTheStoreOrderAndWholePaths) {
    // A program directory of 250 characters, so that the message paths pass
    // 259, and a seven-digit id among six-digit ones.
    std::string deep = dirs.program() + "/" + std::string(120, 'd');
    // The e's fill the path to exactly 250: a program directory of 40 characters gives 161 with
    // the d's, so 88 e's and a slash follow. The subtraction is unsigned, so the program directory
    // may have at most 128 characters. A slash and a name such as "icmmhr7a3.wav" then bring a
    // message path to 264.
    deep += "/" + std::string(250 - deep.size() - 1, 'e');
    std::filesystem::create_directories(deep);
    // The fixture's four messages stay in the former directory, which is why three are expected
    // below.
    config::setProgramDirectory(deep);
    ASSERT_EQ(std::string(config::szCurrentDirectory), deep);
    // Ids are written in base 36 and this is 36^6 - 1; one more is "1000000". As text that sorts
    // ahead of "zzzzzz" although the id is larger, so order by name and order by id differ. The
    // ids are also created out of order.
    const messages::msgid lastSix = 2176782335; // "zzzzzz"
    for (messages::msgid id : {lastSix + 1, messages::msgid{callTime}, lastSix}) {
        ASSERT_TRUE(messages::writeRecord(id, "13-02-05 15:34 5551234  0:05"));
        testsupport::programdirs::put(messages::audioPath(id), "x");
    }
    std::vector<std::string> listed;
    for (const messages::icmentry& e : messages::listMailbox(-1))
        listed.push_back(messages::audioPathOf(e));
    ASSERT_EQ(listed.size(), 3u);

    telephony::icmsearch search;
    std::int32_t done = search.begin() ? 0 : 1;
    std::string wavPath;
    std::vector<std::string> walked;
    // The first skiptoMailBox settles on a matching message, or on none, before the loop tests
    // `done`. After that each round notes the path, advances, and skips again; `done` must be set
    // when next() fails, before the skip is called.
    for (telephony::skiptoMailBox(search, done, -1, wavPath); done == 0;) {
        walked.push_back(wavPath);
        if (!search.next())
            done = 1;
        telephony::skiptoMailBox(search, done, -1, wavPath);
    }
    EXPECT_EQ(walked, listed);

    // The search starts over so that its current message is the first one listed. Deleting must
    // remove that recording and its record, leaving two messages.
    done = search.begin() ? 0 : 1;
    telephony::skiptoMailBox(search, done, -1, wavPath);
    telephony::deleteCurrentMessage(nullptr, search, wavPath);
    EXPECT_FALSE(platform::fileExists(listed[0])) << "the current message's own recording";
    EXPECT_EQ(messages::listMessages().size(), 2u);
}

// Mailboxes are tried in order with the general one first, and those without remote access are
// passed over even when their password fits. A mailbox that sets no password answers to 7150.
TEST_F(remotetest, TheFirstMailboxWhosePasswordMatchesIsOpened) {
    struct row {
        std::string ini;
        std::string keys;
        std::vector<std::string> heard;
    } rows[] = {
        // general before mailbox 3, both with the default code
        {"[MailBox]\nremoteaccess=on\n[MailBox3]\nremoteaccess=On\n",
         "7150",
         {msgName(callTime - 400), "sysNMM"}},
        // remote access off: mailbox 3 is skipped, 4 shares its password
        {"[MailBox3]\nremoteaccess=off\npassword=1234\n[MailBox4]\nremoteaccess=on\npassword="
         "1234\n",
         "1234",
         {msgName(callTime - 300), "sysNMM"}},
        // a mailbox without messages
        {"[MailBox7]\nremoteaccess=on\npassword=99\n", "99", {"sysNMM"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        settingsIni(r.ini);
        line& l = atPasswordEntry();
        keys(l, r.keys);
        EXPECT_TRUE(runUntilQuiet(l));
        EXPECT_EQ(heardAfterTone(), r.heard);
        // Hanging up and clearing the lines lets the next row open a new line under its own
        // settings.
        sim.hangUpFarEnd(0);
        run();
        lines.clear();
    }
}

TEST_F(remotetest, PlaybackKeys) {
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=12\n");
    line& l = atPasswordEntry();
    keys(l, "12");
    // 200 ms is well inside the first message, whose 5000 samples last 625 ms at 8000 a second, so
    // the key cuts it short.
    runFor(200ms);
    keys(l, "2"); // skip to the next
    runFor(200ms);
    keys(l, "7"); // the same again
    EXPECT_TRUE(runUntilQuiet(l));
    keys(l, "2"); // nothing after the end
    keys(l, "1"); // from the first again
    EXPECT_TRUE(runUntilQuiet(l));
    std::string a = msgName(callTime - 500), b = msgName(callTime - 200);
    // a cut short by '2', b cut short by '7' and heard again whole.
    EXPECT_EQ(heardAfterTone(), (std::vector<std::string>{a, b, b, "sysNMM", a, b, "sysNMM"}));
}

TEST_F(remotetest, DeletingTheLastMessageOfAMailboxLeavesTheOthers) {
    settingsIni("[MailBox4]\nremoteaccess=on\npassword=44\n");
    line& l = atPasswordEntry();
    keys(l, "44");
    runFor(200ms);
    keys(l, "3");
    EXPECT_TRUE(runUntilQuiet(l));
    EXPECT_EQ(heardAfterTone().back(), "sysNMM");
    EXPECT_FALSE(file(messages::recordName(callTime - 300)));
    EXPECT_FALSE(file(messages::audioName(callTime - 300)));
    EXPECT_EQ(messages::listMessages().size(), 3u);
    // Played (no longer new), then deleted with its details.
    EXPECT_EQ(mainPosts(),
              (std::vector<posted>{{telephony::wmDelMessageMsg, telephony::delMessagePlayed, 0},
                                   {telephony::wmDelMessageMsg, 0, 0}}));
    EXPECT_FALSE(file("icm" + messages::idText(callTime - 300) + ".inf"));
    keys(l, "3"); // nothing is current now
    EXPECT_EQ(messages::listMessages().size(), 3u);
}

TEST_F(remotetest, StarDuringPlaybackReturnsToPasswordEntry) {
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=12\n");
    line& l = atPasswordEntry();
    keys(l, "12");
    runFor(200ms);
    keys(l, "*");
    auto* entry = dynamic_cast<vIVRGetPassword*>(l.activeScript);
    ASSERT_NE(entry, nullptr);
    // Neither the star nor the earlier 12 is carried into the new entry, so typing 12 afresh
    // matches again.
    EXPECT_STREQ(entry->digits, "");
    EXPECT_TRUE(runUntilQuiet(l));
    EXPECT_EQ(heard().back(), "sysTone");
    keys(l, "12");
    EXPECT_NE(dynamic_cast<vIVRRemotePlay*>(l.activeScript), nullptr);
}

TEST_F(remotetest, DestroyingTheLineDuringRemoteAccessEndsTheCallCleanly) {
    for (const std::string& k : {std::string(), std::string("12")}) {
        SCOPED_TRACE(k.empty() ? "password entry" : "playback");
        settingsIni("[MailBox3]\nremoteaccess=on\npassword=12\n");
        line& l = atPasswordEntry();
        keys(l, k);
        runFor(200ms);
        lines.clear(); // the replacement and the answering script, each once
        EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
        EXPECT_EQ(app.useCount, 0);
        // Only the message begun in playback was marked played.
        EXPECT_EQ(mainPosts().size(), k.empty() ? 0u : 1u);
        EXPECT_EQ(messages::listMessages().size(), 4u);
    }
}

TEST_F(remotetest, EightKeysWithoutAMatchAreDiscarded) {
    // The password has nine characters and an entry is dropped at eight keys, so even its own
    // first eight digits end as one wrong entry, which does not yet end the call.
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=123456789\n");
    line& l = atPasswordEntry();
    keys(l, "1234567");
    EXPECT_STREQ(static_cast<vIVRGetPassword*>(l.activeScript)->digits, "1234567");
    keys(l, "8");
    EXPECT_STREQ(static_cast<vIVRGetPassword*>(l.activeScript)->digits, "");
    EXPECT_TRUE(runUntilQuiet(l));
    EXPECT_EQ(heard().back(), "sysInv");
    EXPECT_NE(l.hCall, 0u);
}

TEST_F(remotetest, ThirdWrongEntryHangsUpAndNoEntryIsLogged) {
    // Each row is a different way for an unmatched entry to be given up: filled to eight keys,
    // closed by #, broken off by *, or left idle for 10.5 seconds. All of them must count alike.
    struct row {
        std::string name;
        std::function<void(remotetest&, line&)> wrong;
    } rows[] = {
        {"eight keys", [](remotetest& t, line& l) { t.keys(l, "98989898"); }},
        {"hash", [](remotetest& t, line& l) { t.keys(l, "989#"); }},
        {"star", [](remotetest& t, line& l) { t.keys(l, "98*"); }},
        {"idle restart",
         [](remotetest& t, line& l) {
             t.keys(l, "989");
             t.runFor(10500ms);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        settingsIni("[MailBox3]\nremoteaccess=on\npassword=12\n");
        platform::setLogQuiet(false);
        // Capture starts before the call so that the log covers all of it, and must be fetched in
        // every round because GoogleTest allows one stderr capture at a time.
        testing::internal::CaptureStderr();
        line& l = atPasswordEntry();
        for (int i = 0; i < 2; ++i) {
            r.wrong(*this, l);
            EXPECT_TRUE(runUntilQuiet(l));
            EXPECT_NE(l.hCall, 0u) << "wrong entry " << i + 1;
        }
        // Two wrong entries are already counted, so if this empty one counted too, it would be the
        // third and the call would end here.
        keys(l, "#"); // an empty entry discarded is no guess
        EXPECT_TRUE(runUntilQuiet(l));
        EXPECT_NE(l.hCall, 0u);
        r.wrong(*this, l);
        ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 30s));
        std::string log = testing::internal::GetCapturedStderr();
        platform::setLogQuiet(true);
        EXPECT_EQ(heard().back(), "sysInv") << "the invalid prompt is heard whole";
        EXPECT_EQ(log.find("989"), std::string::npos) << log;
        EXPECT_NE(log.find("wrong entry 3 of 3"), std::string::npos) << log;
        run();
        lines.clear();
    }
}

TEST_F(remotetest, WrongEntriesCountOverTheWholeCall) {
    settingsIni("[MailBox3]\nremoteaccess=on\npassword=12\n");
    line& l = atPasswordEntry();
    // Two wrong entries are counted here, and neither the correct 12 nor the return from playback
    // clears them, so the single 9# below is the third.
    keys(l, "98#98#");
    keys(l, "12"); // correct at last
    runFor(100ms);
    keys(l, "*"); // back to password entry: one more wrong entry ends the call
    EXPECT_TRUE(runUntilQuiet(l));
    keys(l, "9#");
    ASSERT_TRUE(runUntil([&] { return l.hCall == 0; }, 30s));
    // The next call starts afresh.
    run();
    lines.clear();
    line& l2 = atPasswordEntry();
    // Two wrong entries on the new call leave it connected, which they could not do had the
    // earlier three been carried over.
    keys(l2, "98#98#");
    EXPECT_TRUE(runUntilQuiet(l2));
    EXPECT_NE(l2.hCall, 0u);
}

} // namespace
} // namespace calltest

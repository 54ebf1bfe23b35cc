// The configuration key table: defaults, value kinds, cutting, mailbox
// sections, the installation's remote-access code and failed writes.
#include "config/configkeys.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "config/installsettings.h"
#include "config/linelist.h"
#include "platform/base/log.h"
#include "platform/files/files.h"
#include "support/programdirs.h"

namespace {

// GoogleTest builds a new fixture for each test, so dirs starts without a configuration file until
// the test writes one. The tests in the configvalues suite only convert text or build names and
// need no directories.
class configkeys : public ::testing::Test {
protected:
    testsupport::programdirs dirs;
};

TEST_F(configkeys, noFileGivesEveryDefault) {
    struct row {
        const config::configkey& key;
        const char* value;
    };
    const row rows[] = {
        {config::keys::mode, "on"},
        {config::keys::unplayed, "no"},
        {config::keys::soundoutdevice, "0"},
        {config::keys::soundindevice, "0"},
        {config::keys::weekdaysstart, "09:00"},
        {config::keys::weekdaysend, "17:00"},
        {config::keys::saturdaystart, "09:00"},
        {config::keys::saturdayend, "12:00"},
        {config::keys::sundaystart, "00:00"},
        {config::keys::sundayend, "00:00"},
        {config::keys::tollsaver, "on"},
        {config::keys::rings, "0"},
        {config::keys::maxrec, "30"},
        {config::keys::ogm, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.key.key);
        EXPECT_EQ(config::readText(r.key), r.value);
    }
    // Only the presence of a default is checked, so its wording can change without breaking this
    // test.
    EXPECT_FALSE(config::readText(config::keys::sendtoemail).empty());
    EXPECT_TRUE(config::readSwitch(config::keys::tollsaver));
    EXPECT_EQ(config::readNumber(config::keys::maxrec), 30);

    // -1 stands for the section without a number, [MailBox], and 0 to 9 for the numbered ones,
    // which makes eleven sections in all. With no file they must share the same defaults.
    for (int m = -1; m <= 9; ++m) {
        SCOPED_TRACE(m);
        EXPECT_FALSE(config::readMailboxSwitch(m, config::keys::remoteaccess));
        EXPECT_FALSE(config::readMailboxSwitch(m, config::keys::emailsend));
        EXPECT_FALSE(config::readMailboxSwitch(m, config::keys::telforward));
        EXPECT_FALSE(config::readMailboxSwitch(m, config::keys::emaildelete));
        EXPECT_TRUE(config::readMailboxSwitch(m, config::keys::emailattach));
        EXPECT_EQ(config::readMailboxText(m, config::keys::password), "7150");
        EXPECT_EQ(config::readMailboxText(m, config::keys::email), "");
    }
    EXPECT_FALSE(platform::fileExists(dirs.ini())) << "reading never creates the file";
}

TEST_F(configkeys, tableHoldsEveryKeyOnceWithItsBuffer) {
    int settingsKeys = 0, mailboxKeys = 0;
    for (const config::configkey* k : config::allKeys()) {
        SCOPED_TRACE(k->key);
        EXPECT_TRUE(k->bufferSize == 19 || k->bufferSize == 255);
        (k->perMailbox() ? mailboxKeys : settingsKeys)++;
    }
    EXPECT_EQ(settingsKeys, 19);
    EXPECT_EQ(mailboxKeys, 11);
    EXPECT_EQ(config::keys::ogm.bufferSize, 255u);
    EXPECT_EQ(config::keys::email.bufferSize, 255u);
    EXPECT_EQ(config::keys::telforwardnumber.bufferSize, 19u);
}

// The test is for the letters ON anywhere in the value, not for the whole word. "DONE" is
// therefore on, while "yes" and "1" are off, and "o n" fails because the space parts the letters.
TEST(configvalues, switchIsOnWhenUpperCasedValueHoldsOn) {
    struct row {
        const char* value;
        bool on;
    };
    const row rows[] = {{"on", true},      {"On", true},   {"ON", true},   {"oN", true},
                        {"turn on", true}, {"DONE", true}, {"off", false}, {"yes", false},
                        {"", false},       {"o n", false}, {"1", false},   {"O", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(config::isOnText(r.value), r.on);
    }
}

// Leading spaces and one sign are accepted, then digits up to the first other character, so
// "12abc34" gives 12. The sign must touch the digits: "- 5" gives 0, as does text without a
// number. Values beyond the int range stop at its ends, so 99999999999 becomes INT_MAX.
TEST(configvalues, numberIsTheLeadingInteger) {
    struct row {
        const char* value;
        int n;
    };
    const row rows[] = {{"45 seconds", 45},
                        {"30", 30},
                        {"abc", 0},
                        {"", 0},
                        {"-3", -3},
                        {"+7", 7},
                        {"  12", 12},
                        {"12abc34", 12},
                        {"- 5", 0},
                        {"99999999999", INT_MAX},
                        {"-99999999999", INT_MIN},
                        {"2147483647", INT_MAX},
                        {"-2147483648", INT_MIN}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(config::numberOfText(r.value), r.n);
    }
}

TEST_F(configkeys, storedValuesReadByKind) {
    // The section is spelled [MAILBOX3] and the key EmailSend, so these reads also depend on names
    // being matched without regard to case.
    dirs.putIni("[settings]\nmaxrec=45 seconds\ntollsaver=\nrings=four\n"
                "[MAILBOX3]\nEmailSend=On\npassword=1234\n");
    EXPECT_EQ(config::readNumber(config::keys::maxrec), 45);
    EXPECT_FALSE(config::readSwitch(config::keys::tollsaver))
        << "an empty value is off though the default is on";
    EXPECT_EQ(config::readNumber(config::keys::rings), 0);
    EXPECT_TRUE(config::readMailboxSwitch(3, config::keys::emailsend));
    // A mailbox reads its own section only. What is set for mailbox 3 reaches neither mailbox 4
    // nor the section without a number, which fall back to the table's default.
    EXPECT_FALSE(config::readMailboxSwitch(-1, config::keys::emailsend));
    EXPECT_FALSE(config::readMailboxSwitch(4, config::keys::emailsend));
    EXPECT_EQ(config::readMailboxText(3, config::keys::password), "1234");
    EXPECT_EQ(config::readMailboxText(2, config::keys::password), "7150");
}

TEST_F(configkeys, longValuesAreCutToTheirBuffer) {
    // 300 characters exceed both buffer sizes, so the small and the large limit are each put to
    // the test.
    const std::string longText(300, 'g');
    config::writeText(config::keys::ogm, longText);
    config::writeMailboxText(5, config::keys::email, longText);
    config::writeMailboxText(5, config::keys::telforwardnumber, longText);
    config::writeText(config::keys::mode, longText);
    EXPECT_EQ(config::readText(config::keys::ogm), longText.substr(0, 254));
    EXPECT_EQ(config::readMailboxText(5, config::keys::email), longText.substr(0, 254));
    EXPECT_EQ(config::readMailboxText(5, config::keys::telforwardnumber), longText.substr(0, 18));
    EXPECT_EQ(config::readText(config::keys::mode), longText.substr(0, 18));
}

TEST_F(configkeys, writesGoStraightToTheFileAndAreSeenByTheNextRead) {
    EXPECT_TRUE(config::writeSwitch(config::keys::tollsaver, false));
    EXPECT_TRUE(config::writeNumber(config::keys::maxrec, 90));
    EXPECT_TRUE(config::writeMailboxSwitch(-1, config::keys::emailsend, true));
    EXPECT_TRUE(config::writeMailboxSwitch(0, config::keys::remoteaccess, true));
    // If the file was never made, the empty string lets the searches below fail normally, where
    // dereferencing an empty optional would be undefined.
    std::string ini = testsupport::programdirs::get(dirs.ini()).value_or("");
    EXPECT_NE(ini.find("tollsaver=off"), std::string::npos);
    EXPECT_NE(ini.find("maxrec=90"), std::string::npos);
    // Mailbox -1 writes to the section without a number. The closing bracket matters in the
    // search, since without it [MailBox0] would satisfy this check as well.
    EXPECT_NE(ini.find("[MailBox]"), std::string::npos);
    EXPECT_NE(ini.find("[MailBox0]"), std::string::npos);
    EXPECT_FALSE(config::readSwitch(config::keys::tollsaver));
    EXPECT_EQ(config::readNumber(config::keys::maxrec), 90);
    EXPECT_TRUE(config::readMailboxSwitch(-1, config::keys::emailsend));
    EXPECT_TRUE(config::readMailboxSwitch(0, config::keys::remoteaccess));
    EXPECT_FALSE(config::readMailboxSwitch(1, config::keys::remoteaccess));

    // Removing the key brings the default of 30 back. That differs from leaving the key with an
    // empty value, which counts as present and hides the default.
    EXPECT_TRUE(config::removeKey(config::keys::maxrec));
    EXPECT_EQ(config::readNumber(config::keys::maxrec), 30);
}

TEST(configvalues, mailboxSectionNames) {
    EXPECT_EQ(config::mailboxSection(-1), "MailBox");
    EXPECT_EQ(config::mailboxSection(0), "MailBox0");
    EXPECT_EQ(config::mailboxSection(9), "MailBox9");
}

// A mailbox password is looked up in three steps: the mailbox's own value, then the installation's
// code, then the built-in 7150. Mailbox 4 has its own 9999 and keeps it, while the other ten
// follow the installation to 2468.
TEST_F(configkeys, installationSetsTheDefaultRemoteCode) {
    EXPECT_EQ(config::defaultRemoteCode(), "7150");
    ASSERT_TRUE(config::writeDefaultRemoteCode("2468"));
    EXPECT_EQ(config::defaultRemoteCode(), "2468");
    config::writeMailboxText(4, config::keys::password, "9999");
    for (int m = -1; m <= 9; ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(config::readMailboxText(m, config::keys::password), m == 4 ? "9999" : "2468");
    }
    // The existence test comes first so that the optional is dereferenced only when there is a
    // file. The write for mailbox 4 should have made one, and it may hold 9999 but not 2468.
    EXPECT_FALSE(platform::fileExists(dirs.ini()) &&
                 testsupport::programdirs::get(dirs.ini())->find("2468") != std::string::npos)
        << "the installation's code is not copied into the user's file";

    testsupport::programdirs::put(config::installSettingsPath(), "[install]\nremotecode=\n");
    EXPECT_EQ(config::defaultRemoteCode(), "7150") << "an empty code is no code";
    // The code is twenty digits long and is cut to the first 18, the same limit as for a password
    // kept in a 19-character buffer.
    testsupport::programdirs::put(config::installSettingsPath(),
                                  "[install]\nremotecode=12345678901234567890\n");
    EXPECT_EQ(config::defaultRemoteCode(), "123456789012345678");
}

TEST_F(configkeys, unwritableFileKeepsDefaultsAndReportsTheLostWrite) {
    // The quiet setting is not part of the fixture, so it has to be switched back before the test
    // ends. The checks in between are EXPECT and not ASSERT, because a failing ASSERT would return
    // early and leave the log quiet for later tests.
    platform::setLogQuiet(true);
    // The configuration folder's place is taken by a plain file, so neither
    // the folder nor the file can be made (whoever runs the test).
    testsupport::programdirs::put(dirs.configHome() + "/kepora", "not a folder");
    EXPECT_FALSE(config::writeNumber(config::keys::maxrec, 90));
    EXPECT_FALSE(config::writeMailboxSwitch(2, config::keys::emailsend, true));
    // The read after the failed write must give 30 and not 90, which shows that a lost value is
    // not kept in memory as though it had been stored.
    EXPECT_EQ(config::readNumber(config::keys::maxrec), 30);
    EXPECT_FALSE(config::readMailboxSwitch(2, config::keys::emailsend));
    platform::setLogQuiet(false);
}

} // namespace

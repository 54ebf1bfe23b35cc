// Values the reading rules replace, and settings files that cannot be read,
// are logged once: the rules themselves are unchanged.
#include "config/settingsreport.h"

#include "config/configkeys.h"
#include "config/linelist.h"
#include "config/settings.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "support/logcapture.h"
#include "support/programdirs.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::occurrences;
using testsupport::stderrOf;

class settingsreport : public ::testing::Test {
protected:
    settingsreport() { config::forgetReports(); }
    ~settingsreport() override {
        config::forgetReports();
        config::uninstallSettings();
    }
    testsupport::programdirs dirs;
    platform::fakeclock clk{1360078491};
};

TEST_F(settingsreport, ReplacedValuesAreLoggedOnceAndStillReadByTheRules) {
    dirs.putIni("[settings]\nmode=garbage\nrings=1e20\nnumlines=99999999999\nmaxrec=45 seconds\n"
                "tollsaver=yes\nline0=1x\n[MailBox3]\nemailsend=maybe\n");
    std::string log = stderrOf([&] {
        config::installSettings(clk);
        config::reportSettingsAtStart();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(config::readNumber(config::keys::rings), 1);
            EXPECT_EQ(config::readNumber(config::keys::maxrec), 45);
            EXPECT_EQ(config::readNumber(config::keys::numlines), 2147483647);
            EXPECT_FALSE(config::readSwitch(config::keys::tollsaver));
            EXPECT_FALSE(config::readMailboxSwitch(3, config::keys::emailsend));
        }
    });
    EXPECT_EQ(config::settings().mode, config::modeOff);
    struct {
        const char* line;
    } expected[] = {
        {"[settings] mode=garbage is not off, auto or on; read as off"},
        {"[settings] rings=1e20 is not a whole number; read as 1"},
        {"[settings] numlines=99999999999 is not a whole number; read as 2147483647"},
        {"[settings] maxrec=45 seconds is not a whole number; read as 45"},
        {"[settings] tollsaver=yes is neither on nor off; read as off"},
        {"[settings] line0=1x is not a whole number; read as 1"},
        {"[MailBox3] emailsend=maybe is neither on nor off; read as off"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(occurrences(log, e.line), 1u) << e.line << "\n" << log;
    EXPECT_EQ(occurrences(log, "kepora: config:"), std::size(expected)) << "nothing else\n" << log;

    // A value changed to another bad one is news again.
    dirs.putIni("[settings]\nrings=2x\n");
    log = stderrOf([&] { EXPECT_EQ(config::readNumber(config::keys::rings), 2); });
    EXPECT_EQ(occurrences(log, "rings=2x"), 1u) << log;
}

TEST_F(settingsreport, GoodValuesAndDefaultsSayNothing) {
    dirs.putIni("[settings]\nmode=auto\nrings= 4 \nmaxrec=-3\ntollsaver=OFF\n[MailBox]\n"
                "emailsend=on\n");
    std::string log = stderrOf([&] {
        config::installSettings(clk);
        config::reportSettingsAtStart();
    });
    EXPECT_EQ(occurrences(log, "kepora: config:"), 0u) << log;
}

TEST_F(settingsreport, ASettingsFileThatCannotBeReadIsLoggedOnce) {
    std::filesystem::create_directories(dirs.ini()); // a folder where the file belongs
    std::string log = stderrOf([&] {
        config::installSettings(clk);
        config::reportSettingsAtStart();
        EXPECT_EQ(config::readNumber(config::keys::maxrec), 30) << "the defaults apply";
    });
    EXPECT_EQ(occurrences(log, "cannot read " + dirs.ini()), 1u) << log;
}

} // namespace

// settings_class: loading mode and unplayed, mode changes, the answer
// decision against an injected clock, convTodText, and the one instance.
#include "config/settings.h"

#include <string>

#include <gtest/gtest.h>

#include "config/configkeys.h"
#include "config/linelist.h"
#include "platform/clock/clock.h"
#include "support/programdirs.h"

namespace {

using config::settings_class;

// 2013-02-04 is a Monday.
std::int64_t at(int day, int hour, int minute, int second) {
    // Year and month are fixed at February 2013, so a test chooses the weekday through the day of
    // the month alone.
    return platform::wallSecondsOf(2013, 2, day, hour, minute, second);
}
// These are days of that month and not weekday numbers: Monday is the 4th and Sunday the 10th.
constexpr int monday = 4, tuesday = 5, friday = 8, saturday = 9, sunday = 10;

// Mode and unplayed are read once, when a settings_class is built, so tests write the file before
// they create the object. The clock starts on Tuesday at noon, inside the default silent hours,
// yet the toll saver tests still answer there because the default mode is on and the schedule
// matters only in auto.
class settings : public ::testing::Test {
protected:
    // This goes back to the file, so it can disagree with the object's mode when a write was lost.
    std::string storedMode() { return config::readText(config::keys::mode); }

    testsupport::programdirs dirs;
    platform::fakeclock clk{at(tuesday, 12, 0, 0)};
};

TEST_F(settings, constructionReadsModeAndUnplayed) {
    struct row {
        const char* ini;
        config::eMode mode;
        bool unplayed;
    };
    // Mode is found by words inside the value, with on taking precedence over auto, so "auto on"
    // gives on. Anything with neither word is off, and so is an empty value, although a missing
    // key gives on. The unplayed flag is stricter: the whole value must be yes, in either case.
    const row rows[] = {
        {"", config::modeOn, false},
        {"[settings]\nmode=on\n", config::modeOn, false},
        {"[settings]\nmode=off\n", config::modeOff, false},
        {"[settings]\nmode=auto\n", config::modeAuto, false},
        {"[settings]\nmode=Automatic\n", config::modeAuto, false},
        {"[settings]\nmode=auto on\n", config::modeOn, false},
        {"[settings]\nmode=\n", config::modeOff, false},
        {"[settings]\nmode=never\n", config::modeOff, false},
        {"[settings]\nunplayed=yes\n", config::modeOn, true},
        {"[settings]\nunplayed=YES\n", config::modeOn, true},
        {"[settings]\nunplayed=no\n", config::modeOn, false},
        {"[settings]\nunplayed=yes please\n", config::modeOn, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        dirs.putIni(r.ini);
        settings_class s(clk);
        EXPECT_EQ(s.mode, r.mode);
        EXPECT_EQ(s.unplayed, r.unplayed);
    }
}

TEST_F(settings, setModeWritesThenSets) {
    settings_class s(clk);
    struct row {
        int value;
        const char* text;
        config::eMode mode;
    };
    // Only 0 and 1 mean off and auto. Any other number, such as 7 or -1, is stored as on and also
    // changed to on in memory.
    const row rows[] = {{0, "off", config::modeOff}, {1, "auto", config::modeAuto},
                        {2, "on", config::modeOn},   {0, "off", config::modeOff},
                        {7, "on", config::modeOn},   {-1, "on", config::modeOn}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value);
        s.setMode(static_cast<config::eMode>(r.value));
        EXPECT_EQ(s.mode, r.mode);
        EXPECT_EQ(storedMode(), r.text);
        // A second object built from the file must come to the same mode, which shows that the
        // text written is one the loader understands.
        EXPECT_EQ(settings_class(clk).mode, r.mode) << "survives a restart";
    }
}

TEST_F(settings, toggleModeCyclesOffAutoOn) {
    dirs.putIni("[settings]\nmode=off\n");
    settings_class s(clk);
    const char* texts[] = {"auto", "on", "off", "auto"};
    const config::eMode modes[] = {config::modeAuto, config::modeOn, config::modeOff,
                                   config::modeAuto};
    for (int i = 0; i < 4; ++i) {
        s.toggleMode();
        EXPECT_EQ(storedMode(), texts[i]);
        EXPECT_EQ(s.mode, modes[i]);
    }
    // A mode outside the three known ones toggles the way on does, to off, so the cycle recovers
    // from a bad value.
    s.mode = static_cast<config::eMode>(9);
    s.toggleMode();
    EXPECT_EQ(s.mode, config::modeOff);
}

TEST_F(settings, modeOffNeverAnswers) {
    // Everything else here favours answering: no toll saver, zero rings and unplayed messages. The
    // -1 can then only come from the mode.
    dirs.putIni("[settings]\nmode=off\ntollsaver=off\nrings=0\nunplayed=yes\n");
    settings_class s(clk);
    for (int day : {monday, saturday, sunday})
        for (int rings : {0, 1, 3, 10}) {
            // Eight in the evening lies outside the default silent hours on all three days, so the
            // schedule cannot be the reason for the refusal.
            clk.set(at(day, 20, 0, 0));
            EXPECT_EQ(s.isToAnswer(rings), -1);
        }
}

// The automatic mode with the default schedule, with the toll saver on and
// nothing unplayed: outside the silent hours ring 2 says "not yet" and ring 3
// "answer".
TEST_F(settings, automaticModeScheduleAndItsBoundaries) {
    dirs.putIni("[settings]\nmode=auto\n");
    settings_class s(clk);
    struct row {
        int day, hour, minute, second;
        bool silent;
    };
    // Both ends of the silent hours are left out: at 9:00:00 and 17:00:00 calls are still
    // answered, one second inside they are not. Sunday runs from 00:00 to 00:00, which is an empty
    // range, so the whole day is answered.
    const row rows[] = {
        {tuesday, 12, 0, 0, true},    {tuesday, 8, 59, 59, false}, {tuesday, 9, 0, 0, false},
        {tuesday, 9, 0, 1, true},     {tuesday, 16, 59, 59, true}, {tuesday, 17, 0, 0, false},
        {tuesday, 23, 0, 0, false},   {monday, 10, 0, 0, true},    {friday, 16, 0, 0, true},
        {saturday, 12, 30, 0, false}, {saturday, 11, 0, 0, true},  {saturday, 12, 0, 0, false},
        {saturday, 9, 0, 0, false},   {saturday, 13, 0, 0, false}, {sunday, 0, 0, 0, false},
        {sunday, 12, 0, 0, false},    {sunday, 23, 59, 59, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.day << " " << r.hour << ":" << r.minute << ":" << r.second);
        clk.set(at(r.day, r.hour, r.minute, r.second));
        if (r.silent) {
            // -1 means this call is not to be answered, whereas 0 means to wait for more rings.
            // Ring 3 would be answered outside the silent hours, so it shows that more rings do
            // not help.
            EXPECT_EQ(s.isToAnswer(1), -1);
            EXPECT_EQ(s.isToAnswer(3), -1);
        } else {
            EXPECT_EQ(s.isToAnswer(2), 0);
            EXPECT_EQ(s.isToAnswer(3), 1);
        }
    }
}

TEST_F(settings, scheduleIsReadAfreshAndAnEmptyRangeAnswersAllDay) {
    // Sunday's end uses the "2pm" form, which puts noon between 10:00 and 14:00. The weekday range
    // starts after it ends and does not wrap past midnight, so both noon and 20:00 on Tuesday are
    // answered.
    dirs.putIni("[settings]\nmode=auto\nsundaystart=10:00\nsundayend=2pm\n"
                "weekdaysstart=18:00\nweekdaysend=08:00\n");
    settings_class s(clk);
    clk.set(at(sunday, 12, 0, 0));
    EXPECT_EQ(s.isToAnswer(3), -1);
    clk.set(at(tuesday, 12, 0, 0));
    EXPECT_EQ(s.isToAnswer(3), 1) << "start after end: no silent hours";
    clk.set(at(tuesday, 20, 0, 0));
    EXPECT_EQ(s.isToAnswer(3), 1);

    // The same object sees the change without being rebuilt. 25:00 is not rejected but becomes
    // 90000 seconds; 20:00 is 72000, which lies between 64800 for 18:00 and that end, so the call
    // is now silent.
    config::writeText(config::keys::weekdaysend, "25:00");
    EXPECT_EQ(s.isToAnswer(3), -1) << "an end past midnight covers the rest of the day";
}

TEST_F(settings, tollSaverAnswersAtOnceOnlyWithUnplayedMessages) {
    settings_class s(clk);
    struct row {
        bool unplayed;
        int rings;
        int answer;
    };
    // With nothing unplayed the answer comes from the third ring on, so a caller checking for
    // messages can hang up before it. With unplayed messages even ring count 0 is answered.
    const row rows[] = {{false, 0, 0}, {false, 1, 0}, {false, 2, 0}, {false, 3, 1},
                        {false, 4, 1}, {true, 0, 1},  {true, 1, 1},  {true, 5, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.unplayed << " " << r.rings);
        s.unplayed = r.unplayed;
        EXPECT_EQ(s.isToAnswer(r.rings), r.answer);
    }
}

TEST_F(settings, fixedRingCountWhenTheTollSaverIsOff) {
    struct row {
        const char* ini;
        int rings;
        int answer;
    };
    // The count is a minimum, so ring 9 also answers when 4 is set, and unplayed messages make no
    // difference here. "yes" does not contain on, so it switches the toll saver off; if it were
    // on, ring 2 would give 0 and not 1.
    const row rows[] = {
        {"[settings]\ntollsaver=off\nrings=4\n", 0, 0},
        {"[settings]\ntollsaver=off\nrings=4\n", 3, 0},
        {"[settings]\ntollsaver=off\nrings=4\n", 4, 1},
        {"[settings]\ntollsaver=off\nrings=4\n", 9, 1},
        {"[settings]\ntollsaver=off\nunplayed=yes\nrings=4\n", 1, 0},
        {"[settings]\ntollsaver=off\n", 0, 1},
        {"[settings]\ntollsaver=off\nrings=0\n", 1, 1},
        {"[settings]\ntollsaver=yes\nrings=2\n", 2, 1},
        {"[settings]\ntollsaver=\nrings=2\n", 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.ini << r.rings);
        dirs.putIni(r.ini);
        settings_class s(clk);
        EXPECT_EQ(s.isToAnswer(r.rings), r.answer);
    }
}

TEST_F(settings, ringRuleChangesApplyFromTheNextRing) {
    settings_class s(clk);
    // Ring 1 goes from waiting to answering and back. The toll saver wants three rings, the
    // default count of 0 answers at once, and a count of 2 waits again. Both keys are read at each
    // decision and not kept in the object.
    EXPECT_EQ(s.isToAnswer(1), 0);
    config::writeSwitch(config::keys::tollsaver, false);
    EXPECT_EQ(s.isToAnswer(1), 1);
    config::writeNumber(config::keys::rings, 2);
    EXPECT_EQ(s.isToAnswer(1), 0);
}

TEST_F(settings, unplayedFlagSurvivesARestart) {
    {
        // The inner block ends the first object before the second is built, so the flag can only
        // have come through the file.
        settings_class s(clk);
        s.setUnplayed(true);
        EXPECT_EQ(config::readText(config::keys::unplayed), "yes");
    }
    settings_class s(clk);
    EXPECT_TRUE(s.unplayed);
    EXPECT_EQ(s.isToAnswer(0), 1);
    s.setUnplayed(false);
    EXPECT_EQ(config::readText(config::keys::unplayed), "no");
    EXPECT_EQ(settings_class(clk).isToAnswer(2), 0);
}

// Hours, minutes and seconds are parted by a colon or a dot, and an empty first part counts as 0,
// so ":45" is 45 minutes. With pm, 5 becomes 17 and 12 stays, while 12am becomes 0. A fourth part
// takes the place of the seconds: "1:2:3:4" is 3600 + 120 + 4. Other letters are skipped without
// ending the number, so "9h15" reads as 915 hours. Hours have no upper limit check; 99999 wraps to
// 99999 - 131072 = -31073.
TEST(convTodText, readsTimesOfDay) {
    struct row {
        const char* text;
        int seconds;
    };
    const row rows[] = {
        {"09:00", 32400},
        {"17:00", 61200},
        {"5pm", 61200},
        {"12am", 0},
        {"12pm", 43200},
        {"12:30am", 1800},
        {"9.30", 34200},
        {"1:02:03", 3723},
        {":45", 2700},
        {"", 0},
        {"25:00", 90000},
        {"5:30PM", 63000},
        {"5:30 pm", 63000},
        {"11pm", 82800},
        {"0", 0},
        {"7", 25200},
        {"1:2:3:4", 3724},
        {"noon", 0},
        {"9h15", 915 * 3600},
        {"1.2.3", 3723},
        // The counters are 16 bits wide and wrap.
        {"99999", -31073 * 3600},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(settings_class::convTodText(r.text), r.seconds);
    }
    // A null pointer is accepted and gives 0, like an empty text.
    EXPECT_EQ(settings_class::convTodText(nullptr), 0);
}

TEST_F(settings, delLineRemovesTheSlot) {
    dirs.putIni("[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n");
    settings_class s(clk);
    // The object keeps no line list of its own. Removing slot 1 changes the file, so the free
    // functions below see two lines, with device 7 moved down from slot 2.
    s.delLine(1);
    EXPECT_EQ(config::numLines(), 2);
    EXPECT_EQ(config::lineDevice(1), 7);
}

TEST_F(settings, editUsesTheInstalledSheet) {
    settings_class s(clk);
    // Only the address of this variable is used, as a recognisable parent pointer.
    int parent = 0;
    // Without a hook there is no sheet to show, and edit reports false. With one, it hands the
    // parent on unchanged and returns the hook's result.
    EXPECT_FALSE(s.edit(&parent));
    void* seen = nullptr;
    s.editHook = [&](void* p) {
        seen = p;
        return true;
    };
    EXPECT_TRUE(s.edit(&parent));
    EXPECT_EQ(seen, &parent);
}

TEST_F(settings, theOneInstanceIsInstalledExplicitly) {
    // This holds only as long as no other test leaves an instance installed, so a test that calls
    // installSettings must also uninstall it.
    EXPECT_FALSE(config::settingsInstalled());
    dirs.putIni("[settings]\nmode=auto\n");
    config::settings_class& s = config::installSettings(clk);
    EXPECT_TRUE(config::settingsInstalled());
    EXPECT_EQ(&config::settings(), &s);
    EXPECT_EQ(config::settings().mode, config::modeAuto);
    config::uninstallSettings();
    EXPECT_FALSE(config::settingsInstalled());
    // The call is run in a child process, so its end does not stop this test run. The text is
    // matched against what the child writes to stderr.
    EXPECT_DEATH(config::settings(), "before installSettings");
}

TEST_F(settings, unwritableConfigurationStillChangesTheModeForThisRun) {
    testsupport::programdirs::put(dirs.configHome() + "/kepora", "not a folder");
    settings_class s(clk);
    s.setMode(config::modeOff);
    EXPECT_EQ(s.mode, config::modeOff);
    // With the default mode ring 3 would be answered even at noon, so -1 shows that the decision
    // uses the mode in memory and not the file.
    EXPECT_EQ(s.isToAnswer(3), -1);
    EXPECT_EQ(settings_class(clk).mode, config::modeOn) << "the write was lost";
}

} // namespace

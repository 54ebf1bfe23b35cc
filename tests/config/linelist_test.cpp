// The configured line list: defaults from the number of line devices,
// adding, and removing a slot (settings_class::delLine).
#include "config/linelist.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/configkeys.h"
#include "platform/profile/profile.h"
#include "support/programdirs.h"

namespace {

// The device counter is installed outside the fixture and captures it. TearDown clears it, because
// otherwise a later count would call into a fixture that has been destroyed.
class linelist : public ::testing::Test {
protected:
    void SetUp() override { setDevices(1); }
    void TearDown() override { config::setLineDeviceCounter(nullptr); }

    void setDevices(int n) {
        devices = n;
        // The lambda reads devices when it is called, so a test can change the number afterwards
        // without installing the counter again. The asked member counts the calls.
        config::setLineDeviceCounter([this] {
            ++asked;
            return devices;
        });
    }
    // The stored text of a line key, or nullopt when absent.
    static std::optional<std::string> stored(const std::string& key) {
        // The control character is a default that no test stores, so getting it back means the key
        // is absent. An empty stored value can thus be told from a missing one.
        std::string v = platform::getProfileString("settings", key, "\x01", 19, config::configFile);
        if (v == "\x01")
            return std::nullopt;
        return v;
    }
    // This reads through the public functions and so includes defaulted slots, whereas stored()
    // shows only what is in the file.
    static std::vector<int> slots() {
        std::vector<int> out;
        for (int j = 0; j < config::numLines(); ++j)
            out.push_back(config::lineDevice(j));
        return out;
    }

    testsupport::programdirs dirs;
    int devices = 0;
    int asked = 0;
};

TEST_F(linelist, freshInstallationWatchesEveryDevice) {
    setDevices(3);
    EXPECT_EQ(config::numLines(), 3);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 2}));
}

TEST_F(linelist, absentSlotBeyondTheDevicesUsesDeviceZero) {
    dirs.putIni("[settings]\nnumlines=2\nline0=3\n");
    // Slot 0 keeps its stored device 3 although there is just one device, so stored numbers are
    // not checked against the count. Slot 1 has no key and lies past that device, hence 0.
    EXPECT_EQ(slots(), (std::vector<int>{3, 0}));
}

TEST_F(linelist, deviceCountIsAskedEachTimeItIsNeeded) {
    setDevices(2);
    EXPECT_EQ(config::numLines(), 2);
    devices = 4;
    EXPECT_EQ(config::numLines(), 4);
    // At least two calls are required, not exactly two, since one reading of the list may ask more
    // than once.
    EXPECT_GE(asked, 2);

    config::setLineDeviceCounter(nullptr);
    EXPECT_EQ(config::numLines(), 0) << "no telephony service, no devices";
    // A negative count from the counter is treated as no devices.
    config::setLineDeviceCounter([] { return -5; });
    EXPECT_EQ(config::lineDeviceCount(), 0);
}

TEST_F(linelist, addLineAppendsASlot) {
    setDevices(2);
    config::addLine(7);
    EXPECT_EQ(slots(), (std::vector<int>{0, 1, 7}));
    EXPECT_EQ(stored("numlines"), "3");
    EXPECT_EQ(stored("line2"), "7");

    // A count past the int range reads as INT_MAX: no slot can follow it.
    dirs.putIni("[settings]\nnumlines=99999999999\n");
    config::addLine(7);
    EXPECT_EQ(stored("numlines"), "99999999999");
}

TEST_F(linelist, removingSlotMovesTheLaterSlotsDown) {
    struct row {
        const char* ini;
        int devices;
        int slot;
        std::vector<int> after;
    };
    const row rows[] = {
        {"[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n", 1, 0, {6, 7}},
        {"[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n", 1, 1, {5, 7}},
        {"[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n", 1, 2, {5, 6}},
        // Defaults are made explicit as they move: slot 2 (device 2) becomes slot 1.
        {"", 3, 1, {0, 2}},
        // Slot 2 is beyond the one device: its default "0" moves down.
        {"[settings]\nnumlines=3\nline0=4\nline1=8\n", 1, 0, {8, 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.ini);
        SCOPED_TRACE(r.slot);
        dirs.putIni(r.ini);
        setDevices(r.devices);
        config::removeLine(r.slot);
        setDevices(0); // what is left must be stored, not defaulted
        EXPECT_EQ(slots(), r.after);
        EXPECT_EQ(stored("numlines"), std::to_string(r.after.size()));
        // The key just past the new end must be gone. If it stayed, raising numlines later would
        // bring back the old device.
        EXPECT_EQ(stored("line" + std::to_string(r.after.size())), std::nullopt);
    }
}

TEST_F(linelist, removingSlotZeroOfThreeLeavesExactlyTwoKeys) {
    dirs.putIni("[settings]\nnumlines=3\nline0=5\nline1=6\nline2=7\n");
    config::removeLine(0);
    EXPECT_EQ(stored("numlines"), "2");
    EXPECT_EQ(stored("line0"), "6");
    EXPECT_EQ(stored("line1"), "7");
    EXPECT_EQ(stored("line2"), std::nullopt);
}

TEST_F(linelist, removingASlotOutsideTheListChangesNothing) {
    const std::string ini = "[settings]\nnumlines=2\nline0=5\nline1=6\n";
    // The values are one below the list, exactly one past its end and far beyond it. Comparing the
    // whole file text shows that nothing was rewritten, not even with equal values.
    for (int slot : {-1, 2, 99}) {
        SCOPED_TRACE(slot);
        dirs.putIni(ini);
        config::removeLine(slot);
        EXPECT_EQ(testsupport::programdirs::get(dirs.ini()), ini);
    }
}

} // namespace

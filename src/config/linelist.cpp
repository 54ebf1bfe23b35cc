// The configured line list in [settings].
#include "config/linelist.h"

#include <climits>
#include <optional>
#include <utility>

#include "config/configkeys.h"
#include "config/settingsreport.h"
#include "platform/profile/profile.h"

namespace config {

namespace {

// Keeps the list of telephone lines as numlines plus one numbered key per slot, with no copy in
// memory, so each call goes to the profile again. The only state held here is the device-counting
// callback, which supplies the defaults for slots without a key. Adding and removing slots rewrite
// the keys first and the count last.
std::function<int()>& counterSlot() {
    static std::function<int()> counter;
    return counter;
}

std::string lineDefault(int slot, int devices) {
    return slot < devices ? std::to_string(slot) : std::string("0");
}

// The replaced value is only logged; the key in the file stays as it was.
int readSlot(int slot) {
    std::string text = platform::getProfileString(settingsSection, lineKey(slot),
                                                  lineDefault(slot, lineDeviceCount()),
                                                  platform::shortValueSize, configFile);
    int n = numberOfText(text);
    if (!isPlainNumber(text))
        reportReplaced(settingsSection, lineKey(slot), text,
                       "is not a whole number; read as " + std::to_string(n));
    return n;
}

} // namespace

void setLineDeviceCounter(std::function<int()> counter) {
    counterSlot() = std::move(counter);
}

int lineDeviceCount() {
    const auto& counter = counterSlot();
    if (!counter)
        return 0;
    int n = counter();
    return n < 0 ? 0 : n;
}

std::string lineKey(int slot) {
    return "line" + std::to_string(slot);
}

int numLines() {
    return readNumber(keys::numlines);
}

int lineDevice(int slot) {
    return readSlot(slot);
}

void addLine(int device) {
    int n = numLines();
    if (n < 0)
        n = 0;
    if (n == INT_MAX) // a hand-edited count with no slot number left after it
        return;
    // With numlines absent and two devices, adding device 5 writes line2=5 and then numlines=3;
    // slots 0 and 1 still have no keys and go on reading as their defaults.
    platform::writeProfileString(settingsSection, lineKey(n), std::to_string(device), configFile);
    writeNumber(keys::numlines, n + 1);
}

bool lineListStored() {
    // Getting this marker back means the key is missing, which numlines() can't show because it
    // puts the device count in its place.
    const std::string absent = "\x01";
    return platform::getProfileString(settingsSection, keys::numlines.key, absent,
                                      platform::shortValueSize, configFile) != absent;
}

bool storeLines(const std::vector<int>& devices) {
    bool ok = true;
    for (std::size_t j = 0; j < devices.size(); ++j)
        ok = platform::writeProfileString(settingsSection, lineKey(static_cast<int>(j)),
                                          std::to_string(devices[j]), configFile) &&
             ok;
    return writeNumber(keys::numlines, static_cast<int>(devices.size())) && ok;
}

void removeLine(int slot) {
    int n = numLines();
    if (slot < 0 || slot >= n)
        return;
    // Copying upwards reads each slot before it is overwritten. Devices 4, 5, 6 without slot 0
    // become line0=5, line1=6. A slot living on its default is written out as a number, so it
    // keeps its device when it moves.
    for (int j = slot; j < n - 1; ++j)
        platform::writeProfileString(settingsSection, lineKey(j), std::to_string(readSlot(j + 1)),
                                     configFile);
    platform::writeProfileString(settingsSection, lineKey(n - 1), std::nullopt, configFile);
    writeNumber(keys::numlines, n - 1);
}

} // namespace config

// The configured line list: slots 0 .. numlines - 1 in [settings], slot j's
// line device number in the key "line" + j. With no keys at all there is one
// slot per line device of the telephony service, slot j on device j.
//
// The number of line devices comes from the telephony service, which the
// composition root plugs in with setLineDeviceCounter (tests plug in a
// fixed number). It is asked afresh each time a default needs it; until a
// counter is set the count is 0.
//
// Usage:
//     config::setLineDeviceCounter([&] { return telephony.deviceCount(); });
//     for (int j = 0; j < std::min(config::numLines(), 32); ++j)
//         open(config::lineDevice(j));
//
// Loop thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace config {

// Gives the number of line devices of the telephony service. An empty
// function means none. A negative count counts as 0.
void setLineDeviceCounter(std::function<int()> counter);
int lineDeviceCount();

// "line" + slot in decimal.
std::string lineKey(int slot);

// [settings] numlines, by default the number of line devices.
int numLines();
// The device of slot `slot`: [settings] "line" + slot, by default the slot
// number when it is below the number of line devices, otherwise 0.
int lineDevice(int slot);

// Appends a slot using device `device` (writes "line" + n, then numlines).
void addLine(int device);

// Whether [settings] holds numlines (else every line device is a slot).
bool lineListStored();
// Writes these devices as the slots 0 .. size - 1 and numlines. False when a
// write failed.
bool storeLines(const std::vector<int>& devices);

// Removes slot `slot`: the slots after it move down one place in order, the
// last slot's key is deleted and numlines drops by one. Nothing happens when
// `slot` is negative or not below numlines. (settings_class::delLine.)
void removeLine(int slot);

} // namespace config

// The answer mode, the unplayed flag and the answer decision.
#include "config/settings.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/configkeys.h"
#include "config/linelist.h"
#include "config/settingsreport.h"
#include "platform/clock/clock.h"

namespace config {

namespace {

// Decides for each ring whether to answer, from a mode and an unplayed flag held in memory and
// from schedule and ring keys read at that moment. Changes to the mode or the flag are written to
// the profile before the member is set. Schedule texts are turned into seconds since midnight and
// compared with the clock's local time. One instance is held behind an accessor, so
// installSettings() has to run before settings() is called.
std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool has(const std::string& s, const char* word) {
    return s.find(word) != std::string::npos;
}

// The words are searched for anywhere in the text and ON is tried first, so "auto on" gives on.
// Text with none of the three words falls to off and is reported.
eMode modeOfText(const std::string& value) {
    std::string u = upper(value);
    if (has(u, "ON"))
        return modeOn;
    if (has(u, "AUTO"))
        return modeAuto;
    if (!has(u, "OFF"))
        reportReplaced(settingsSection, keys::mode.key, value,
                       "is not off, auto or on; read as off: no call is answered");
    return modeOff;
}

std::unique_ptr<settings_class>& instance() {
    static std::unique_ptr<settings_class> the;
    return the;
}

} // namespace

settings_class::settings_class(const platform::clock& c)
    : mode(modeOfText(readText(keys::mode))), unplayed(upper(readText(keys::unplayed)) == "YES"),
      clk(c) {}

void settings_class::setMode(eMode m) {
    switch (static_cast<int>(m)) {
    case modeOff:
        writeText(keys::mode, "off");
        mode = modeOff;
        return;
    case modeAuto:
        writeText(keys::mode, "auto");
        mode = modeAuto;
        return;
    default:
        writeText(keys::mode, "on");
        mode = modeOn;
        return;
    }
}

void settings_class::toggleMode() {
    // Switching on the int lets a value outside the enum reach the default branch, where it is
    // treated like on and goes to off.
    switch (static_cast<int>(mode)) {
    case modeOff:
        setMode(modeAuto);
        return;
    case modeAuto:
        setMode(modeOn);
        return;
    default:
        setMode(modeOff);
        return;
    }
}

// The order of the tests matters: off and the schedule win over toll saver, and toll saver wins
// over the configured ring count.
int settings_class::isToAnswer(int rings) const {
    if (mode == modeOff)
        return -1;
    if (mode == modeAuto) {
        // The clock is read once, so the weekday that picks the keys and the time compared with
        // them belong to the same moment.
        platform::walltime now = platform::brokenDown(clk.wallSeconds());
        const configkey* startKey = &keys::weekdaysstart;
        const configkey* endKey = &keys::weekdaysend;
        if (now.weekday == 0) {
            startKey = &keys::sundaystart;
            endKey = &keys::sundayend;
        } else if (now.weekday == 6) {
            startKey = &keys::saturdaystart;
            endKey = &keys::saturdayend;
        }
        int start = convTodText(readText(*startKey).c_str());
        int end = convTodText(readText(*endKey).c_str());
        int t = now.hour * 3600 + now.minute * 60 + now.second;
        // Both bounds are exclusive. With 09:00 to 17:00 (32400 and 61200), a ring at 09:00:00 may
        // still be answered and one at 09:00:01 gives -1. Equal start and end block nothing.
        if (start < t && t < end)
            return -1;
    }
    if (readSwitch(keys::tollsaver)) {
        // With a message waiting the first ring event is answered whatever its count; otherwise
        // the third is, so a caller can tell from the ringing that nothing is new.
        if (unplayed)
            return 1;
        return rings >= 3 ? 1 : 0;
    }
    return rings >= readNumber(keys::rings) ? 1 : 0;
}

// Scans once, with state telling which field the next digit belongs to: 0, 2 and 4 start hours,
// minutes and seconds, while 1, 3 and 5 extend them. "5:30pm" sets hours 5 and minutes 30, then p
// raises hours to 17, giving 61200 + 1800 = 63000.
int settings_class::convTodText(const char* text) {
    if (text == nullptr)
        return 0;
    // The counters are 16-bit: long digit runs wrap (defined modulo 2^16
    // since C++20), so a stored time of any length reads the same everywhere.
    std::int16_t hours = 0, minutes = 0, seconds = 0;
    int state = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        // Reading one ahead stays within the text, since at the last character it meets the
        // terminator.
        char next = p[1];
        bool mNext = next == 'm' || next == 'M';
        // The tests on 12 keep "12pm" at noon and turn "12am" into 0; "17pm" stays 17.
        if ((c == 'p' || c == 'P') && mNext && hours < 12)
            hours = static_cast<std::int16_t>(hours + 12);
        if ((c == 'a' || c == 'A') && mNext && hours == 12)
            hours = 0;
        if (c == ':' || c == '.') {
            // A separator before any digit also moves on to minutes, which is why ":45" leaves
            // hours at 0.
            state = state < 2 ? 2 : 4;
            continue;
        }
        // Other characters are skipped without ending the field, so "1 2" reads as 12 hours.
        if (c < '0' || c > '9')
            continue;
        int d = c - '0';
        switch (state) {
        case 0:
            hours = static_cast<std::int16_t>(d);
            minutes = 0;
            state = 1;
            break;
        case 1:
            hours = static_cast<std::int16_t>(hours * 10 + d);
            break;
        case 2:
            minutes = static_cast<std::int16_t>(d);
            state = 3;
            break;
        case 3:
            minutes = static_cast<std::int16_t>(minutes * 10 + d);
            break;
        case 4:
            seconds = static_cast<std::int16_t>(d);
            state = 5;
            break;
        default:
            seconds = static_cast<std::int16_t>(seconds * 10 + d);
            break;
        }
    }
    return hours * 3600 + minutes * 60 + seconds;
}

void settings_class::delLine(int slot) {
    removeLine(slot);
}

void settings_class::setUnplayed(bool on) {
    writeText(keys::unplayed, on ? "yes" : "no");
    unplayed = on;
}

bool settings_class::edit(void* parent) {
    if (!editHook)
        return false;
    return editHook(parent);
}

settings_class& settings() {
    auto& the = instance();
    if (!the) {
        std::fputs("kepora: config: settings() used before installSettings()\n", stderr);
        std::abort();
    }
    return *the;
}

bool settingsInstalled() {
    return instance() != nullptr;
}

settings_class& installSettings(const platform::clock& clk) {
    // The new object is built before the old one is destroyed. References obtained earlier from
    // settings() then dangle, and editHook starts empty and has to be set again.
    instance() = std::make_unique<settings_class>(clk);
    return *instance();
}

void uninstallSettings() {
    instance().reset();
}

} // namespace config

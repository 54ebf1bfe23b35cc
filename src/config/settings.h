// settings_class: the answer mode and the unplayed-messages flag, the two
// pieces of configuration held in memory, and the answer decision taken on
// every ring.
//
// The program has one instance, reached through config::settings(). It is
// never built by static initialisation (that would read the user's file in
// every test program): the composition root, or a test fixture, installs it
// with installSettings() before anything asks for it, and removes it with
// uninstallSettings() at the end.
//
// Usage:
//     config::installSettings(platform::systemClock());
//     switch (config::settings().isToAnswer(rings)) { case 1: answer ... }
//     config::settings().toggleMode();
//
// The schedule, toll-saver and ring keys are read afresh on every
// isToAnswer call; mode and unplayed are read once, at construction, and
// written back on every change. Loop thread only.
#pragma once

#include <functional>
#include <memory>

namespace platform {
class clock;
}

namespace config {

// The answer mode. Any int converts to it; setMode treats values other than
// 0 and 1 as on.
enum eMode : int {
    modeOff = 0,  // never answer
    modeAuto = 1, // answer except in the current day's schedule hours
    modeOn = 2,   // always answer (subject to the ring rule)
};

class settings_class {
public:
    // Loads mode and unplayed from [settings]. `clk` gives the local time for
    // the schedule and must outlive the object.
    explicit settings_class(const platform::clock& clk);

    eMode mode;    // the current answer mode
    bool unplayed; // a message arrived since messages were last listened to

    // Writes [settings] mode ("off", "auto", "on" for any other value), then
    // sets `mode`.
    void setMode(eMode m);
    // off -> auto -> on -> off, written the same way.
    void toggleMode();

    // The decision for one ring event whose ring count is `rings`:
    // 1 answer now, -1 answering is off now (mode off, or strictly inside
    // the day's schedule hours), 0 not yet.
    int isToAnswer(int rings) const;

    // Seconds since midnight of a time-of-day text ("09:00", "5pm", "9.30",
    // "1:02:03", ":45"); no range applies ("25:00" is 90000). Null reads as "".
    static int convTodText(const char* text);

    // Removes slot `slot` from the configured line list (config::removeLine).
    void delLine(int slot);

    // Sets the flag and writes [settings] unplayed "yes" / "no".
    void setUnplayed(bool on);

    // Shows the settings sheet through the hook the user interface installs
    // (its `parent` is the sheet's parent window, e.g. a QWidget*); true when
    // closed with OK. Without a hook: false.
    bool edit(void* parent);
    std::function<bool(void* parent)> editHook;

private:
    const platform::clock& clk;
};

// The one instance. settings() must not be called before installSettings()
// (it aborts with a message).
settings_class& settings();
bool settingsInstalled();
// Constructs the instance from the file, replacing any earlier one.
settings_class& installSettings(const platform::clock& clk);
void uninstallSettings();

} // namespace config

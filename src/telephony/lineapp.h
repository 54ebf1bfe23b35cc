// LineApp: the program's one registration with the telephony service, shared
// by every line and counted by uses, and the services every line and call
// script reaches through it.
//
// The composition root (or a test) owns one LineApp and hands it to each line
// it constructs, so that tests never share a registration. Besides the
// registration it carries what a call needs from outside the line: the event
// loop (the lines' hidden windows and timer 1), the wave devices, the clock
// for message ids, the set of message ids held by calls in progress, the
// remote-access lockout shared by all lines, and the main window's handle
// (`hwndMain`, 0 while no main window exists) that the scripts post their
// notifications to.
//
// Usage:
//     telephony::mainwindowref mainWindow;             // hwndMain set by the window
//     telephony::LineApp app(service, loop, wave, clock, ids, mainWindow);
//     int devices = app.countDevices();
//
// Loop thread only.
#pragma once

#include "platform/telephony/telephony.h"
#include "telephony/remotelockout.h"
#include "telephony/soundcache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace platform {
class clock;
class eventloop;
class wavesystem;
} // namespace platform

namespace messages {
class inprogressids;
class newmessage;
} // namespace messages

namespace telephony {

class line;

// Where the main window's handle lives: 0 while no main window exists.
// Notifications (0x407, 0x408) are posted to it only when it is set.
struct mainwindowref {
    platform::targetid hwndMain = 0;
};

class LineApp {
public:
    // Every reference must outlive the LineApp.
    LineApp(platform::telephonyservice& service, platform::eventloop& loop,
            platform::wavesystem& wave, const platform::clock& clk,
            messages::inprogressids& idsInProgress, mainwindowref& mainWindow);
    // Shuts the registration down if it is still held.
    ~LineApp();
    LineApp(const LineApp&) = delete;
    LineApp& operator=(const LineApp&) = delete;

    // Registers with the service when no use is outstanding, then counts one
    // use. False (the count unchanged) when the registration fails.
    bool OpenApp();
    // Releases one use; the last one shuts the registration down.
    void CloseApp();
    // The number of line devices now: OpenApp, numDevs, CloseApp (0 when the
    // registration fails). For config::setLineDeviceCounter.
    int countDevices();
    // The name of line device `device` into `out` (32 bytes), or one of the
    // texts "tapi init error", "not available", "tapi error". Takes and
    // releases a use of its own.
    void getName(char* out, int device);
    // Shows the configuration dialog of line device `device`, owned by `parent`.
    void setupConfig(unsigned long device, platform::targetid parent);

    std::int32_t useCount = 0;            // outstanding OpenApp uses
    platform::lineapphandle hLineApp = 0; // the registration; 0 when none
    std::uint32_t numDevs = 0;            // devices at registration, and those added since

    platform::telephonyservice& service;
    platform::eventloop& loop;
    platform::wavesystem& wave;
    const platform::clock& clk;
    messages::inprogressids& idsInProgress;
    mainwindowref& mainWindow;
    // The line form of the greetings and prompts the lines play.
    soundcache sounds;
    // The lasting remote-access lockout, shared by every line.
    remotelockout lockout{loop, clk};

    // Told after a line's audio handles changed (recording or playback
    // opened or closed, or its call ended): a listener follows the call with
    // it (screen.h). Null: nobody listens.
    std::function<void(line&)> onAudioChange;
    void audioChanged(line& l) {
        if (onAudioChange)
            onAudioChange(l);
    }

    // Posts `msg` to the main window when its handle is set.
    void postMain(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // A finished message whose record could not be written (a full or
    // read-only disk): kept, with its id held, and written by
    // writeUnwritten() at the next filing and every unwrittenRetryMs, then
    // announced (0x407) as any new message.
    void keepUnwritten(std::unique_ptr<messages::newmessage> msg);
    // Writes the kept records that can be written now, in their order.
    void writeUnwritten();
    std::size_t unwrittenCount() const { return unwritten.size(); }
    static constexpr unsigned unwrittenRetryMs = 10000;

    // Lines alive now. The telephony callback checks an event's instance
    // against it before it reads the line's marker, so an event can never
    // reach a line that has been destroyed. Maintained by line itself.
    void addLine(line* l) { lines.insert(l); }
    void removeLine(line* l) { lines.erase(l); }
    bool isLine(const line* l) const { return lines.count(const_cast<line*>(l)) != 0; }

private:
    std::set<line*> lines;
    std::vector<std::unique_ptr<messages::newmessage>> unwritten;
    platform::targetid retryTarget = 0; // its timer 1 retries the unwritten records
};

} // namespace telephony

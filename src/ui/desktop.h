// The desktop as the program sees it: the windows live in a module of their
// own (orukepora-desktop.so, beside the program), loaded only when the
// program shows them, so that a headless attendant never maps Qt Gui or
// Widgets.
//
// Usage (composition root):
//     std::string why;
//     std::unique_ptr<ui::desktop> desk = ui::loadDesktop(argc, argv, why);
//     if (!desk) ... log why, run headless ...
//     // desk made the QApplication: create the attendant, then
//     desk->show(core, loop, programDirectory, &waves, [&] { ... end ... });
//     ... requests of later copies go to desk->request(line) ...
//     desk->close();            // before the core goes
//
// The module's one entry point, kepora_desktop_open, makes the QApplication
// and returns the desktop; the module's code uses the program's own core
// (the program exports its symbols). GUI thread, which is the loop thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace attendant {
class attendant;
}
namespace platform {
class eventloop;
class wavesystem;
} // namespace platform

namespace ui {

class desktop {
public:
    virtual ~desktop() = default;

    // Sets the frame and main window up for `core` (which, with `loop` and
    // `waves`, must outlive close()), adds the tray icon and shows the
    // frame; see ui::application. `onEnded` is called once the frame has
    // closed.
    virtual void show(attendant::attendant& core, platform::eventloop& loop,
                      const std::string& programDirectory, platform::wavesystem* waves,
                      std::function<void()> onEnded) = 0;
    // False while no window is shown; see ui::application::request.
    virtual bool request(const std::string& line) = 0;
    // A text for the status area (an empty text removes the topic).
    virtual void notice(const std::string& topic, const std::string& text) = 0;
    // Takes the windows down; the QApplication stays until the desktop goes.
    virtual void close() = 0;
};

// The module's entry point: the QApplication made from argc/argv.
using desktopentry = desktop* (*)(int* argc, char** argv);
inline constexpr const char* desktopEntryName = "kepora_desktop_open";
inline constexpr const char* desktopModuleName = "orukepora-desktop.so";

// Loads the module from the program's own directory and opens the desktop;
// on failure null, and `why` says what failed (one line).
std::unique_ptr<desktop> loadDesktop(int& argc, char** argv, std::string& why);

} // namespace ui

// The desktop attendant's application object: it creates the frame with the
// main window as its client, the tray icon, the help window, and connects
// them to the attendant core, which stays the owner of the lines, the
// notifications, mail and forwarding (the window is its view).
//
// Desktop notifications: one per new message (Play, Show), one for a line
// that cannot take calls, one for the remote-access lockout, and one for
// each call whose message is being recorded (Listen, Pick up: what the
// window's row does, its failures shown in the status area; the window
// comes to the front without the focus), which the call's message replaces
// when it is filed.
//
// Usage (composition root, after the QApplication of makeQApplication):
//     ui::application gui(core, loop, programDirectory);
//     gui.onEnded = [&] { core.shutdown(); loop.quit(0); };
//     gui.InitMainWindow();     // view and frame given to the core, shown
//     core.setup();
//     ... requests of later copies go to gui.request(line) ...
//
// GUI thread, which is the loop thread.
#pragma once

#include "messages/msgid.h"
#include "platform/eventloop/eventloop.h"
#include "ui/prompter.h"

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

namespace attendant {
class attendant;
}
namespace platform {
class wavesystem;
}

namespace platform {
class mailworker;
}

namespace ui {

class callnotices;
class frame;
class helpwindow;
class main_dlg;
class notifier;

// The QApplication of the desktop: it does not end when its last window
// closes (a message box closing while the frame is hidden), carries the
// program's name and icon, and shows programming errors in the Qt box.
std::unique_ptr<QApplication> makeQApplication(int& argc, char** argv);

// The program's plain-widget top-level windows (the frame, the start-up
// picture) reach the accessibility bus as frames; makeQApplication calls it.
void installAccessibleRoles();

class application {
public:
    // `core`, `loop` (and `waves`, the devices messages play on, when given)
    // must outlive it. `programDirectory` holds the manual and the program
    // the start-at-log-on entry starts.
    application(attendant::attendant& core, platform::eventloop& loop,
                const std::string& programDirectory, platform::wavesystem* waves = nullptr);
    ~application();

    // Creates nothing more: sets the frame and main window up, gives them to
    // the core, adds the tray icon and shows the frame.
    void InitMainWindow();

    // A request line from a later copy of the program:
    //   "wake"            restore the window and bring it to the front
    //   "queryendsession" the session ends (an installer is about to run)
    //   "uninstall"       an uninstaller is about to run
    //   "close"           close as the window's close button does
    void request(const std::string& line);

    // A text for the status area (an empty text removes the topic).
    void notice(const std::string& topic, const std::string& text);

    frame& mainWindow() { return *frameWindow; }
    notifier& notices() { return *notes; }
    main_dlg& client();
    helpwindow& help();

    // Called once the frame has closed: the program ends.
    std::function<void()> onEnded;

private:
    attendant::attendant& core;
    platform::eventloop& loop;
    std::string programDirectory;
    platform::wavesystem* waves;
    qtprompter boxes;
    std::unique_ptr<frame> frameWindow;
    std::unique_ptr<helpwindow> helpWindow;
    // Sends the mail server dialog's test mails.
    std::unique_ptr<platform::mailworker> mailWorker;
    // The desktop notifications (new messages, lines, the lockout).
    std::unique_ptr<notifier> notes;
    // The notices of calls being recorded (on `notes`).
    std::unique_ptr<callnotices> callNotes;
    messages::msgid notifiedMessage = 0; // the message the notification shows
};

} // namespace ui

// frame: the top-level window, "Kepora Telephone Answering", sized to its
// client, the main window, with no maximise box; and the tray icon (id 17),
// shown for the frame's whole life (it docks whenever a tray host runs).
//
// The tray icon shows the answer mode, an overlay for unplayed messages, one
// for a line that cannot take calls and one for a call in progress; its tip
// says the mode, the messages, the calls and each line's state
// (ui/traystate.h). Its context menu: Show, Answer
// Off / Automatic / On, Play newest message, Quit (as Close).
//
// Closing is the frame's decision (CanClose): with answering off (or when
// an uninstaller asked) it closes; an ordinary close while answering asks
// "Confirm Close" (Yes: keep running hidden, reachable from the tray icon
// and by starting the program again, or minimised when no tray host runs,
// so that the window can always be found; No: close; Cancel: nothing); a close
// while the log-on session ends closes and leaves a start-at-log-on entry
// (the XDG autostart entry) so that answering resumes at the next log-on.
// Every close decision first removes an entry naming this program.
//
// Messages its target handles (the numbers the core and the frame use):
//   0x405 info_open     lParam a mouse code; only 0x201 (left button) acts;
//                       wParam 1: shown without taking the keyboard focus
//   0x406 info_close    hide
//   0x407 uninstall     an uninstaller asks the attendant to end
//   0x011 EvQueryEndSession   the session ends (or an installer asks)
//
// GUI thread, which is the loop thread.
#pragma once

#include "platform/eventloop/eventloop.h"

#include "ui/traystate.h"

#include <QSystemTrayIcon>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;

namespace ui {

class main_dlg;
class prompter;

inline constexpr const char* frameTitle = "Kepora Telephone Answering";
inline constexpr int trayIconId = 17;

inline constexpr unsigned msgShow = 0x405;
inline constexpr unsigned msgHide = 0x406;
inline constexpr unsigned msgUninstall = 0x407;
inline constexpr unsigned msgQueryEndSession = 0x0011;
inline constexpr std::intptr_t mouseLeftDown = 0x201;
inline constexpr std::intptr_t mouseLeftDouble = 0x203;
inline constexpr std::intptr_t mouseRightDown = 0x204;
inline constexpr std::intptr_t mouseMiddleDown = 0x207;

// The mouse code a tray activation stands for.
std::intptr_t mouseCodeOf(QSystemTrayIcon::ActivationReason reason);

class frame : public QWidget {
public:
    // `programPath` is what the start-at-log-on entry starts. `loop`,
    // `boxes` must outlive the frame.
    frame(platform::eventloop& loop, prompter& boxes, std::string programPath);
    ~frame() override;

    // Adds the tray icon. CleanupWindow removes it.
    void SetupWindow();
    void CleanupWindow();

    // The handlers (see above).
    void info_open(std::intptr_t mouseCode);
    // Shows the window in front without taking the keyboard focus from the
    // application the owner is typing in (where the window manager allows).
    void showQuietly();
    // The tray icon and tip follow the state now.
    void updateTray();
    // The state the tray shows.
    traystate trayState() const;
    // The calls being recorded or taken now, for the tray's tip and icon.
    void setCalls(std::vector<attendant::callinprogress> now);
    // The texts of the Confirm Close question, with and without a tray host.
    static QString confirmCloseText(bool withTray);
    void info_close();
    void uninstall();
    bool EvQueryEndSession();
    // The close decision; true lets the frame close.
    bool CanClose();
    // Asks the frame to close, later, from Qt's own queue (never inside a
    // loop handler: the question box runs a modal loop).
    void requestClose();

    main_dlg& client() { return *dlg; }
    QSystemTrayIcon& tray() { return *trayIcon; }
    QMenu& trayMenu() { return *menu; }
    const traylook& trayShown() const { return shownLook; }
    platform::targetid hwnd() const { return target; }

    bool ending = false;       // the session is ending (never cleared)
    bool uninstalling = false; // an uninstaller asked the attendant to end

    // Whether a tray host runs now (tests replace it).
    std::function<bool()> trayHost = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // Called once the frame has closed (the close was allowed): the program
    // ends the lines and its loop.
    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void alwaysTip();

    platform::eventloop& loop;
    prompter& boxes;
    std::string programPath;
    platform::targetid target = 0;
    main_dlg* dlg = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* menu = nullptr;
    QAction* modeActions[3] = {};
    traylook shownLook;
    std::vector<attendant::callinprogress> calls;
    bool closed = false;
};

} // namespace ui

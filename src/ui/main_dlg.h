// main_dlg: the main window, the client of the frame. It shows the answer
// mode and lets the owner change it, holds the greeting and message lists,
// opens the help, the greeting control and the settings, rotates short texts
// in its status area and shows the start-up picture for ten seconds.
//
// The work behind the window (the lines, the new and deleted messages, mail
// and forwarding) is the attendant core's; this window is its view (the
// attendantview calls) and shows what the core reports in its status area
// (setNotice).
//
// Layout: dialog resource 1, 176 x 181 dialog units of the 8-point dialog
// font, each control with its id as object name. It is a dialog embedded in
// the frame, never a window of its own: Enter does nothing (CmOk), Escape
// and the Close button ask the frame to close (CmCancel), which decides.
//
// Timers on the event loop (so tests drive them in virtual time):
//   3  status text: first after 750 ms, then every 6500 ms
//   9  the start-up picture goes, once, after 10000 ms
//
// GUI thread, which is the loop thread.
#pragma once

#include "attendant/attendant.h"
#include "platform/eventloop/eventloop.h"

#include <QDialog>

#include <array>
#include <functional>
#include <map>
#include <string>

class QComboBox;
class QLabel;
class QListWidget;

namespace ui {

class TMyGlyph;
class logo_win;
class prompter;

// Control ids of dialog resource 1.
namespace ctl {
inline constexpr int ogmList = 201;
inline constexpr int ogmControl = 108;
inline constexpr int answerMode = 119;
inline constexpr int icmList = 211;
inline constexpr int play = 109;
inline constexpr int erase = 122;
inline constexpr int help = 9;
inline constexpr int settings = 107;
inline constexpr int close = 2;
inline constexpr int status = 143;
} // namespace ctl

inline constexpr unsigned statusTimerId = 3;
inline constexpr unsigned statusFirstMs = 750;
inline constexpr unsigned statusPeriodMs = 6500;
inline constexpr unsigned logoTimerId = 9;
inline constexpr unsigned logoMs = 10000;

// The status texts shown in turn: a name, a line of description, an address.
inline constexpr int billBoardSize = 7;
extern const std::array<const char*, billBoardSize> BillBoard;

// Caption and image of the answer-mode button for mode 0, 1, 2.
struct modedisplay {
    const char* caption;
    int image;
};
modedisplay modeDisplay(int mode);

class main_dlg : public QDialog, public attendant::attendantview {
public:
    // `loop` runs the timers; `boxes` shows the message boxes. Both must
    // outlive the window.
    main_dlg(platform::eventloop& loop, prompter& boxes, QWidget* parent);
    ~main_dlg() override;

    // Set-up after construction: the start-up picture (timer 9), the tool
    // tips, the answer mode, timer 3. The core's set-up (lists, lines,
    // hwndMain) follows it.
    void SetupWindow();
    // Stops the timers and destroys the start-up picture.
    void CleanupWindow();

    // Commands.
    void CmOk();     // Enter: nothing
    void CmCancel(); // Close, Escape: the frame decides
    void help();
    void editsettings();
    void controlOGM(int action = 0);
    void toggleOGM();
    void offOGM();
    void autoOGM();
    void onOGM();
    void EvTimer(unsigned id);

    // Shows the current mode on button 119.
    void showMode();

    // A text of the core for the status area, under `topic` (one per topic;
    // an empty text removes it). A new or changed text is shown at once
    // (true), then in turn with the BillBoard texts.
    bool setNotice(const std::string& topic, const std::string& text);

    // attendantview
    void addICM(messages::msgid id, std::string_view text) override;
    void resetICM() override;

    // Hooks set by the application.
    std::function<void()> closeFrame;               // ask the frame to close
    std::function<void(int context)> showHelp;      // 0: contents
    std::function<void(int action)> greetingDialog; // the greeting control dialog
    // The core's own status line (empty while all is well), asked at every
    // status tick and shown as the notice "core".
    std::function<std::string()> coreStatus;

    // The controls, by their role.
    QComboBox* ogmList = nullptr;
    TMyGlyph* ogmButton = nullptr;
    TMyGlyph* modeButton = nullptr;
    QListWidget* icmList = nullptr;
    TMyGlyph* playButton = nullptr;
    TMyGlyph* deleteButton = nullptr;
    TMyGlyph* helpButton = nullptr;
    TMyGlyph* settingsButton = nullptr;
    TMyGlyph* closeButton = nullptr;
    QLabel* statusText = nullptr;

    logo_win* logo = nullptr; // the start-up picture while it exists
    int statusIndex = -1;     // BillBoard entry shown last (-1: none yet)

    platform::targetid hwnd() const { return target; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void accept() override;
    void reject() override;

private:
    void build();
    void showStatus();
    void showText(const QString& text);
    void destroyLogo();

    platform::eventloop& loop;
    prompter& boxes;
    platform::targetid target = 0;
    std::map<std::string, std::string> notices;
    std::size_t noticeIndex = 0;
    bool noticeTurn = false; // the next status tick shows a notice
};

} // namespace ui

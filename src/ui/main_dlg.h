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
// The lists: the greetings (TOGMList; the user's choice is [settings] "ogm")
// and the messages of the store in the store's listing (TICMList), with
// their popups. Play, Stop, Delete, Save As and Send Email work on the
// selected messages; the player plays on the sound card ([settings]
// "soundoutdevice"); the hand-sent mails go on a mail worker of the window's
// own, so a slow server never holds the window, and each outcome is shown.
//
// Timers on the event loop (so tests drive them in virtual time):
//   3  status text: first after 750 ms, then every 6500 ms
//   9  the start-up picture goes, once, after 10000 ms
//   21 the outcome of the last hand-sent mails leaves the status area
//   4  the lines' state, every 1000 ms: a line that cannot take calls is a
//      notice of its own ("line") while it lasts
//
// GUI thread, which is the loop thread.
#pragma once

#include "attendant/attendant.h"
#include "platform/eventloop/eventloop.h"
#include "platform/mail/mailworker.h"
#include "ui/icmlist.h"
#include "ui/ogmlist.h"

#include <QDialog>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QLabel;
class sndplayer;

namespace platform {
class wavesystem;
}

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
inline constexpr unsigned mailNoticeTimerId = 21;
inline constexpr unsigned mailNoticeMs = 60000;
inline constexpr unsigned lineTimerId = 4;
inline constexpr unsigned lineTimerMs = 1000;

// The status texts shown in turn: a name, a line of description, an address.
inline constexpr int billBoardSize = 7;
extern const std::array<const char*, billBoardSize> BillBoard;

// Caption and image of the answer-mode button for mode 0, 1, 2.
// The name Save As proposes for message `id` of record text `text`:
// "yyyy-MM-dd HH.mm.ss <caller>.wav" (no caller known: the date and time).
QString savePresetName(messages::msgid id, const QString& text);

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
    // The wave devices the message player plays on (none: Play only clears
    // the unplayed flag). Must outlive the window.
    void setWaves(platform::wavesystem& waves);

    // Commands.
    void CmOk();     // Enter: nothing
    void CmCancel(); // Close, Escape: the frame decides
    void help();
    void editsettings();
    // The greeting control dialog with a start-up action (400: none,
    // 404-409), then the greeting list is rebuilt.
    void controlOGM(int action = 400);
    void toggleOGM();
    void offOGM();
    void autoOGM();
    void onOGM();
    void EvTimer(unsigned id);
    // A command of a button or popup (the ids of resource 1 and the popups).
    void command(int id);

    // The greeting list rebuilt from the greeting files: [settings] "ogm"
    // selected, or else the first greeting, which is then stored.
    void resetOGM();
    // The user chose a greeting: stored as [settings] "ogm".
    void changeOGM();
    // Plays the first selected message; the unplayed flag is cleared and
    // the message marked played.
    void playICM();
    void stop();
    // Deletes every selected message, without a question.
    void deleteICM();
    // A save dialog, then a copy, for each selected message.
    void saveICM();
    // Asks for an address and mails every selected message with its
    // recording.
    void emailICM();

    // Shows the current mode on button 119.
    void showMode();
    // Plays message `id` (selected in the list first), or the newest one.
    void playMessage(messages::msgid id);
    void playNewest();
    // Asks the lines' state afresh (timer 4 does it every second).
    void pollLines();

    // A text of the core for the status area, under `topic` (one per topic;
    // an empty text removes it). A new or changed text is shown at once
    // (true), then in turn with the BillBoard texts. A text removed while it
    // is shown gives way to the next text at once (also true).
    bool setNotice(const std::string& topic, const std::string& text);

    // attendantview. addICM lists a new message (once); resetICM rebuilds
    // the list from the store's listing.
    void addICM(messages::msgid id, std::string_view text) override;
    void resetICM() override;
    // Lists one store entry (Play and Delete enabled).
    void addICM(const messages::icmentry& entry, const std::string& text);
    void newMessage(messages::msgid id, std::string_view text) override;
    void remoteAccessStatus(std::string_view text) override;

    // Hooks set by the application.
    std::function<void()> closeFrame;               // ask the frame to close
    std::function<void(int context)> showHelp;      // 0: contents
    std::function<void(int action)> greetingDialog; // the greeting control dialog
    // The core's own status line (empty while all is well), asked at every
    // status tick and shown as the notice "core".
    std::function<std::string()> coreStatus;
    std::function<bool()> mailAvailable; // mail can be sent (keporamapi)
    // Moves a deleted message's file to the desktop's trash; false when it
    // cannot (the file is then deleted).
    std::function<bool(const std::string& path)> trashFile; // QFile::moveToTrash
    // Where Save As proposes to put a message: the Music folder and a name
    // of its date, time and caller.
    QString savePreset(const messages::icmentry& e, const QString& text) const;
    // Each configured line's state ("Line 0 (...): ..."), and those of the
    // lines that cannot take calls (attendant::lineTroubles).
    std::function<std::vector<std::string>()> lineStates;
    std::function<std::vector<std::string>()> lineTroubles;
    // What the tray shows changed (mode, messages, lines).
    std::function<void()> stateChanged;
    // A new message stays; a line got into trouble (its text; empty: every
    // line works again); the remote-access lockout changed (its status
    // line, empty: over).
    std::function<void(messages::msgid id, const std::string& text)> messageArrived;
    std::function<void(const std::string& text)> lineTroubleRaised;
    std::function<void(const std::string& text)> lockoutChanged;
    // Messages were played or deleted here (the phones' lamps follow).
    std::function<void()> messagesChanged;

    // The controls, by their role.
    TOGMList* ogmList = nullptr;
    TMyGlyph* ogmButton = nullptr;
    TMyGlyph* modeButton = nullptr;
    TICMList* icmList = nullptr;
    TMyGlyph* playButton = nullptr;
    TMyGlyph* deleteButton = nullptr;
    TMyGlyph* helpButton = nullptr;
    TMyGlyph* settingsButton = nullptr;
    TMyGlyph* closeButton = nullptr;
    QLabel* statusText = nullptr;

    logo_win* logo = nullptr;              // the start-up picture while it exists
    int statusIndex = -1;                  // BillBoard entry shown last (-1: none yet)
    std::unique_ptr<sndplayer> player;     // null until setWaves
    int newCount = 0;                      // messages filed since they were last listened to
    std::vector<std::string> lineTexts;    // each line's state, as last polled
    std::vector<std::string> troubleTexts; // the lines in trouble, as last polled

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
    void updateButtons();
    void mailNotice(const std::string& text);
    void changed();

    platform::eventloop& loop;
    prompter& boxes;
    platform::targetid target = 0;
    std::map<std::string, std::string> notices;
    std::size_t noticeIndex = 0;
    bool noticeTurn = false;                      // the next status tick shows a notice
    std::unique_ptr<platform::mailworker> mailer; // made with the first hand-sent mail
    // Shared with the mail outcomes, which may arrive after the window is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace ui

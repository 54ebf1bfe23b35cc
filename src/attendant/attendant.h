// attendant: the main window's duties that need no window.
//
// It owns the 32 lines and their answering scripts, is the receiver of the
// program's notifications (its target is what the scripts know as
// `hwndMain`), files new messages (list, call log, unplayed flag, mail,
// forwarding flags) and places the forwarding calls one at a time on line 0,
// retrying every 10 seconds (timer 12) while line 0 is busy or closed. The
// desktop's main window will own one and show what it reports through
// `attendantview`; the headless program runs one on its own.
//
// It is also the owner's side of the remote-access lockout: at start it logs
// a lockout left from the last run and the mailboxes whose code is still the
// installation's default; at each lockout step it mails the general
// mailbox's address (when that mailbox's mail is on) and updates the view.
//
// Messages its target handles:
//   0x406 wmResetLines   wParam 0, lParam 0: the line settings changed
//   0x407 wmNewMessage   wParam 0 (general) or mailbox + 1 (1-10), lParam id
//   0x408 wmDelMessage   messages were deleted elsewhere
//   timer 12             the forwarding retry
// It posts 0x405 (wParam 1, lParam 0x201) to the frame, when one is set,
// to bring the window to the front for a new message that stays (wParam 1:
// without taking the keyboard focus).
//
// Usage (composition root):
//     attendant::attendant a(lineApp);        // lineApp.mainWindow is its hwndMain
//     a.setMail(&mailer);                     // optional
//     a.setup();                              // greeting, lines, then hwndMain
//     ... run the loop ...
//     a.shutdown();                           // calls end, their messages filed
//     (let the loop deliver what is queued, then destroy it)
//
// Loop thread only.
#pragma once

#include "messages/msgid.h"
#include "platform/eventloop/eventloop.h"
#include "telephony/screen.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class telephonyservice;
}

namespace telephony {
class LineApp;
class line;
struct lockoutnotice;
} // namespace telephony

namespace attendant {

class mailnotifier;

// Notifications of the main window (to its target).
inline constexpr unsigned wmResetLinesMsg = 0x406;
inline constexpr unsigned wmNewMessageMsg = 0x407;
inline constexpr unsigned wmDelMessageMsg = 0x408;
// To itself: the store's start work, once the lines are open.
inline constexpr unsigned wmStoreStartMsg = 0x480;
// To the frame: show the window; lParam the mouse code of a left click.
inline constexpr unsigned wmShowFrameMsg = 0x405;
inline constexpr std::intptr_t leftButtonDown = 0x201;

// The forwarding retry timer.
inline constexpr unsigned forwardTimerId = 12;
inline constexpr unsigned forwardTimerMs = 10000;

inline constexpr int maxLines = 32;
// Forward pending entries: 0 general messages, k (1-10) mailbox k - 1.
inline constexpr int forwardEntries = 11;

// What a window shows of the attendant's work. Every method does nothing by
// default (the headless program shows nothing).
class attendantview {
public:
    virtual ~attendantview() = default;
    // A message was added to the store: its id and info text.
    virtual void addICM(messages::msgid id, std::string_view text) {
        (void)id;
        (void)text;
    }
    // The message list must be rebuilt from the store.
    virtual void resetICM() {}
    // The remote-access lockout changed: the status line to show (empty: no
    // lockout). It changes without a call when a delay runs out; the window
    // may ask attendant::remoteAccessStatus() at any time.
    virtual void remoteAccessStatus(std::string_view text) { (void)text; }
    // A new message was filed and stays (not one mailed and deleted): its id
    // and info text. After addICM for the same message.
    virtual void newMessage(messages::msgid id, std::string_view text) {
        (void)id;
        (void)text;
    }
};

// How one line device stands, for its owner: its name and why it cannot
// take calls ("" while it can).
struct linereport {
    std::string label;
    std::string trouble;
};

// The number of line devices of `service` now, asked afresh (a short
// registration of its own). For config::setLineDeviceCounter.
std::function<int()> deviceCounter(platform::telephonyservice& service);

// The greeting names in the program directory ("ogm" + name + ".wav"),
// sorted by name.
std::vector<std::string> greetingNames();

// The greeting to choose when none is chosen yet: the shipped default of the
// user's locale (`locale` as in LANG: "en_US.UTF-8" -> "Default USA",
// "en_AU"/"en_NZ" -> "Default Australian", "de..." -> "Default German") when
// it is among `names`, else the first of `names` (empty with none).
std::string defaultGreeting(const std::vector<std::string>& names, std::string_view locale);
// The user's locale for messages: LC_ALL, else LC_MESSAGES, else LANG.
std::string userLocale();

class attendant {
public:
    // Creates the target and the 32 lines (closed, without scripts). `app`
    // must outlive the attendant; its mainWindow is published by setup().
    explicit attendant(telephony::LineApp& app);
    // Clears hwndMain first, stops timer 12, then destroys the lines (each
    // ends its call and closes its device).
    ~attendant();
    attendant(const attendant&) = delete;
    attendant& operator=(const attendant&) = delete;

    // Optional parts, set before setup(); not owned, must outlive the
    // attendant (or be removed first with null).
    void setView(attendantview* v) { view = v; }
    void setMail(mailnotifier* m) { mail = m; }
    // The frame's target (0: none) for the 0x405 request to show the window.
    void setFrame(platform::targetid f) { frame = f; }
    // Tells how a line device stands (see lineTroubles); none: every open
    // line counts as working.
    void setLineReport(std::function<linereport(int device)> f) { lineReport = std::move(f); }

    // The start: resetOGM, resetLines, then hwndMain is published; the
    // store's start work (startStore) is the loop's first message.
    void setup();
    // The end: no forwarding call is placed any more and every line ends its
    // call and closes its device, so that each script files its message
    // (the 0x407 notifications are still delivered while the loop runs).
    void shutdown();

    // Makes [settings] ogm name an existing greeting: kept when it names one
    // exactly, else the first greeting (stored); "" when there is none.
    std::string resetOGM();
    // The message list rebuilt from the store (told to the view), and the
    // phones' message-waiting lamps told.
    void resetICM();
    // The store's start work: recovery of torn recordings, private modes,
    // then the message list; in slices of a few milliseconds, each posted
    // after what waits on the loop (a call's events), since it visits every
    // message.
    void startStore();
    // Messages were played, filed or deleted: the lamps are told the counts.
    void messagesChanged();
    // Brings the lines in line with the configuration (see the .cpp).
    void resetLines();
    // The handlers of the notifications.
    void wm_NewMessage(std::uintptr_t wParam, std::intptr_t lParam);
    void wm_DelMessage();
    void EvTimer(unsigned id);
    // Places the next pending forwarding call on line 0, or arms timer 12.
    void forwardICM();

    // The attendant's target, the main window's handle.
    platform::targetid hwnd() const { return target; }
    // Line j (0..31).
    telephony::line& lineAt(int j) { return *lines[static_cast<std::size_t>(j)]; }
    const telephony::line& lineAt(int j) const { return *lines[static_cast<std::size_t>(j)]; }
    // Listening in on the messages being recorded (screen.h).
    telephony::screen& screening() { return *screener; }
    const telephony::screen& screening() const { return *screener; }
    // The device line j has open, or -1.
    int lineDevice(int j) const { return openedDevice[static_cast<std::size_t>(j)]; }
    // True while line 0 cannot take a forwarding call (closed, or a call on it).
    bool lineZeroBusy() const;
    // A status line for a window: empty while all is well, else what keeps
    // messages from being recorded (the disk almost full) and the
    // remote-access lockout, in that order. Ask it with the status timer; it
    // changes at the calls that find the room gone or back, at each lockout
    // step and when a lockout's delay runs out.
    std::string statusText() const;
    // One text per configured line that cannot take calls now, in line
    // order: "Line 0 (201@pbx.example.org): registration refused: wrong user
    // name or password (401)". Empty while every line works. Cheap: asks the
    // line report, never the telephony service.
    std::vector<std::string> lineTroubles() const { return lineReports(true); }
    // Every configured line's state, in line order: its trouble as above,
    // or "Line 1 (Office): takes calls".
    std::vector<std::string> lineStates() const { return lineReports(false); }
    // The remote-access lockout's status line now (empty: no lockout).
    std::string remoteAccessStatus();
    // The telephony registration the lines share (the settings sheet lists
    // and configures its devices).
    telephony::LineApp& lineApp() { return app; }

    std::array<bool, forwardEntries> forwardPending{}; // see forwardEntries
    bool closing = false;                              // shutdown() was called

private:
    std::intptr_t dispatch(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void keepMessage(); // unplayed flag, then the frame is asked to show itself
    // At the start: the filings of the journal a kill cut short are posted
    // again (0x407), with the steps they did kept in `resumed`.
    void resumeFilings();
    // The mail of a new message as its mailbox says (none, or none due). A
    // mail with delete-after-mail that fails announces the message as one
    // that stays.
    void mailNewMessage(messages::msgid id, int box);
    // Logs each greeting and prompt that cannot be played (the start).
    void reportUnplayableSounds();
    // A lockout step: the status to the view, the notice to the general
    // mailbox's address when its mail is on.
    void remoteLockout(const telephony::lockoutnotice& n);
    // Calls can no longer be recorded (messages/storespace.h): the general
    // mailbox's address is told when its mail is on.
    void recordFault(const std::string& text);
    std::vector<std::string> lineReports(bool troublesOnly) const;

    telephony::LineApp& app;
    platform::targetid target = 0;
    std::vector<std::unique_ptr<telephony::line>> lines;
    // The destructor clears the lines while it still listens, so it follows
    // every call to its end.
    std::unique_ptr<telephony::screen> screener;
    std::array<int, maxLines> openedDevice{};
    // The devices lines 0 .. configuredLines - 1 are set to (resetLines).
    std::array<int, maxLines> configuredDevice{};
    int configuredLines = 0;
    std::function<linereport(int device)> lineReport;
    attendantview* view = nullptr;
    mailnotifier* mail = nullptr;
    platform::targetid frame = 0;
    // Shared with the mail completions, which may arrive after the attendant
    // is gone: they act only while it is true.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Messages whose mail (with delete-after-mail) is under way.
    std::set<messages::msgid> mailsUnderWay;
    // Filings resumed at the start: the steps done before the kill.
    std::map<messages::msgid, std::string> resumed;
    // The store's start work while it runs (startStore), slice by slice.
    struct storestart {
        std::vector<std::string> recordings; // to recover, taken before any call
        std::vector<std::string> files;      // to make private, of one pattern
        std::size_t nextRecording = 0;
        std::size_t nextFile = 0;
        std::size_t patterns = 0; // of privateStorePatterns listed so far
    };
    std::unique_ptr<storestart> storeWork;
};

} // namespace attendant

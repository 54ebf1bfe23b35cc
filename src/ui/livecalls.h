// livecalls: the calls whose message is being recorded, shown live over the
// message list while there are any: one row per call with its line, caller,
// elapsed time and "recording" (or "taken"), and the buttons Listen (Stop
// listening while heard), Pick up, and Hang up for a taken call. Calls that
// record nothing (remote access, forwarding, transfers) are never shown.
//
// It asks the core every 500 ms (an event-loop timer, so tests run it in
// virtual time) and at once when the screen reports a change; a row's
// widgets are rebuilt only when what it shows changes. When listening or a
// taken call ends by itself, `notice` gets the reason (the window's status
// area shows it).
//
// GUI thread, which is the loop thread.
#pragma once

#include "attendant/callsinprogress.h"
#include "platform/eventloop/eventloop.h"

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QVBoxLayout;

namespace attendant {
class attendant;
}

namespace ui {

class livecalls : public QFrame {
public:
    // `core` and `loop` must outlive the widget. Hidden until a call records.
    livecalls(attendant::attendant& core, platform::eventloop& loop, QWidget* parent);
    ~livecalls() override;

    // Reads the calls now and shows them.
    void refresh();

    // Puts Listen (or Stop listening) and Pick up for the newest call being
    // recorded (the one heard, if any), or Hang up for a taken call, into
    // `menu` before `before` (null: at the end), with a separator after them,
    // while there is such a call; otherwise the menu holds none of them.
    void addMenuEntries(QMenu& menu, QAction* before);
    // The line of the call those entries act on, or -1.
    int newestLine() const;

    // What a row's button does: "listen", "stop", "pickup" or "hangup" on
    // `line`; a failure's text goes to `notice`.
    void act(int line, const std::string& what);

    // Listening or a taken call ended by itself: why (empty: all is well again).
    std::function<void(const std::string&)> notice;
    // The calls shown (recording or taken) changed, or one's state did (not
    // only its time).
    std::function<void(const std::vector<attendant::callinprogress>&)> changed;

    static constexpr unsigned timerId = 1;
    static constexpr unsigned refreshMs = 500;

private:
    void updateMenu();

    attendant::attendant& core;
    platform::eventloop& loop;
    platform::targetid target = 0;
    QVBoxLayout* rows = nullptr;
    std::string shown;                 // what the rows show now
    int listHeight = 0;                // the height it was given (the message list's)
    QMenu* trayMenu = nullptr;         // the menu given to addMenuEntries (not owned)
    QAction* trayBefore = nullptr;     // its entry ours go before
    std::vector<QAction*> trayEntries; // ours in it now (owned by the menu)
    std::string menuShown;             // the calls and states the entries were made for
};

} // namespace ui

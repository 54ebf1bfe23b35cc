// TICMList: the in-coming message list (control 211). Multiple selection;
// the entries stay in alphabetical order of their text, letter case ignored
// (so mailbox messages, "#0 ..." to "#9 ...", come before general ones, each
// group by its date and time as text). Each entry carries its store entry
// (record name and id), so a message listed under a name that is not its
// id's own is played, saved, mailed and deleted as itself.
//
// A right-button press first acts as a left click at the same point with
// the same modifier keys (so the entry under the pointer is selected as a
// left click would select it), then shows the popup:
//     304 "&Save As...", 305 "Send &Email...", 301 "&Play", 302 "Stop",
//     separator, 303 "&Delete"
// Every item is greyed while the list is empty; "Send &Email..." also while
// mail cannot be sent (`mailAvailable`). The chosen item's id goes to
// `command`. The context-menu key shows the same popup at the current entry.
//
// GUI thread only.
#pragma once

#include "messages/store.h"

#include <QListWidget>

#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace ui {

namespace cmd {
inline constexpr int playICM = 301;
inline constexpr int stop = 302;
inline constexpr int deleteICM = 303;
inline constexpr int saveICM = 304;
inline constexpr int emailICM = 305;
} // namespace cmd

class TICMList : public QListWidget {
public:
    explicit TICMList(QWidget* parent);

    // Adds `entry` showing `text` at its place in the order.
    QListWidgetItem* add(const messages::icmentry& entry, const QString& text);
    // The store entry an item carries.
    static messages::icmentry entryOf(const QListWidgetItem& item);
    // The item carrying the record `name`, or null.
    QListWidgetItem* find(const std::string& name) const;
    // The selected entries, in list order.
    std::vector<QListWidgetItem*> selectedInOrder() const;

    // The popup as it shows now (greying included); the caller owns it.
    QMenu* popup();

    std::function<void(int command)> command;
    std::function<bool()> mailAvailable;
    // Shows the popup at a global position and returns the chosen item's
    // command, or 0. Tests replace it; the program runs the menu.
    std::function<int(QMenu& menu, const QPoint& at)> showMenu;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void runPopup(const QPoint& at);
    bool rightPressed = false; // the release of the button that opened the popup is eaten
};

} // namespace ui

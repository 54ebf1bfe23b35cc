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
// Filling: `fill` lists a whole store in slices of a few milliseconds each,
// posted one after the other on the loop, so that calls and the window go on
// between them: the records are read, sorted once (a merge sort that stops
// and resumes at any step) and added in order, which makes a fill
// O(n log n). Entries `add` lists meanwhile take their place at once; a
// listed entry is never listed twice.
//
// An entry of a message not yet played shows in bold; its tool tip names the
// caller ("Anna Lee <+49 30 1234567>" and the address) from the message's
// details file.
//
// GUI thread only (the loop thread).
#pragma once

#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/eventloop/eventloop.h"

#include <QHash>
#include <QListWidget>
#include <QSet>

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
    // The fill's slices are posted on `loop`, which must outlive the list.
    TICMList(QWidget* parent, platform::eventloop& loop);
    ~TICMList() override;

    // Adds `entry` showing `text` at its place in the order: after every
    // entry that does not sort after it, so equal texts keep their arrival
    // order.
    QListWidgetItem* add(const messages::icmentry& entry, const QString& text);
    // Empties the list and lists `listing` (in listedBefore order) with each
    // record's text, slice by slice; a fill still under way is dropped.
    void fill(std::vector<messages::icmentry> listing);
    // A fill is under way.
    bool filling() const { return stage != fillstage::idle; }
    // Bold while `d` is not played; the tool tip names the caller.
    static void showDetails(QListWidgetItem& item, const messages::msgdetails& d);
    // The store entry an item carries.
    static messages::icmentry entryOf(const QListWidgetItem& item);
    // The item carrying the record `name`, or null.
    QListWidgetItem* find(const std::string& name) const;
    // The selected entries, in list order.
    std::vector<QListWidgetItem*> selectedInOrder() const;

    // The popup as it shows now (greying included); the caller owns it.
    QMenu* popup();

    std::function<void(int command)> command;
    // After each slice of a fill that listed something, and when it ends.
    std::function<void()> filled;
    std::function<bool()> mailAvailable;
    // Shows the popup at a global position and returns the chosen item's
    // command, or 0. Tests replace it; the program runs the menu.
    std::function<int(QMenu& menu, const QPoint& at)> showMenu;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // One message of a fill: its text and its store entry.
    struct pendingrow {
        QString text;
        messages::icmentry entry;
    };
    enum class fillstage { idle, reading, sorting, listing };

    // Runs the fill for one slice and posts the next while work is left.
    void fillSlice();
    bool readSome();
    bool sortSome();
    bool listSome();
    // The row an entry of `text` goes to: after every row not sorting after it.
    int rowFor(const QString& text) const;
    QListWidgetItem* insertAt(int row, const messages::icmentry& entry, const QString& text);
    void runPopup(const QPoint& at);

    platform::eventloop& loop;
    platform::targetid target = 0;
    QHash<QString, QListWidgetItem*> byName; // every listed entry by record name
    bool rightPressed = false; // the release of the button that opened the popup is eaten

    // The fill under way.
    fillstage stage = fillstage::idle;
    std::vector<messages::icmentry> listing;             // what is to be read
    std::vector<pendingrow> rows;                        // read; sorted once the sort is done
    std::vector<pendingrow> spare;                       // the merge sort's other half
    std::size_t next = 0;                                // the next entry to read or row to list
    std::size_t width = 0;                               // merge sort: length of the sorted runs
    std::size_t lo = 0, left = 0, right = 0, merged = 0; // merge sort: where it stands
    QSet<QString> removed; // record names taken out of the list while filling
};

} // namespace ui

// TOGMList: the greeting drop-down list (control 201), the greeting names
// sorted by name, letter case ignored. `userChose` reports a choice the user
// made (filling the list reports nothing); a double click asks for the
// greeting control dialog (`doubleClicked`); a single left press drops the
// list open after the double-click interval. The wheel changes the choice
// only while the list has the focus.
//
// A right-button press shows the popup, every item enabled, the mode not
// marked:
//     401 "Answering Off", 402 "Answering Automatic", 403 "Answering On",
//     separator, 400 "&Out-Going Message Control...",
//     404 "&Play Out-Going Message", 405 "&Rename Out-Going Message",
//     406 "New &Wav File Out-Going Message", 407 "&New Out-Going Message",
//     408 "Record Out-Going Message", 409 "Delete Out-Going Message"
// The chosen item's id goes to `command`.
//
// GUI thread only.
#pragma once

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QTimer;

namespace ui {

namespace cmd {
inline constexpr int controlOGM = 400;
inline constexpr int offOGM = 401;
inline constexpr int autoOGM = 402;
inline constexpr int onOGM = 403;
inline constexpr int playOGM = 404;
inline constexpr int renameOGM = 405;
inline constexpr int newwavOGM = 406;
inline constexpr int newOGM = 407;
inline constexpr int recordOGM = 408;
inline constexpr int deleteOGM = 409;
} // namespace cmd

class TOGMList : public QComboBox {
public:
    explicit TOGMList(QWidget* parent);

    // Empties the list and fills it with `names`, in the list's order,
    // without selecting anything and without reporting a choice.
    void fill(const std::vector<std::string>& names);
    // Selects the entry equal to `name` (letter case included); false when
    // there is none (the selection is then unchanged).
    bool select(const std::string& name);
    // The selected name, empty when none.
    std::string selected() const;

    QMenu* popup();

    std::function<void(int command)> command;
    std::function<void(const std::string& name)> userChose;
    std::function<void()> doubleClicked;
    // Shows the popup at a global position and returns the chosen command,
    // or 0. Tests replace it; the program runs the menu.
    std::function<int(QMenu& menu, const QPoint& at)> showMenu;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void runPopup(const QPoint& at);

    // A left press drops the list open only once no second press can make
    // it a double click: the open list would take the second press.
    QTimer* dropTimer = nullptr;
};

} // namespace ui

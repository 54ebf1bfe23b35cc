// The plain frame of the installer and the uninstaller: a top-level window
// with a title ("Install Software", "Uninstall Software"), the program's
// icons and no maximise box, sized to its client (a dialog 55), without the
// attendant's tray icon or close question. Closing it calls onClosed, which
// ends the program at once.
//
// GUI thread only.
#pragma once

#include <QWidget>

#include <functional>

class QDialog;
class QPushButton;

namespace setup {

class progbar;

class setupframe : public QWidget {
public:
    // Takes `client` as its child.
    setupframe(const char* title, QWidget* client);

    std::function<void()> onClosed;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closed = false;
};

// Lays resource 55 out in `dialog` (177 x 59 dialog units): the text, the
// icon, the maker's name and address, the progress bar (131) and the Cancel
// button (101). The dialog becomes a child widget, not a window of its own.
struct dialog55 {
    progbar* bar = nullptr;
    QPushButton* cancel = nullptr;
};
// `text` is the line above the bar: what is being done.
inline constexpr const char* installingText = "Installing Oru Software. Please wait...";
inline constexpr const char* removingText = "Removing Oru Software. Please wait...";
dialog55 layoutDialog55(QDialog& dialog, const char* text = installingText);

} // namespace setup

// uninst_dlg: the uninstaller's dialog (resource 55, as the installer's).
// SetupWindow does the whole removal: it asks "Are you sure you want to
// remove this Software?" with the error icon and Yes and No; Yes removes the
// installation in its directory (installation.h: the entries, the record
// and the installed files by name; configuration, recorded greetings,
// messages and call logs stay); either way the frame then closes.
//
// GUI thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

namespace setup {

inline constexpr const char* uninstallQuestion = "Are you sure you want to remove this Software?";

class uninst_dlg : public QDialog {
public:
    // `dir`: the directory the uninstaller was started from.
    uninst_dlg(std::string dir, QWidget* parent);

    void SetupWindow();

    // Asks the question; true for Yes. By default a message box.
    std::function<bool(QWidget* parent)> confirm;
    // Closes the frame (set by the application).
    std::function<void()> closeFrame;

    bool removed() const { return done; }

    // Commands 1 and 2 (Enter, Esc): nothing.
    void accept() override {}
    void reject() override {}

private:
    std::string dir;
    bool done = false;
};

} // namespace setup

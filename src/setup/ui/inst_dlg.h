// inst_dlg: the installer's dialog (resource 55) and its work. SetupWindow
// checks the set-up file and prepares the copy; IdleAction then does one
// step of it each time the event loop has nothing else to do (a zero timer),
// showing the progress; after the last file it writes the group, the
// shortcuts, the removal entry and record, and starts the installed
// attendant (once a running one has ended). Cancel (101) stops the copy and
// closes the frame; Enter and Esc do nothing.
//
// A set-up file whose table is missing or implausible, a read that comes up
// short and an output file that cannot be created or written each stop the
// installation with a message, and the attendant is then not started.
//
// GUI thread only.
#pragma once

#include "setup/setupcopy.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <string>

namespace ui {
class prompter;
}

namespace setup {

class progbar;

class inst_dlg : public QDialog {
public:
    // `setupPath`: the set-up file; `installDir`: where it goes. `boxes`
    // shows the messages and must outlive the dialog.
    inst_dlg(std::string setupPath, std::string installDir, ui::prompter& boxes, QWidget* parent);

    void SetupWindow();
    // One step of work; true while more remains.
    bool IdleAction();
    // Button 101.
    void stop();

    // Closes the frame (set by the application).
    std::function<void()> closeFrame;
    // Starts the installed attendant in `dir` once none runs; false with a
    // sentence in `error`. By default launch.h's way.
    std::function<bool(const std::string& dir, std::string& error)> startAttendant;

    // Whether the installation went through (the attendant started).
    bool succeeded() const { return installed; }
    progbar& bar() const { return *progress; }
    setupcopy& copier() { return copy; }

    // Commands 1 and 2 (Enter, Esc): nothing.
    void accept() override {}
    void reject() override {}

private:
    void failed(const std::string& text);
    void finish();

    std::string setupFile;
    std::string dir;
    ui::prompter& prompts;
    setupcopy copy;
    progbar* progress;
    QTimer idle;
    bool running = false;
    bool installed = false;
};

} // namespace setup

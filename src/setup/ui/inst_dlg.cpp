#include "setup/ui/inst_dlg.h"

#include "platform/base/log.h"
#include "setup/installation.h"
#include "setup/launch.h"
#include "setup/menuentries.h"
#include "setup/ui/progbar.h"
#include "setup/ui/setupframe.h"
#include "ui/prompter.h"

#include <QPushButton>

namespace setup {

namespace {

constexpr const char* boxTitle = "Install Software";

bool startInstalled(const std::string& dir, std::string& error) {
    if (!waitForAttendantToEnd(10000)) {
        error = "A Kepora attendant is still running (perhaps without a window, as a service), "
                "so the new one was not started. Kepora is installed: end the running attendant "
                "and start Kepora from the menu.";
        return false;
    }
    pid_t pid = 0;
    if (!startProgram(dir + "/" + fileNames[0], dir, pid, error))
        return false;
    platform::logLine("setup", "started the attendant " + dir + "/" + fileNames[0] + " (process " +
                                   std::to_string(pid) + ")");
    return true;
}

} // namespace

inst_dlg::inst_dlg(std::string setupPath, std::string installDir, ui::prompter& boxes,
                   QWidget* parent)
    : QDialog(parent), setupFile(std::move(setupPath)), dir(std::move(installDir)), prompts(boxes) {
    setObjectName(QStringLiteral("inst_dlg"));
    dialog55 d = layoutDialog55(*this);
    progress = d.bar;
    connect(d.cancel, &QPushButton::clicked, this, [this] { stop(); });
    startAttendant = &startInstalled;
    idle.setInterval(0);
    connect(&idle, &QTimer::timeout, this, [this] {
        // Cancel leaves the timer running: the next timeout finds running false, and the false
        // that IdleAction returns stops the timer here.
        if (!IdleAction())
            idle.stop();
    });
}

void inst_dlg::SetupWindow() {
    progress->setProgress(0);
    std::string error;
    std::string where;
    if (installedFromPackage(dir, where)) {
        failed("Kepora is already installed on this computer from its package (" + where +
               "). Start it from the menu (\"" + std::string(attendantTitle) +
               "\") or with the command kepora. To install this set-up file instead, remove "
               "the package first (sudo apt remove kepora). Nothing was changed.");
        return;
    }
    if (!copy.open(setupFile, error) || !copy.prepare(dir, error)) {
        failed(error);
        return;
    }
    platform::logLine("setup", "installing " + setupFile + " into " + dir);
    running = true;
    idle.start();
}

bool inst_dlg::IdleAction() {
    if (!running)
        return false;
    // Read before the step, so the bar shows the work done up to the previous step; finish sets
    // the final 100.
    progress->setProgress(copy.percent());
    switch (copy.step()) {
    case setupcopy::state::copying:
        return true;
    case setupcopy::state::done:
        finish();
        return false;
    case setupcopy::state::idle:
    case setupcopy::state::failed:
    case setupcopy::state::cancelled:
        break;
    }
    running = false;
    failed(copy.error() + "\nKepora was not installed completely.");
    return false;
}

void inst_dlg::stop() {
    running = false;
    copy.cancel();
    platform::logLine("setup", "the installation was cancelled");
    if (closeFrame)
        closeFrame();
}

void inst_dlg::failed(const std::string& text) {
    running = false;
    platform::logLine("setup", text);
    prompts.warning(this, QString::fromUtf8(boxTitle), QString::fromStdString(text));
    if (closeFrame)
        closeFrame();
}

void inst_dlg::finish() {
    running = false;
    progress->setProgress(100);
    for (const setupcopy::greeting& g : copy.greetings())
        if (g.kept)
            platform::logLine("setup", "kept the greeting " + g.name + ": it was recorded over");
    std::string error;
    // A failure here is only reported: the attendant is still started, and the installation can
    // still count as succeeded.
    if (!finishInstallation(copy, error))
        prompts.warning(this, QString::fromUtf8(boxTitle), QString::fromStdString(error));
    // On false, installed stays false, so run() returns 1 although the files were copied.
    if (!startAttendant(dir, error)) {
        failed(error);
        return;
    }
    installed = true;
    if (closeFrame)
        closeFrame();
}

} // namespace setup

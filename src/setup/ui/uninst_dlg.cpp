#include "setup/ui/uninst_dlg.h"

#include "platform/base/log.h"
#include "setup/installation.h"
#include "setup/menuentries.h"
#include "setup/ui/setupframe.h"

#include <QMessageBox>
#include <QPushButton>

namespace setup {

uninst_dlg::uninst_dlg(std::string directory, QWidget* parent)
    : QDialog(parent), dir(std::move(directory)) {
    setObjectName(QStringLiteral("uninst_dlg"));
    // The removal is done in one step once confirmed: there is nothing a
    // Cancel button could stop, so the window has none.
    dialog55 d = layoutDialog55(*this, removingText);
    d.cancel->hide();
    d.cancel->setEnabled(false);
    confirm = [](QWidget* owner) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(uninstallTitle),
                        QString::fromUtf8(uninstallQuestion), QMessageBox::Yes | QMessageBox::No,
                        owner);
        return box.exec() == QMessageBox::Yes;
    };
}

void uninst_dlg::SetupWindow() {
    if (confirm(this)) {
        // Filled by removeInstallation with the names of the greetings it left in place.
        std::vector<std::string> kept;
        removeInstallation(dir, kept);
        done = true;
        platform::logLine("setup", "removed Kepora from " + dir);
        for (const std::string& name : kept)
            platform::logLine("setup", "kept the greeting " + name + ": it was recorded over");
    }
    if (closeFrame)
        closeFrame();
}

} // namespace setup

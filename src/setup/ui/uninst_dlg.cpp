/*
 * Asks for confirmation and, on Yes, removes the installation within the same call, logging the
 * recorded greetings that were kept; after either answer it asks the frame to close.
 */
#include "setup/ui/uninst_dlg.h"

#include "platform/base/log.h"
#include "setup/installation.h"
#include "setup/menuentries.h"
#include "setup/ui/setupframe.h"

#include <QMessageBox>

namespace setup {

uninst_dlg::uninst_dlg(std::string directory, QWidget* parent)
    : QDialog(parent), dir(std::move(directory)) {
    setObjectName(QStringLiteral("uninst_dlg"));
    layoutDialog55(*this);
    confirm = [](QWidget* owner) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(uninstallTitle),
                        QString::fromUtf8(uninstallQuestion), QMessageBox::Yes | QMessageBox::No,
                        owner);
        // Any result other than Yes counts as No, so nothing is removed unless Yes is chosen.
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

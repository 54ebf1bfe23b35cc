/*
 * Joins each dialog to its frame and runs the event loop: the dialog's closeFrame queues a close
 * of the frame, whose onClosed then quits the loop.
 */
#include "setup/ui/setupapplications.h"

#include <QApplication>
#include <QMetaObject>

namespace setup {

namespace {

// The frame closes from the event loop, so that a close asked for before the
// loop turns still ends it.
void closeLater(QWidget* w) {
    QMetaObject::invokeMethod(
        w, [w] { w->close(); }, Qt::QueuedConnection);
}

} // namespace

inst_application::inst_application(std::string setupPath, std::string installDir) {
    dlg = new inst_dlg(std::move(setupPath), std::move(installDir), boxes, nullptr);
    // The frame becomes the dialog's parent and deletes it; boxes is declared before frame, so it
    // outlives the dialog that refers to it.
    frame = std::make_unique<setupframe>("Install Software", dlg);
    dlg->closeFrame = [this] { closeLater(frame.get()); };
    frame->onClosed = [] { QApplication::quit(); };
}

void inst_application::InitMainWindow() {
    frame->show();
    dlg->SetupWindow();
}

int inst_application::run() {
    InitMainWindow();
    QApplication::exec();
    return dlg->succeeded() ? 0 : 1;
}

uninst_application::uninst_application(std::string dir) {
    dlg = new uninst_dlg(std::move(dir), nullptr);
    frame = std::make_unique<setupframe>("Uninstall Software", dlg);
    dlg->closeFrame = [this] { closeLater(frame.get()); };
    frame->onClosed = [] { QApplication::quit(); };
}

void uninst_application::InitMainWindow() {
    frame->show();
    // The question and the removal finish in this call, before exec starts; the loop then handles
    // the queued close.
    dlg->SetupWindow();
}

int uninst_application::run() {
    InitMainWindow();
    QApplication::exec();
    return 0;
}

} // namespace setup

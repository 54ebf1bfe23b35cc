/*
 * Shows a programming error as a modal box where that is possible, hands it to the stderr handler
 * otherwise, and turns the pressed button into the answer.
 */
#include "ui/assertdlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace ui {

platform::assertanswer qtAssertBox(std::string_view caption, int line) {
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets need a QApplication, so a plain QCoreApplication takes the stderr path too, as does
    // a call before the application exists.
    if (app == nullptr || QThread::currentThread() != app->thread() ||
        qobject_cast<QApplication*>(app) == nullptr)
        return platform::stderrAssertHandler(caption, line);
    QMessageBox box(
        QMessageBox::Warning, QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
        QString::number(line), QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
    box.setObjectName(QStringLiteral("assertbox"));
    switch (box.exec()) {
    case QMessageBox::Abort:
        return platform::assertanswer::abort;
    case QMessageBox::Ignore:
        return platform::assertanswer::ignore;
    default:
        return platform::assertanswer::retry;
    }
}

} // namespace ui

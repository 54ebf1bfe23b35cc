/*
 * Shows message boxes and the save dialog, and reduces what the user did to a boxanswer or a path.
 * The calls are modal: each returns only once its dialog has closed, while events go on being
 * handled in a nested loop.
 */
#include "ui/prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace ui {

int prompter::runModal(QDialog& dialog) {
    return dialog.exec();
}

void qtprompter::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

boxanswer qtprompter::questionYesNoCancel(QWidget* parent, const QString& title,
                                          const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    // Escape or closing the window then counts as Cancel and reaches the default branch below.
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return boxanswer::yes;
    case QMessageBox::No:
        return boxanswer::no;
    default:
        return boxanswer::cancel;
    }
}

// Returns an empty string when the user cancels. An existing file is returned without a question,
// so asking about replacing it is left to the caller.
QString qtprompter::saveFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& preset) {
    // Qt's own dialog: it requires the chosen folder to exist and leaves the
    // process's current directory alone.
    return QFileDialog::getSaveFileName(parent, title, preset, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite |
                                            QFileDialog::DontUseNativeDialog);
}

// Only Yes gives yes; any other way out of the box gives no, so callers never get cancel from
// here.
boxanswer qtprompter::questionYesNo(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    return box.exec() == QMessageBox::Yes ? boxanswer::yes : boxanswer::no;
}

} // namespace ui

#include "ui/prompter.h"

#include <QMessageBox>

namespace ui {

void qtprompter::warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    box.exec();
}

boxanswer qtprompter::questionYesNoCancel(QWidget* parent, const QString& title,
                                          const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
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

} // namespace ui

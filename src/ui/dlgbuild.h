// Small builders for the program's dialogs laid out in dialog units: the
// dialog itself (font, fixed size, caption, face-coloured background) and its
// controls, each named by its resource id.
//
// GUI thread only.
#pragma once

#include "ui/dialogunits.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

class dlgbuild {
public:
    // Sets `dialog` up: the 8-point dialog font, `w` x `h` dialog units,
    // `caption`.
    dlgbuild(QDialog& dialog, int w, int h, const char* caption);

    const dialogunits& units() const { return du; }

    QPushButton* button(int id, const char* text, int x, int y, int w, int h);
    QLineEdit* edit(int id, int x, int y, int w, int h);
    QLabel* label(const char* text, int x, int y, int w, int h, QWidget* buddy = nullptr);
    QGroupBox* group(const char* text, int x, int y, int w, int h);
    QRadioButton* radio(QWidget* group, int id, const QString& text, int x, int y, int w, int h);

private:
    QDialog& dlg;
    dialogunits du;
};

// Sets a widget's object name to its resource id.
void nameById(QWidget* w, int id);

// The accelerator of group box `group` (its "&" letter) moves the focus to
// `target`: the controls are the dialog's children placed over the box, not
// the box's own, so the box alone would find nothing to focus.
void groupLeadsTo(QGroupBox* group, QWidget* target);

// Puts `text` in `e` as the text it was opened with.
void showText(QLineEdit* e, const QString& text);
// Whether the text of `e` differs from the one it was opened with, however
// it was changed: typed, pasted, or set through the accessibility interface
// (which leaves Qt's modified flag alone).
bool textChanged(const QLineEdit* e);

} // namespace ui

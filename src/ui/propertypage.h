// propertypage: one page of the settings sheet, laid out in dialog units of
// the 8-point dialog font (200 x 164 units), each control with its id as
// object name.
//
// A page is set up the first time it is shown (SetupWindow), as property
// pages are: a page the owner never opened reads and writes nothing. The
// sheet calls Apply on OK for the pages that were shown, in page order.
//
// GUI thread only.
#pragma once

#include "ui/dialogunits.h"

#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ui {

inline constexpr int helpContextSettings = 102;

class propertypage : public QWidget {
public:
    propertypage(const char* tabText, QWidget* parent);

    // Reads the file into the controls.
    virtual void SetupWindow() = 0;
    // Writes the controls to the file; false when a write failed.
    virtual bool Apply() = 0;

    const QString tabText;
    bool shown() const { return setUp; }
    // Runs SetupWindow once (also done by the first show).
    void ensureSetUp();

    // Help (F1 on the page, the sheet's Help button): context 102.
    std::function<void(int context)> showHelp;
    void Help();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // Controls placed at template coordinates (x, y, width, height).
    QGroupBox* group(const char* text, int x, int y, int w, int h, int id = 0);
    QLabel* label(const char* text, int x, int y, int w, int h);
    QPushButton* button(int id, const char* text, int x, int y, int w, int h);
    // A drop-down list; `h` is its dropped list's height.
    QComboBox* combo(int id, int x, int y, int w, int h);
    QLineEdit* edit(int id, int x, int y, int w, int h);
    QCheckBox* check(int id, const char* text, int x, int y, int w, int h);
    QRadioButton* radio(int id, const char* text, int x, int y, int w, int h);

    const dialogunits du;

private:
    bool setUp = false;
};

// The object name of control `id`.
QString controlName(int id);

} // namespace ui

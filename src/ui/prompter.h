// The fixed message boxes of the windows, behind one seam so that tests
// answer them without showing anything. The program uses qtprompter
// (QMessageBox, application-modal, owned by the window given).
//
// GUI thread only.
#pragma once

#include <QString>

class QWidget;

namespace ui {

enum class boxanswer { ok, yes, no, cancel };

class prompter {
public:
    virtual ~prompter() = default;
    // A warning with an OK button.
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning with Yes, No and Cancel (Escape is Cancel).
    virtual boxanswer questionYesNoCancel(QWidget* parent, const QString& title,
                                          const QString& text) = 0;
};

class qtprompter final : public prompter {
public:
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    boxanswer questionYesNoCancel(QWidget* parent, const QString& title,
                                  const QString& text) override;
};

} // namespace ui

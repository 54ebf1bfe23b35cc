// The fixed message boxes of the windows, the save-file dialog and the run of
// the program's own modal dialogs, behind one seam so that tests answer them
// without showing anything. The program uses qtprompter (QMessageBox and
// QFileDialog, application-modal, owned by the window given).
//
// GUI thread only.
#pragma once

#include <QString>

class QDialog;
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
    // The save-file dialog: `title`, one `filter` ("Wave Audio Files
    // (*.wav)"), the name `preset`; the directory must exist, an existing
    // file is not questioned. The chosen path, or empty when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& preset) = 0;
    // Runs one of the program's dialogs modally; its result code.
    virtual int runModal(QDialog& dialog);
    // A warning with Yes and No. By default the Yes/No/Cancel box's answer
    // (scripted prompters answer both the same way).
    virtual boxanswer questionYesNo(QWidget* parent, const QString& title, const QString& text) {
        return questionYesNoCancel(parent, title, text);
    }
};

class qtprompter final : public prompter {
public:
    void warning(QWidget* parent, const QString& title, const QString& text) override;
    boxanswer questionYesNoCancel(QWidget* parent, const QString& title,
                                  const QString& text) override;
    QString saveFileName(QWidget* parent, const QString& title, const QString& filter,
                         const QString& preset) override;
    boxanswer questionYesNo(QWidget* parent, const QString& title, const QString& text) override;
};

} // namespace ui

// ogmname_dlg: asks for a greeting name (dialog resource 5, 230 x 23 DLU,
// "Name Out Going Message"): edit box 131 showing the proposed name, OK (1)
// and Cancel (2). OK makes the edited text (at most 254 characters) the
// result, or keeps the proposed name when the box was not changed; Cancel
// gives no result.
//
// The name is checked by the greeting dialog, not here (validGreetingName).
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

namespace ui {

inline constexpr int greetingNameMax = 254;

class ogmname_dlg : public QDialog {
public:
    ogmname_dlg(const QString& proposed, QWidget* parent);

    // The proposed name, or what OK took from the edit box.
    QString name() const { return result; }
    QLineEdit* editBox() const { return box; }

    // OK.
    void accept() override;

private:
    QLineEdit* box = nullptr;
    QString result;
};

// A name a greeting may have: not empty, no '/' (which would reach another
// directory) and no control character. Otherwise false and `why` says so.
bool validGreetingName(const QString& name, QString& why);

} // namespace ui

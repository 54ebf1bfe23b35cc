// sendemail_dlg: asks for the address to mail the selected messages to. The
// edit box starts with [settings] "sendtoemail" (its default example address
// only as a hint, the box empty); OK takes its text (at most 255 characters)
// into `address` and, only when the user changed it, writes it back to
// "sendtoemail"; OK with no address does nothing. Cancel leaves both alone.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include <string>

class QLineEdit;

namespace ui {

class sendemail_dlg : public QDialog {
public:
    // `address`: the caller's buffer; it keeps its value unless OK changes it.
    sendemail_dlg(std::string& address, QWidget* parent);

    // OK: takes the text (see above) and closes with Accepted.
    void accept() override;

    QLineEdit* edit = nullptr; // control 131

private:
    std::string& address;
    QString shown; // the text the box opened with
};

} // namespace ui

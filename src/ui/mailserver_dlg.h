// mailserver_dlg: "Mail Server Settings", the window's form of
// `kepora-tool mail-setup`: server, port, security, login, password,
// sender, and a test mail sent on the mail worker with its outcome shown.
//
// The values are checked as the tool checks them (mail/mailsetup.h); OK
// writes mail.ini (mode 0600) and closes, or says why it cannot and stays
// open. The password is masked and never shown back: an empty box keeps the
// stored one. With security "none" and a password for a server that is not
// on this machine, OK asks first. Mail availability (keporamapi) follows the
// file at once.
//
// GUI thread, which is the loop thread.
#pragma once

#include "platform/mail/smtpsettings.h"

#include <QDialog>
#include <QPointer>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class mailworker;
}

namespace ui {

class prompter;

inline constexpr const char* mailServerTitle = "Mail Server Settings";

class mailserver_dlg : public QDialog {
public:
    // `path` is the settings file (mail.ini); `worker` sends the test mail.
    // Both the worker and `boxes` must outlive the dialog.
    mailserver_dlg(std::string path, platform::mailworker& worker, prompter& boxes,
                   QWidget* parent);

    // The settings the form holds now (the stored password when the box is
    // empty).
    platform::smtpsettings formSettings() const;
    // Checks, asks about a password in clear, writes; true when written.
    bool save();
    void sendTest();

    QLineEdit* server;
    QLineEdit* port;
    QComboBox* security;
    QLineEdit* user;
    QLineEdit* password;
    QCheckBox* noPassword;
    QLineEdit* sender;
    QLineEdit* testTo;
    QPushButton* testButton;
    QLabel* outcome;

protected:
    void accept() override;

private:
    std::string path;
    platform::smtpsettings stored;
    platform::mailworker& worker;
    prompter& boxes;
};

} // namespace ui

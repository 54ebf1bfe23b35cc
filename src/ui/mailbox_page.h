// mailbox_page: the settings sheet's "&Voice Mailboxes" page (dialog
// resource 12). One mailbox at a time: the general mailbox (position 0,
// [MailBox]) or voice mailbox #0..#9 (positions 1..10, [MailBox0]..
// [MailBox9]) with its greeting, e-mail notification, remote access and
// telephone forwarding.
//
// A mailbox's values go to the file when the owner switches to another one
// (at once, whatever happens to the sheet) and, for the one shown last, on
// Apply. GUI thread only.
#pragma once

#include "ui/propertypage.h"

#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace ui {

class prompter;

namespace mailboxctl {
inline constexpr int mailbox = 206;
inline constexpr int greeting = 207;
inline constexpr int emailSend = 181;
inline constexpr int email = 131;
inline constexpr int emailAttach = 182;
inline constexpr int emailDelete = 183;
inline constexpr int remoteAccess = 186;
inline constexpr int password = 133;
inline constexpr int telForward = 187;
inline constexpr int telForwardNumber = 135;
inline constexpr int mailServer = 1201; // ours: the mail server dialog
} // namespace mailboxctl

// The mailbox number of position `p` of combo box 206: -1 (general) for 0
// and any position outside 1..10, else p - 1.
int mailboxOfPosition(int p);

class mailbox_page : public propertypage {
public:
    // `greetingDir` is the folder searched for ogm*.wav; `boxes` shows the
    // mail refusal. Both must outlive the page.
    mailbox_page(std::string greetingDir, prompter& boxes, QWidget* parent = nullptr);

    void SetupWindow() override;
    bool Apply() override;

    // Saves the mailbox shown so far, then shows position `p`.
    void SetupMailBox(int p);
    // Writes the controls into the section of `shown` (nothing while -1).
    bool GetMailBox();
    void changeMBX();
    void clickEmail();
    void clickEmailAttach();
    void clickRemote();
    void clickTelForward();

    // Whether mail can be sent (keporamapi::isAvailable in the program).
    std::function<bool()> mailAvailable;
    // Opens the mail server settings (button 1201); empty: the button is hidden.
    std::function<void()> mailServerDialog;

    int shown = -1;
    bool writeFailed = false; // a switch of mailboxes could not be saved

    QComboBox* mailboxBox;
    QComboBox* greetingBox;
    QCheckBox* emailSend;
    QLineEdit* emailEdit;
    QCheckBox* emailAttach;
    QCheckBox* emailDelete;
    QCheckBox* remoteAccess;
    QLineEdit* passwordEdit;
    QCheckBox* telForward;
    QLineEdit* telForwardEdit;
    QPushButton* mailServerButton;

private:
    std::string greetingDir;
    prompter& boxes;
};

} // namespace ui

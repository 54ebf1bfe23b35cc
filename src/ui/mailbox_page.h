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

#include <QStringList>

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
// Whether `code` can be keyed as a remote access code: 1 to 8 of 0-9.
bool validRemoteCode(const QString& code);

class mailbox_page : public propertypage {
public:
    // `greetingDir` is the folder searched for ogm*.wav; `boxes` shows the
    // mail refusal. Both must outlive the page.
    mailbox_page(std::string greetingDir, prompter& boxes, QWidget* parent = nullptr);

    void SetupWindow() override;
    bool Apply() override;

    // Shows position `p`.
    void SetupMailBox(int p);
    // Writes the controls into the section of `shown` (nothing while -1).
    bool GetMailBox();
    // The owner chose a mailbox: the one shown so far is written (not when
    // it was only passed with the keys or the wheel and left unchanged),
    // then the chosen one is shown; the one already shown changes nothing.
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
    // Told when the mailbox left by a switch could not be written; the page
    // then stays on it, with the owner's values.
    std::function<void()> writeFailed;
    // False (after saying what a code may hold) when the remote access code
    // shown cannot be keyed: more than 8 keys, or other than 0-9.
    bool Acceptable();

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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList controlState() const;
    bool codeAcceptable();

    std::string greetingDir;
    prompter& boxes;
    QStringList shownState;   // the controls as SetupMailBox filled them
    bool shownByStep = false; // the mailbox shown was reached by a key or the wheel
    bool stepping = false;    // a key or wheel event on the list is being handled
};

} // namespace ui

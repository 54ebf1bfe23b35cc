#include "ui/mailbox_page.h"

#include "config/configkeys.h"
#include "platform/base/fixedtext.h"
#include "ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace ui {

namespace {

// Buffer sizes count the terminator, so each allows one character less than its value.
constexpr std::size_t shortBuffer = 19; // 18 characters
constexpr std::size_t longBuffer = 255; // 254 characters

const char* const mailRefusal =
    "Mail cannot be sent: no mail server has been set up, or it cannot be used. Set the "
    "server with the Mail Server... button on this page, then try again.";

const char* const codeRefusal =
    "A remote access code is 1 to 8 of the keys 0 to 9 (the keys * and # cannot be part of "
    "it). Please enter another code.";

// The length limit is applied here, as the text is saved.
std::string boxText(const QLineEdit* e, std::size_t buffer) {
    return platform::cutToBuffer(e->text().toStdString(), buffer);
}

// Keys that move the closed list's choice one step at a time.
bool isStepKey(int key) {
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

} // namespace

// Position 1 is mailbox 0 and position 10 is mailbox 9; position 0 gives -1, the general mailbox.
int mailboxOfPosition(int p) {
    return p >= 1 && p <= 10 ? p - 1 : -1;
}

bool validRemoteCode(const QString& code) {
    if (code.isEmpty() || code.size() > 8)
        return false;
    for (QChar c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

mailbox_page::mailbox_page(std::string dir, prompter& messageBoxes, QWidget* parent)
    : propertypage("&Voice Mailboxes", parent), greetingDir(std::move(dir)), boxes(messageBoxes) {
    setObjectName(QStringLiteral("mailbox_page"));
    mailboxBox = combo(mailboxctl::mailbox, 4, 4, 190, 120);
    mailboxBox->setAccessibleName(QStringLiteral("Voice Mail Box"));
    label("Out Going Message", 4, 24, 70, 8);
    greetingBox = combo(mailboxctl::greeting, 76, 22, 116, 80);
    greetingBox->setAccessibleName(QStringLiteral("Out Going Message"));

    emailSend = check(mailboxctl::emailSend, "Enable Email Notification", 4, 36, 120, 10);
    label("Email address", 16, 47, 80, 8);
    emailEdit = edit(mailboxctl::email, 16, 56, 130, 12);
    emailEdit->setAccessibleName(QStringLiteral("Email address"));
    emailAttach = check(mailboxctl::emailAttach, "Attach audio to notification", 16, 69, 130, 10);
    emailDelete = check(mailboxctl::emailDelete, "Delete Message once Sent", 16, 82, 130, 10);
    // Ours, beside the e-mail controls: where the mail server is set up.
    mailServerButton = button(mailboxctl::mailServer, "&Mail Server...", 148, 55, 48, 14);

    remoteAccess = check(mailboxctl::remoteAccess, "Enable Remote Access", 4, 94, 120, 10);
    label("Remote Password", 16, 105, 80, 8);
    passwordEdit = edit(mailboxctl::password, 16, 114, 65, 12);
    passwordEdit->setEchoMode(QLineEdit::Password);
    passwordEdit->setAccessibleName(QStringLiteral("Remote Password"));

    telForward = check(mailboxctl::telForward, "Telephone Message Forward", 4, 128, 120, 10);
    label("Telephone Number", 16, 139, 80, 8);
    telForwardEdit = edit(mailboxctl::telForwardNumber, 16, 148, 130, 12);
    telForwardEdit->setAccessibleName(QStringLiteral("Telephone Number"));

    connect(mailboxBox, &QComboBox::activated, this, [this] { changeMBX(); });
    mailboxBox->installEventFilter(this);
    // toggled, not clicked: an assistive tool's toggle action changes the
    // box without a click. The page's own changes are made with the signals
    // blocked.
    connect(emailSend, &QCheckBox::toggled, this, [this] { clickEmail(); });
    connect(emailAttach, &QCheckBox::toggled, this, [this] { clickEmailAttach(); });
    connect(remoteAccess, &QCheckBox::toggled, this, [this] { clickRemote(); });
    connect(telForward, &QCheckBox::toggled, this, [this] { clickTelForward(); });
    connect(mailServerButton, &QPushButton::clicked, this, [this] {
        if (mailServerDialog)
            mailServerDialog();
    });
}

void mailbox_page::SetupWindow() {
    mailServerButton->setVisible(static_cast<bool>(mailServerDialog));
    {
        QSignalBlocker quiet(mailboxBox);
        mailboxBox->clear();
        mailboxBox->addItem(QStringLiteral("General Voice Mail Box"));
        for (int n = 0; n < 10; ++n)
            mailboxBox->addItem(QStringLiteral("Voice Mail Box #") + QString::number(n));
    }
    // The greetings: ogm<name>.wav in the program folder, in the order the
    // folder lists them.
    greetingBox->clear();
    const QFileInfoList files =
        QDir(QString::fromStdString(greetingDir), QStringLiteral("ogm*.wav"), QDir::Unsorted,
             QDir::Files | QDir::Hidden)
            .entryInfoList();
    // Strips the extension and the three letters of the prefix: ogmholiday.wav is listed as
    // "holiday", which is also the form stored in the mailbox's section.
    for (const QFileInfo& f : files)
        greetingBox->addItem(f.completeBaseName().mid(3));
    // With shown at -1, the save at the start of SetupMailBox does nothing. Otherwise a second
    // SetupWindow would write leftover control values over the mailbox shown before.
    shown = -1;
    SetupMailBox(0);
}

bool mailbox_page::eventFilter(QObject* watched, QEvent* event) {
    // A choice made by a key or the wheel on the closed list is a step:
    // `activated` arrives while the event is handled.
    if (watched == mailboxBox &&
        ((event->type() == QEvent::KeyPress && isStepKey(static_cast<QKeyEvent*>(event)->key())) ||
         (event->type() == QEvent::Wheel && mailboxBox->hasFocus()))) {
        stepping = true;
    }
    // A step key at either end of the list chooses nothing: a later choice
    // with the mouse is not a step.
    if (watched == mailboxBox && event->type() == QEvent::MouseButtonPress)
        stepping = false;
    return propertypage::eventFilter(watched, event);
}

QStringList mailbox_page::controlState() const {
    auto on = [](const QCheckBox* b) { return b->isChecked() ? QStringLiteral("1") : QString(); };
    return {greetingBox->currentText(),
            on(emailSend),
            emailEdit->text(),
            on(emailAttach),
            on(emailDelete),
            on(remoteAccess),
            passwordEdit->text(),
            on(telForward),
            telForwardEdit->text()};
}

bool mailbox_page::codeAcceptable() {
    // A code stored before, unused and untouched, does not stop the owner.
    const bool touched = shownState.size() > 6 && passwordEdit->text() != shownState[6];
    if (validRemoteCode(passwordEdit->text()) || (!remoteAccess->isChecked() && !touched))
        return true;
    boxes.warning(this, QStringLiteral("Remote Password"), QString::fromUtf8(codeRefusal));
    passwordEdit->setFocus();
    return false;
}

void mailbox_page::SetupMailBox(int p) {
    if (p < 0)
        p = 0;
    const int m = mailboxOfPosition(p);
    const QSignalBlocker quietSend(emailSend), quietAttach(emailAttach), quietRemote(remoteAccess),
        quietForward(telForward);
    if (p == 0) {
        // The general mailbox has no greeting of its own: the box shows none.
        greetingBox->setEnabled(false);
        greetingBox->setCurrentIndex(-1);
    } else {
        greetingBox->setEnabled(true);
        std::string ogm = config::readMailboxText(m, config::keys::mailboxOgm);
        int found = greetingBox->findText(QString::fromStdString(ogm),
                                          Qt::MatchExactly | Qt::MatchCaseSensitive);
        // A mailbox without a greeting shows none (and keeps none); one whose
        // greeting is gone shows the first.
        if (found < 0 && !ogm.empty() && greetingBox->count() > 0)
            found = 0;
        greetingBox->setCurrentIndex(found);
    }
    bool send = config::readMailboxSwitch(m, config::keys::emailsend);
    emailSend->setChecked(send);
    emailEdit->setEnabled(send);
    emailAttach->setEnabled(send);
    emailDelete->setEnabled(send);
    emailEdit->setText(QString::fromStdString(config::readMailboxText(m, config::keys::email)));
    bool attach = config::readMailboxSwitch(m, config::keys::emailattach);
    emailAttach->setChecked(attach);
    if (!attach)
        emailDelete->setEnabled(false);
    emailDelete->setChecked(config::readMailboxSwitch(m, config::keys::emaildelete));
    bool remote = config::readMailboxSwitch(m, config::keys::remoteaccess);
    remoteAccess->setChecked(remote);
    passwordEdit->setEnabled(remote);
    passwordEdit->setText(
        QString::fromStdString(config::readMailboxText(m, config::keys::password)));
    bool forward = config::readMailboxSwitch(m, config::keys::telforward);
    telForward->setChecked(forward);
    telForwardEdit->setEnabled(forward);
    telForwardEdit->setText(
        QString::fromStdString(config::readMailboxText(m, config::keys::telforwardnumber)));
    {
        QSignalBlocker quiet(mailboxBox);
        mailboxBox->setCurrentIndex(p);
    }
    shown = p;
    shownState = controlState();
}

// Disabled controls are written too, so switching a feature off keeps its address, number or
// password for later.
bool mailbox_page::GetMailBox() {
    if (shown < 0)
        return true;
    const int m = mailboxOfPosition(shown);
    bool ok = true;
    // With no greeting selected, the stored name is left alone rather than replaced by an empty
    // one.
    if (shown > 0 && greetingBox->currentIndex() >= 0)
        ok = config::writeMailboxText(
                 m, config::keys::mailboxOgm,
                 platform::cutToBuffer(greetingBox->currentText().toStdString(), longBuffer)) &&
             ok;
    // The write stands to the left of && so that it runs even after an earlier failure; with ok
    // first, one failed write would skip all the rest.
    ok = config::writeMailboxSwitch(m, config::keys::emailsend, emailSend->isChecked()) && ok;
    ok = config::writeMailboxText(m, config::keys::email, boxText(emailEdit, longBuffer)) && ok;
    ok = config::writeMailboxSwitch(m, config::keys::emailattach, emailAttach->isChecked()) && ok;
    ok = config::writeMailboxSwitch(m, config::keys::emaildelete, emailDelete->isChecked()) && ok;
    ok = config::writeMailboxSwitch(m, config::keys::remoteaccess, remoteAccess->isChecked()) && ok;
    ok = config::writeMailboxSwitch(m, config::keys::telforward, telForward->isChecked()) && ok;
    ok = config::writeMailboxText(m, config::keys::password, boxText(passwordEdit, shortBuffer)) &&
         ok;
    ok = config::writeMailboxText(m, config::keys::telforwardnumber,
                                  boxText(telForwardEdit, shortBuffer)) &&
         ok;
    return ok;
}

void mailbox_page::changeMBX() {
    const bool step = stepping;
    stepping = false;
    const int p = mailboxBox->currentIndex();
    // The mailbox already shown: nothing to save, nothing to show again.
    if (p == shown || p < 0)
        return;
    // A mailbox only passed on the way with the keys or the wheel, left as
    // it was read, is not written: only the one the owner left is.
    const bool passedOnly = shownByStep && controlState() == shownState;
    if (!passedOnly) {
        bool saved = codeAcceptable();
        if (saved && !GetMailBox()) {
            saved = false;
            if (writeFailed)
                writeFailed();
        }
        if (!saved) {
            // The mailbox stays shown with the owner's values.
            const QSignalBlocker quiet(mailboxBox);
            mailboxBox->setCurrentIndex(shown);
            return;
        }
    }
    SetupMailBox(p);
    shownByStep = step;
}

void mailbox_page::clickEmail() {
    if (!emailSend->isChecked()) {
        emailEdit->setEnabled(false);
        emailAttach->setEnabled(false);
        emailDelete->setEnabled(false);
        return;
    }
    if (mailAvailable && mailAvailable()) {
        emailEdit->setEnabled(true);
        emailAttach->setEnabled(true);
        emailDelete->setEnabled(emailAttach->isChecked());
        return;
    }
    boxes.warning(this, QStringLiteral("Mail Not Available"), QString::fromUtf8(mailRefusal));
    const QSignalBlocker quiet(emailSend);
    emailSend->setChecked(false);
}

void mailbox_page::clickEmailAttach() {
    emailDelete->setEnabled(emailSend->isChecked() && emailAttach->isChecked());
}

void mailbox_page::clickRemote() {
    passwordEdit->setEnabled(remoteAccess->isChecked());
}

void mailbox_page::clickTelForward() {
    telForwardEdit->setEnabled(telForward->isChecked());
}

// Reports on the mailbox now shown only; a failure during an earlier switch is kept in writeFailed
// and does not change this result.
bool mailbox_page::Apply() {
    return GetMailBox();
}

bool mailbox_page::Acceptable() {
    return shown < 0 || codeAcceptable();
}

} // namespace ui

/*
 * Edits the outgoing mail settings and tries them out. The form starts from stored, the settings
 * read from the file, and formSettings turns the boxes back into a settings value that both save
 * and sendTest check. OK goes through save, which replaces stored once the file is written; a test
 * mail uses the form as it stands, without saving it.
 */
#include "ui/mailserver_dlg.h"

#include "mail/mailsetup.h"
#include "platform/mail/mailworker.h"
#include "ui/prompter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ui {

namespace {

// Positions of the security box.
const platform::smtpsecurity securities[] = {
    platform::smtpsecurity::starttls, platform::smtpsecurity::tls, platform::smtpsecurity::none};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Trims stray blanks around pasted values; the password does not go through here, since blanks may
// belong to it.
std::string text(const QLineEdit* e) {
    return e->text().trimmed().toStdString();
}

} // namespace

// stored is read through the member path, not the parameter, which has been moved from by then.
// This relies on path being declared before stored in the class.
mailserver_dlg::mailserver_dlg(std::string file, platform::mailworker& mailWorker,
                               prompter& messageBoxes, QWidget* parent)
    : QDialog(parent), path(std::move(file)), stored(platform::readSmtpSettings(path)),
      worker(mailWorker), boxes(messageBoxes) {
    setObjectName(QStringLiteral("mailserver_dlg"));
    setWindowTitle(QString::fromUtf8(mailServerTitle));
    setMinimumWidth(380);
    auto* form = new QFormLayout(this);
    server = new QLineEdit(q(stored.server), this);
    form->addRow(QStringLiteral("SMTP &server:"), server);
    security = new QComboBox(this);
    security->addItems({QStringLiteral("STARTTLS"), QStringLiteral("TLS"), QStringLiteral("none")});
    // Box positions are indexes into securities, so the items added above must keep that array's
    // order.
    for (int i = 0; i < 3; ++i)
        if (securities[i] == stored.security)
            security->setCurrentIndex(i);
    form->addRow(QStringLiteral("S&ecurity:"), security);
    // Port 0 means the default for the chosen security: the box stays empty and the placeholder
    // shows the port that would be used.
    port = new QLineEdit(stored.port > 0 ? QString::number(stored.port) : QString(), this);
    form->addRow(QStringLiteral("&Port:"), port);
    auto showDefaultPort = [this] {
        platform::smtpsettings d;
        // currentIndex is -1 when nothing is selected; qMax turns that into the first entry
        // instead of reading before the array.
        d.security = securities[qMax(0, security->currentIndex())];
        port->setPlaceholderText(QString::number(d.effectivePort()));
    };
    showDefaultPort();
    connect(security, &QComboBox::currentIndexChanged, this, showDefaultPort);
    user = new QLineEdit(q(stored.user), this);
    user->setPlaceholderText(QStringLiteral("no login"));
    form->addRow(QStringLiteral("Login &user:"), user);
    password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    // The box never receives the stored password; the placeholder only tells that there is one.
    password->setPlaceholderText(stored.password.empty() ? QString()
                                                         : QStringLiteral("(unchanged)"));
    form->addRow(QStringLiteral("Pass&word:"), password);
    noPassword = new QCheckBox(QStringLiteral("No password"), this);
    form->addRow(QString(), noPassword);
    connect(noPassword, &QCheckBox::toggled, password, &QWidget::setDisabled);
    sender = new QLineEdit(q(stored.from), this);
    form->addRow(QStringLiteral("Se&nder address:"), sender);
    testTo = new QLineEdit(this);
    testTo->setAccessibleName(QStringLiteral("Test mail to"));
    testButton = new QPushButton(QStringLiteral("Send &test mail"), this);
    // Otherwise Enter in one of the boxes could press this button, as it comes before OK, and send
    // a mail.
    testButton->setAutoDefault(false);
    form->addRow(testButton, testTo);
    outcome = new QLabel(this);
    outcome->setObjectName(QStringLiteral("outcome"));
    outcome->setWordWrap(true);
    outcome->setTextFormat(Qt::PlainText);
    form->addRow(outcome);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    connect(testButton, &QPushButton::clicked, this, [this] { sendTest(); });
}

// Starts from a copy of stored, so whatever has no box on the form is carried over unchanged.
platform::smtpsettings mailserver_dlg::formSettings() const {
    platform::smtpsettings s = stored;
    s.problem.clear();
    s.server = text(server);
    s.security = securities[qMax(0, security->currentIndex())];
    s.port = 0;
    // An empty box leaves 0, the default port. Text that parsePort refuses becomes -1, so that a
    // typing error is not mistaken for the default.
    if (!text(port).empty() && !mail::parsePort(text(port), s.port))
        s.port = -1;
    s.user = text(user);
    // No login means no password either. The check box comes first, so text typed before it was
    // ticked is ignored; an empty password box falls through both branches and keeps the copy from
    // stored.
    if (noPassword->isChecked() || s.user.empty())
        s.password.clear();
    else if (!password->text().isEmpty())
        s.password = password->text().toStdString();
    s.from = text(sender);
    if (s.from.empty() && s.user.find('@') != std::string::npos)
        s.from = s.user;
    return s;
}

// The checks run from refusal to question to write, so the user is asked only about settings that
// could be saved. Each early return leaves both the file and stored as they were.
bool mailserver_dlg::save() {
    const platform::smtpsettings s = formSettings();
    if (std::string complaint = mail::checkMailSettings(s); !complaint.empty()) {
        boxes.warning(this, QString::fromUtf8(mailServerTitle), q(complaint));
        return false;
    }
    if (std::string warning = mail::clearPasswordWarning(s); !warning.empty()) {
        if (boxes.questionYesNo(this, QString::fromUtf8(mailServerTitle),
                                q(warning) + QStringLiteral("\n\nSave these settings anyway?")) !=
            boxanswer::yes)
            return false;
    }
    if (!platform::writeSmtpSettings(s, path)) {
        boxes.warning(this, QString::fromUtf8(mailServerTitle),
                      QStringLiteral("The mail server settings could not be saved: %1 cannot be "
                                     "written. The file keeps its earlier settings.")
                          .arg(q(path)));
        return false;
    }
    // From here on an empty password box stands for the password just written, if the dialog stays
    // in use.
    stored = s;
    return true;
}

void mailserver_dlg::accept() {
    if (save())
        QDialog::accept();
}

void mailserver_dlg::sendTest() {
    const platform::smtpsettings s = formSettings();
    std::string complaint = mail::checkMailSettings(s);
    // The recipient is checked only when the settings pass, so the first complaint is the one
    // shown.
    if (complaint.empty() && !mail::isUsableSender(text(testTo)))
        complaint = mail::addressComplaint;
    if (!complaint.empty()) {
        outcome->setText(q(complaint));
        return;
    }
    outcome->setText(QStringLiteral("Sending the test mail..."));
    // Stays disabled until the result arrives, so only one test from this dialog is under way at a
    // time.
    testButton->setEnabled(false);
    // The dialog may be closed and destroyed before the worker answers; the guarded pointer then
    // turns null and the result is dropped. The recipient is copied as well, so the outcome names
    // the address used even if the box has been edited since.
    QPointer<mailserver_dlg> self(this);
    const std::string to = text(testTo);
    worker.submit(s, mail::testMail(to, "the mail server settings"),
                  [self, to](const platform::sendresult& r) {
                      if (!self)
                          return;
                      self->testButton->setEnabled(true);
                      self->outcome->setText(
                          r.accepted ? q("The server accepted the test mail to " + to + ".")
                                     : q("The test mail failed: " + r.error));
                  });
}

} // namespace ui

#include "ui/sipline_dlg.h"

#include "platform/telephony/sip/sipconfigcheck.h"
#include "platform/telephony/sip/sipstatus.h"
#include "ui/prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <map>

namespace ui {

namespace {

using platform::sip::siptransport;

// In the order of the combo box's entries: the constructor and formDevice turn an index into a
// transport through this array, so both lists must change together.
const siptransport transports[] = {siptransport::udp, siptransport::tcp, siptransport::tls};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Trims blanks around the entry; the password is read without this, as blanks may belong to it.
std::string text(const QLineEdit* e) {
    return e->text().trimmed().toStdString();
}

} // namespace

std::string registrationText(const platform::sip::devicestatus& s, bool hasRegistrar) {
    using reg = platform::sip::devicestatus::reg;
    if (!s.listening && !s.problem.empty() && s.registration == reg::none)
        return "not listening: " + s.problem;
    switch (s.registration) {
    case reg::registered:
        return "registered";
    case reg::registering:
        return "registering";
    case reg::failed:
        // In the words the main window and the tray use for the same trouble.
        return s.problem.empty() ? std::string("not registered: refused")
                                 : platform::sip::registrationTrouble(s.problem);
    case reg::none:
        break;
    }
    return hasRegistrar ? "not registered" : "no registrar: calls to " + s.address + " are taken";
}

sipline_dlg::sipline_dlg(std::string path, unsigned deviceIndex,
                         const platform::sip::sipdevice& current,
                         std::function<platform::sip::devicestatus()> deviceStatus,
                         prompter& messageBoxes, QWidget* parent)
    : QDialog(parent), file(std::move(path)), index(deviceIndex), stored(current),
      status(std::move(deviceStatus)), boxes(messageBoxes) {
    setObjectName(QStringLiteral("sipline_dlg"));
    setWindowTitle(QString::fromUtf8(sipLineTitle));
    setMinimumWidth(420);
    auto* form = new QFormLayout(this);
    auto field = [&](const char* label, const std::string& value) {
        auto* e = new QLineEdit(q(value), this);
        form->addRow(QString::fromUtf8(label), e);
        return e;
    };
    name = field("&Name:", stored.name);
    std::string bindText = stored.bind.host.find(':') != std::string::npos
                               ? "[" + stored.bind.host + "]"
                               : stored.bind.host;
    if (stored.bind.port)
        bindText += ":" + std::to_string(stored.bind.port);
    bind = field("&Bind address:port:", bindText);
    registrar = field("&Registrar:", stored.registrar);
    registrar->setPlaceholderText(QStringLiteral("none: calls to any user are taken"));
    user = field("&User:", stored.user);
    user->setPlaceholderText(QString::fromStdString(platform::sip::defaultDevice().user));
    authUser =
        field("&Authentication user:", stored.authUser == stored.user ? "" : stored.authUser);
    authUser->setPlaceholderText(QStringLiteral("the user"));
    password = field("Pass&word:", "");
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(stored.password.empty() ? QString()
                                                         : QStringLiteral("(unchanged)"));
    // Kept as the password is: masked, never shown back.
    mwiPassword = field("Messa&ge-waiting password:", "");
    mwiPassword->setEchoMode(QLineEdit::Password);
    mwiPassword->setPlaceholderText(stored.mwiPassword.empty()
                                        ? QStringLiteral("none asked of phones")
                                        : QStringLiteral("(unchanged)"));
    displayName = field("&Display name:", stored.displayName);
    transport = new QComboBox(this);
    transport->addItems({QStringLiteral("udp"), QStringLiteral("tcp"), QStringLiteral("tls")});
    for (int i = 0; i < 3; ++i)
        if (transports[i] == stored.transport)
            transport->setCurrentIndex(i);
    form->addRow(QStringLiteral("&Transport:"), transport);
    outboundProxy = field("&Outbound proxy:", stored.outboundProxy);
    dialDomain = field("Dial do&main:", stored.dialDomain);
    ringSeconds = new QSpinBox(this);
    ringSeconds->setRange(1, 3600);
    ringSeconds->setValue(static_cast<int>(stored.ringSeconds));
    ringSeconds->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("Seconds between r&ings:"), ringSeconds);
    noAnswerSeconds = new QSpinBox(this);
    noAnswerSeconds->setRange(5, 3600);
    noAnswerSeconds->setValue(static_cast<int>(stored.noAnswerSeconds));
    noAnswerSeconds->setSuffix(QStringLiteral(" s"));
    form->addRow(QStringLiteral("No-answer time (&s):"), noAnswerSeconds);
    rtpPorts = field("RT&P ports:", stored.rtpPortMin ? std::to_string(stored.rtpPortMin) + "-" +
                                                            std::to_string(stored.rtpPortMax)
                                                      : std::string());
    rtpPorts->setPlaceholderText(QStringLiteral("16384-32766"));
    registration = new QLabel(this);
    registration->setObjectName(QStringLiteral("registration"));
    registration->setTextFormat(Qt::PlainText);
    registration->setWordWrap(true);
    form->addRow(QStringLiteral("Registration:"), registration);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, [this] { showStatus(); });
    refresh->start(500);
    showStatus();
}

void sipline_dlg::showStatus() {
    if (!status) {
        registration->setText(QStringLiteral("not running yet"));
        return;
    }
    // Goes by the stored registrar, not the text being typed, as the status is that of the device
    // running now.
    registration->setText(q(registrationText(status(), !stored.registrar.empty())));
}

bool sipline_dlg::formDevice(platform::sip::sipdevice& d, std::string& complaint) const {
    // The form read as the provider reads the file, with the same checks.
    const std::map<std::string, std::string, std::less<>> values = {
        {"name", text(name)},
        {"bind", text(bind)},
        {"registrar", text(registrar)},
        {"user", text(user)},
        {"authuser", text(authUser)},
        {"password", password->text().isEmpty() ? stored.password : password->text().toStdString()},
        {"mwipassword",
         mwiPassword->text().isEmpty() ? stored.mwiPassword : mwiPassword->text().toStdString()},
        {"displayname", text(displayName)},
        {"transport", platform::sip::transportName(transports[qMax(0, transport->currentIndex())])},
        {"outboundproxy", text(outboundProxy)},
        {"dialdomain", text(dialDomain)},
        {"ringseconds", std::to_string(ringSeconds->value())},
        {"noanswerseconds", std::to_string(noAnswerSeconds->value())},
        // Keys the dialog does not show are kept as the file has them.
        {"acceptfrom", stored.acceptFrom},
        {"mediaenc", platform::sip::mediaEncName(stored.mediaEnc)},
        {"rtpports", text(rtpPorts)},
        {"realm", stored.realm},
        {"tlsca", stored.tlsCa},
        {"tlsfingerprint", stored.tlsFingerprint},
    };
    // A line after the first listens on the first one's address when no
    // address is given.
    std::string firstHost;
    if (index > 0) {
        std::vector<platform::sip::sipdevice> devices = platform::sip::loadDevices(file, nullptr);
        if (!devices.empty())
            firstHost = devices.front().bind.host;
    }
    d = platform::sip::readDeviceValues(
        [&](std::string_view key) {
            auto it = values.find(key);
            return it == values.end() ? std::string() : it->second;
        },
        index, firstHost, nullptr);
    if (!d.invalid.empty()) {
        complaint = "This line cannot be used: " + d.invalid + ".";
        return false;
    }
    return true;
}

bool sipline_dlg::save() {
    // A local device, so that a refused form or a failed write leaves `stored` untouched.
    platform::sip::sipdevice d;
    std::string complaint;
    if (!formDevice(d, complaint)) {
        boxes.warning(this, QString::fromUtf8(sipLineTitle), q(complaint));
        return false;
    }
    if (!platform::sip::writeDevice(file, index, d)) {
        boxes.warning(this, QString::fromUtf8(sipLineTitle),
                      QStringLiteral("The line could not be saved: telephony.ini cannot be "
                                     "written. The file keeps its earlier settings."));
        return false;
    }
    // The new baseline: a further save() with an empty password box keeps the password just
    // written, not the earlier one.
    stored = d;
    return true;
}

// A failed save has already shown its message; the dialog stays open with the entries as typed.
void sipline_dlg::accept() {
    if (save())
        QDialog::accept();
}

} // namespace ui

#include "ui/sipline_dlg.h"

#include "ui/prompter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

namespace ui {

namespace {

using platform::sip::siptransport;

const siptransport transports[] = {siptransport::udp, siptransport::tcp, siptransport::tls};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

std::string text(const QLineEdit* e) {
    return e->text().trimmed().toStdString();
}

// A registrar or proxy: "host[:port]" or a SIP URI.
bool usableServer(const std::string& v) {
    if (v.empty())
        return true;
    if (v.rfind("sip:", 0) == 0 || v.rfind("sips:", 0) == 0) {
        platform::sip::hostport hp;
        std::string rest = v.substr(v.find(':') + 1);
        rest = rest.substr(rest.find('@') == std::string::npos ? 0 : rest.find('@') + 1);
        rest = rest.substr(0, rest.find(';'));
        return platform::sip::parseHostPort(rest, hp);
    }
    platform::sip::hostport hp;
    return platform::sip::parseHostPort(v, hp);
}

bool usableUser(const std::string& v) {
    if (v.empty())
        return false;
    for (char c : v)
        if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == ':' || c == '<' || c == '>' ||
            c == ';' || c == '"')
            return false;
    return true;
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
        return "not registered: " + (s.problem.empty() ? std::string("refused") : s.problem);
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
    authUser =
        field("&Authentication user:", stored.authUser == stored.user ? "" : stored.authUser);
    authUser->setPlaceholderText(QStringLiteral("the user"));
    password = field("Pass&word:", "");
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(stored.password.empty() ? QString()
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
    form->addRow(QStringLiteral("No-answer &time:"), noAnswerSeconds);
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
    registration->setText(q(registrationText(status(), !stored.registrar.empty())));
}

bool sipline_dlg::formDevice(platform::sip::sipdevice& d, std::string& complaint) const {
    d = stored;
    d.name = text(name);
    d.bind = {};
    if (!text(bind).empty() && !platform::sip::parseHostPort(text(bind), d.bind)) {
        // A port alone is not enough; the host and an optional port.
        complaint = "Please give the bind address as host:port, such as 192.0.2.7:5060.";
        return false;
    }
    if (text(bind).empty())
        d.bind = platform::sip::defaultDevice().bind;
    d.registrar = text(registrar);
    d.outboundProxy = text(outboundProxy);
    if (!usableServer(d.registrar) || !usableServer(d.outboundProxy)) {
        complaint = "Please give the registrar and proxy as host[:port] or a sip: address.";
        return false;
    }
    d.user = text(user);
    d.authUser = text(authUser).empty() ? d.user : text(authUser);
    if (!usableUser(d.user) || !usableUser(d.authUser)) {
        complaint = "Please give a user name without spaces, '@' or ':'.";
        return false;
    }
    if (!password->text().isEmpty())
        d.password = password->text().toStdString();
    d.displayName = text(displayName);
    d.transport = transports[qMax(0, transport->currentIndex())];
    d.dialDomain = text(dialDomain);
    platform::sip::hostport hp;
    if (!d.dialDomain.empty() && !platform::sip::parseHostPort(d.dialDomain, hp)) {
        complaint = "Please give the dial domain as a host name.";
        return false;
    }
    d.ringSeconds = static_cast<unsigned>(ringSeconds->value());
    d.noAnswerSeconds = static_cast<unsigned>(noAnswerSeconds->value());
    return true;
}

bool sipline_dlg::save() {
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
    stored = d;
    return true;
}

void sipline_dlg::accept() {
    if (save())
        QDialog::accept();
}

} // namespace ui

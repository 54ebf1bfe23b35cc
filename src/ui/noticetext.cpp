#include "ui/noticetext.h"

#include "config/configkeys.h"
#include "messages/infotext.h"

#include <QRegularExpression>

#include <cctype>
#include <string>

namespace ui {

namespace {

const config::configkey notifyKey{
    "settings", "notify", "on", 19, config::valuekind::text, config::dynamicdefault::none};

} // namespace

bool isNoMessage(std::string_view infoText) {
    constexpr std::string_view none = " No Message";
    return infoText.size() >= none.size() && infoText.substr(infoText.size() - none.size()) == none;
}

noticetext messageNotice(std::string_view infoText, int waiting, std::string_view callerShown) {
    QString text = QString::fromUtf8(infoText.data(), static_cast<qsizetype>(infoText.size()));
    int box = messages::mailboxOfText(infoText);
    if (box >= 0)
        text = text.mid(3);
    QString when, caller, length;
    static const QRegularExpression start(
        QStringLiteral("^(\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d) ?"));
    QRegularExpressionMatch m = start.match(text);
    if (m.hasMatch()) {
        when = m.captured(1);
        text = text.mid(m.capturedLength());
    }
    static const QRegularExpression end(QStringLiteral(" (\\d+:\\d\\d|No Message)$"));
    m = end.match(text);
    if (m.hasMatch()) {
        length = m.captured(1);
        text = text.left(m.capturedStart());
    }
    caller = callerShown.empty() ? text.trimmed()
                                 : QString::fromUtf8(callerShown.data(),
                                                     static_cast<qsizetype>(callerShown.size()));
    if (caller.isEmpty())
        caller = QStringLiteral("No Caller ID");

    noticetext n;
    n.title = QStringLiteral("New message");
    QStringList body;
    body << QStringLiteral("From: ") + caller;
    body << QStringLiteral("Mailbox: ") +
                (box < 0 ? QStringLiteral("general") : QString::number(box));
    if (!length.isEmpty())
        body << QStringLiteral("Length: ") + length;
    if (!when.isEmpty())
        body << QStringLiteral("Received: ") + when;
    if (waiting > 1)
        body << QStringLiteral("%1 new messages wait").arg(waiting);
    n.body = body.join(u'\n');
    return n;
}

noticetext callNotice(const attendant::callinprogress& c) {
    noticetext n;
    n.title = QStringLiteral("Recording a message");
    QString caller = QString::fromStdString(c.caller);
    if (caller.isEmpty())
        caller = QStringLiteral("No Caller ID");
    n.body = QStringLiteral("From: ") + caller + QStringLiteral("\nLine %1: recording").arg(c.line);
    if (c.heard)
        n.body += QStringLiteral(", you are listening");
    return n;
}

QStringList callActions(bool heard) {
    return {heard ? QStringLiteral("stop") : QStringLiteral("listen"),
            heard ? QStringLiteral("Stop listening") : QStringLiteral("Listen"),
            QStringLiteral("pickup"),
            QStringLiteral("Pick up"),
            QStringLiteral("show"),
            QStringLiteral("Show")};
}

notifywhen notifySetting() {
    std::string v = config::readText(notifyKey);
    for (char& c : v)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v == "off" || v == "no" || v == "0")
        return notifywhen::never;
    if (v == "all")
        return notifywhen::all;
    return notifywhen::messages;
}

} // namespace ui

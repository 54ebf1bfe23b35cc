#include "ui/notifier.h"

#include "platform/base/log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <cstdlib>

namespace ui {

namespace {

const char* const service = "org.freedesktop.Notifications";
const char* const path = "/org/freedesktop/Notifications";
const char* const iface = "org.freedesktop.Notifications";

std::size_t slot(notifier::kind k) {
    return static_cast<std::size_t>(k);
}

} // namespace

notifier::notifier() = default;
notifier::~notifier() = default;

bool notifier::connectBus() {
    if (tried)
        return connected;
    tried = true;
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        unavailable(QStringLiteral("the session has no D-Bus session bus"));
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        unavailable(QStringLiteral("the session bus cannot be reached: ") +
                    bus.lastError().message());
        return false;
    }
    bus.connect(QString(), QString::fromUtf8(path), QString::fromUtf8(iface),
                QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus.connect(QString(), QString::fromUtf8(path), QString::fromUtf8(iface),
                QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
    connected = true;
    // A service that reads markup in bodies gets the body escaped (a
    // caller's name comes from outside); until it answers, assume it does.
    QDBusMessage caps =
        QDBusMessage::createMethodCall(QString::fromUtf8(service), QString::fromUtf8(path),
                                       QString::fromUtf8(iface), QStringLiteral("GetCapabilities"));
    auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(caps), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (!reply.isError())
            markup = reply.value().contains(QStringLiteral("body-markup"));
    });
    return true;
}

void notifier::unavailable(const QString& why) {
    if (logged)
        return;
    logged = true;
    platform::logLine("desktop", "desktop notifications are not shown: " + why.toStdString());
}

void notifier::notify(kind k, const QString& title, const QString& body,
                      const QStringList& actions) {
    if (!connectBus())
        return;
    pendingnotice& p = pending[slot(k)];
    // While one is on its way its id is not known yet: the newest waits and
    // then replaces it, so that notices of one kind never stack.
    if (p.inFlight) {
        p.waiting = true;
        p.title = title;
        p.body = body;
        p.actions = actions;
        return;
    }
    send(k, title, body, actions);
}

void notifier::send(kind k, const QString& title, const QString& body, const QStringList& actions) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromUtf8(service), QString::fromUtf8(path),
                                       QString::fromUtf8(iface), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orukepora"));
    call << QString::fromUtf8(appName) << shown[slot(k)] << QStringLiteral("orukepora") << title
         << (markup ? body.toHtmlEscaped() : body) << actions << hints << qint32(-1);
    pending[slot(k)].inFlight = true;
    auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, k](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        pendingnotice& p = pending[slot(k)];
        p.inFlight = false;
        if (reply.isError())
            unavailable(reply.error().name() + QStringLiteral(": ") + reply.error().message());
        else
            shown[slot(k)] = reply.value();
        if (p.waiting) {
            p.waiting = false;
            send(k, p.title, p.body, p.actions);
        }
    });
}

void notifier::withdraw(kind k) {
    pending[slot(k)].waiting = false;
    uint id = shown[slot(k)];
    if (id == 0 || !connected)
        return;
    shown[slot(k)] = 0;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromUtf8(service), QString::fromUtf8(path), QString::fromUtf8(iface),
        QStringLiteral("CloseNotification"));
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
}

void notifier::actionInvoked(uint id, const QString& key) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (id == 0 || shown[i] != id)
            continue;
        if (onAction)
            onAction(static_cast<kind>(i), key);
        return;
    }
}

void notifier::notificationClosed(uint id, uint) {
    for (uint& s : shown)
        if (s == id)
            s = 0;
}

} // namespace ui

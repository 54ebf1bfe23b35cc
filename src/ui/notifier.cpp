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

QDBusMessage method(const char* name) {
    return QDBusMessage::createMethodCall(QString::fromUtf8(service), QString::fromUtf8(path),
                                          QString::fromUtf8(iface), QString::fromUtf8(name));
}

} // namespace

bool dbusnoticebus::open(QString& why) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        why = QStringLiteral("the session has no D-Bus session bus");
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        why = QStringLiteral("the session bus cannot be reached: ") + bus.lastError().message();
        return false;
    }
    bus.connect(QString(), QString::fromUtf8(path), QString::fromUtf8(iface),
                QStringLiteral("ActionInvoked"), this, SLOT(actionSignal(uint, QString)));
    bus.connect(QString(), QString::fromUtf8(path), QString::fromUtf8(iface),
                QStringLiteral("NotificationClosed"), this, SLOT(closedSignal(uint, uint)));
    // A service that reads markup in bodies gets the body escaped (a
    // caller's name comes from outside); until it answers, assume it does.
    auto* watch = new QDBusPendingCallWatcher(bus.asyncCall(method("GetCapabilities")), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QStringList> reply = *w;
        w->deleteLater();
        if (!reply.isError())
            markup = reply.value().contains(QStringLiteral("body-markup"));
    });
    return true;
}

void dbusnoticebus::show(uint replaces, const QString& title, const QString& body,
                         const QStringList& actions, bool lasting,
                         std::function<void(uint id, const QString& error)> done) {
    QDBusMessage call = method("Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orukepora"));
    if (lasting)
        hints.insert(QStringLiteral("resident"), true);
    call << QString::fromUtf8(notifier::appName) << replaces << QStringLiteral("orukepora") << title
         << body << actions << hints << qint32(lasting ? 0 : -1);
    auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* w) {
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError())
                    done(0, reply.error().name() + QStringLiteral(": ") + reply.error().message());
                else
                    done(reply.value(), QString());
            });
}

void dbusnoticebus::close(uint id) {
    QDBusMessage call = method("CloseNotification");
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
}

void dbusnoticebus::actionSignal(uint id, const QString& key) {
    if (actionInvoked)
        actionInvoked(id, key);
}

void dbusnoticebus::closedSignal(uint id, uint) {
    if (closed)
        closed(id);
}

notifier::notifier() {
    useBus(std::make_unique<dbusnoticebus>());
}

void notifier::useBus(std::unique_ptr<noticebus> b) {
    bus = std::move(b);
    bus->actionInvoked = [this](uint id, const QString& key) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
            if (id == 0 || shown[i] != id)
                continue;
            if (i < kinds && onAction)
                onAction(static_cast<kind>(i), key);
            if (i >= kinds && onCallAction)
                onCallAction(static_cast<int>(i - kinds), key);
            return;
        }
    };
    bus->closed = [this](uint id) {
        for (uint& s : shown)
            if (s == id)
                s = 0;
    };
}

notifier::~notifier() {
    // The service's signals reach no notifier once it is gone.
    bus->actionInvoked = nullptr;
    bus->closed = nullptr;
}

std::size_t notifier::callSlot(int line) {
    return kinds + static_cast<std::size_t>(line < 0 || line >= maxCalls ? 0 : line);
}

bool notifier::connectBus() {
    if (tried)
        return connected;
    tried = true;
    QString why;
    if (!bus->open(why)) {
        unavailable(why);
        return false;
    }
    connected = true;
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
    notifySlot(slot(k), title, body, actions);
}

void notifier::withdraw(kind k) {
    withdrawSlot(slot(k));
}

void notifier::notifyCall(int line, const QString& title, const QString& body,
                          const QStringList& actions) {
    notifySlot(callSlot(line), title, body, actions);
}

void notifier::withdrawCall(int line) {
    withdrawSlot(callSlot(line));
}

void notifier::fileCall(int line, const QString& title, const QString& body,
                        const QStringList& actions) {
    std::size_t c = callSlot(line), m = slot(kind::message);
    uint id = shown[c];
    if (!connected || id == 0) {
        // Its id is not known yet (or it is gone): it goes when the service
        // answers, and the message notice comes as usual.
        withdrawSlot(c);
        notifySlot(m, title, body, actions);
        return;
    }
    // An update of the call's notice on its way is stale now: its answer
    // names `id`, which the message notice keeps.
    pendingnotice& pc = pending[c];
    ++pc.ticket;
    pc.inFlight = pc.waiting = false;
    shown[c] = 0;
    // The message notice shown so far goes; so does one on its way.
    pendingnotice& pm = pending[m];
    if (pm.inFlight) {
        ++pm.ticket;
        pm.inFlight = pm.waiting = false;
    }
    if (shown[m] != 0 && shown[m] != id)
        bus->close(shown[m]);
    shown[m] = id;
    send(m, title, body, actions);
}

void notifier::notifySlot(std::size_t s, const QString& title, const QString& body,
                          const QStringList& actions) {
    if (!connectBus())
        return;
    pendingnotice& p = pending[s];
    // While one is on its way its id is not known yet: the newest waits and
    // then replaces it, so that notices of one kind never stack.
    if (p.inFlight) {
        p.waiting = true;
        p.title = title;
        p.body = body;
        p.actions = actions;
        return;
    }
    send(s, title, body, actions);
}

void notifier::withdrawSlot(std::size_t s) {
    pendingnotice& p = pending[s];
    p.waiting = false;
    if (p.inFlight) {
        // Closed when the service answers with its id.
        ++p.ticket;
        p.inFlight = false;
    }
    uint id = shown[s];
    if (id == 0 || !connected)
        return;
    shown[s] = 0;
    bus->close(id);
}

void notifier::send(std::size_t s, const QString& title, const QString& body,
                    const QStringList& actions) {
    pendingnotice& p = pending[s];
    p.inFlight = true;
    unsigned ticket = ++p.ticket;
    bus->show(shown[s], title, bus->markup ? body.toHtmlEscaped() : body, actions, s >= kinds,
              [this, s, ticket](uint id, const QString& error) { answered(s, ticket, id, error); });
}

void notifier::answered(std::size_t s, unsigned ticket, uint id, const QString& error) {
    pendingnotice& p = pending[s];
    if (ticket != p.ticket) {
        // Withdrawn or handed over while on its way: what it showed goes,
        // unless a notice kept its id.
        if (id != 0 && !isShown(id))
            bus->close(id);
        return;
    }
    p.inFlight = false;
    if (!error.isEmpty())
        unavailable(error);
    else
        shown[s] = id;
    if (p.waiting) {
        p.waiting = false;
        send(s, p.title, p.body, p.actions);
    }
}

bool notifier::isShown(uint id) const {
    for (uint s : shown)
        if (s == id)
            return true;
    return false;
}

} // namespace ui

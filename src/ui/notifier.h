// notifier: desktop notifications through the session's notification
// service (org.freedesktop.Notifications on the D-Bus session bus).
//
// Each kind of notice keeps one notification on the desktop: a new one of
// the same kind replaces it (its id as replaces_id) instead of stacking.
// Actions the owner picks come back through onAction with the kind and the
// action's key.
//
// The bus is reached only when the session has one (DBUS_SESSION_BUS_ADDRESS
// set) and only at the first notice, so a window that never notifies never
// connects, and no bus is ever launched. Without a bus or a notification
// service nothing is shown and one line is logged; later notices try again
// silently (a service may start later).
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace ui {

class notifier : public QObject {
    Q_OBJECT
public:
    enum class kind { message, line, lockout };

    notifier();
    ~notifier() override;

    // Shows (or replaces) the notification of `k`. `actions` are pairs of
    // key and label ("play", "Play").
    void notify(kind k, const QString& title, const QString& body, const QStringList& actions = {});
    // Takes the notification of `k` off the desktop, if one is shown.
    void withdraw(kind k);

    // The owner picked an action of a notification of `k`.
    std::function<void(kind k, const QString& key)> onAction;

    // The application name in the notifications.
    static constexpr const char* appName = "Kepora";

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    bool connectBus();
    void unavailable(const QString& why);
    void send(kind k, const QString& title, const QString& body, const QStringList& actions);

    // Per kind: a Notify on its way, and the newest notice waiting for it.
    struct pendingnotice {
        bool inFlight = false;
        bool waiting = false;
        QString title, body;
        QStringList actions;
    };
    std::array<pendingnotice, 3> pending{};
    bool tried = false;          // the bus was looked for
    bool connected = false;      // the bus is there and its signals are connected
    bool logged = false;         // the one line about missing notifications was logged
    bool markup = true;          // the service reads markup in bodies
    std::array<uint, 3> shown{}; // per kind: the id of the notification shown, 0 none
};

} // namespace ui

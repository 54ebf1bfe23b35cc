// notifier: desktop notifications through the session's notification
// service (org.freedesktop.Notifications on the D-Bus session bus).
//
// Each kind of notice keeps one notification on the desktop: a new one of
// the same kind replaces it (its id as replaces_id) instead of stacking.
// Actions the owner picks come back through onAction with the kind and the
// action's key. Calls being recorded have one notice per line (notifyCall);
// when the call's message is filed, fileCall turns that notification into
// the new-message one (the same id), so that the two never stack.
//
// A notice withdrawn (or replaced by a hand-over) while its Notify is still
// on its way is closed as soon as the service answers with its id: it never
// stays on the desktop.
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
#include <memory>

namespace ui {

// The notification service as the notifier speaks to it. The program's is
// the session bus (dbusnoticebus); tests give one of their own.
class noticebus {
public:
    virtual ~noticebus() = default;
    // Reaches the service; false, with `why`, when there is none. Asked once.
    virtual bool open(QString& why) = 0;
    // Shows a notification (in place of `replaces`, 0 none); `lasting` ones
    // stay until withdrawn and survive their actions. `done` gets the id the
    // service gave, or an error text, later, on the GUI thread.
    virtual void show(uint replaces, const QString& title, const QString& body,
                      const QStringList& actions, bool lasting,
                      std::function<void(uint id, const QString& error)> done) = 0;
    virtual void close(uint id) = 0;

    // Set by the notifier: the service's signals.
    std::function<void(uint id, const QString& key)> actionInvoked;
    std::function<void(uint id)> closed;
    bool markup = true; // the service reads markup in bodies (until it says)
};

class notifier : public QObject {
    Q_OBJECT
public:
    enum class kind { message, line, lockout };

    // On the session bus.
    notifier();
    ~notifier() override;

    // Speaks to `bus` (not null) from now on; before the first notice
    // (tests give a service of their own).
    void useBus(std::unique_ptr<noticebus> bus);

    // Shows (or replaces) the notification of `k`. `actions` are pairs of
    // key and label ("play", "Play").
    void notify(kind k, const QString& title, const QString& body, const QStringList& actions = {});
    // Takes the notification of `k` off the desktop, if one is shown.
    void withdraw(kind k);

    // The notice of the call being recorded on `line` (0..maxCalls-1):
    // shown or replaced; it stays until withdrawn or filed.
    void notifyCall(int line, const QString& title, const QString& body,
                    const QStringList& actions);
    void withdrawCall(int line);
    // The call's message is filed: the call's notification becomes the
    // message notice (the message notice shown before goes).
    void fileCall(int line, const QString& title, const QString& body, const QStringList& actions);

    // The owner picked an action of a notification of `k`, or of a call's.
    std::function<void(kind k, const QString& key)> onAction;
    std::function<void(int line, const QString& key)> onCallAction;

    // The application name in the notifications.
    static constexpr const char* appName = "Kepora";
    static constexpr int maxCalls = 32;

private:
    static constexpr std::size_t kinds = 3;
    static constexpr std::size_t slots = kinds + maxCalls;
    static std::size_t callSlot(int line);

    bool connectBus();
    void unavailable(const QString& why);
    void notifySlot(std::size_t s, const QString& title, const QString& body,
                    const QStringList& actions);
    void withdrawSlot(std::size_t s);
    void send(std::size_t s, const QString& title, const QString& body, const QStringList& actions);
    void answered(std::size_t s, unsigned ticket, uint id, const QString& error);
    bool isShown(uint id) const;

    // Per slot: a Notify on its way, and the newest notice waiting for it.
    struct pendingnotice {
        bool inFlight = false;
        bool waiting = false;
        unsigned ticket = 0; // of the newest Notify; an answer to an older one is stale
        QString title, body;
        QStringList actions;
    };
    std::unique_ptr<noticebus> bus;
    std::array<pendingnotice, slots> pending{};
    bool tried = false;              // the bus was looked for
    bool connected = false;          // the bus is there and its signals are connected
    bool logged = false;             // the one line about missing notifications was logged
    std::array<uint, slots> shown{}; // per slot: the id of the notification shown, 0 none
};

// The session bus's notification service.
class dbusnoticebus : public QObject, public noticebus {
    Q_OBJECT
public:
    bool open(QString& why) override;
    void show(uint replaces, const QString& title, const QString& body, const QStringList& actions,
              bool lasting, std::function<void(uint id, const QString& error)> done) override;
    void close(uint id) override;

private Q_SLOTS:
    void actionSignal(uint id, const QString& key);
    void closedSignal(uint id, uint reason);
};

} // namespace ui

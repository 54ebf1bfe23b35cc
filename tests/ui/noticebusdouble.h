// A notification service of the test's own for ui::notifier: it records
// every call, keeps the notifications open on its "desktop", and answers a
// Notify when the test says (answerAll), so that a test can act while one
// is still on its way. Ids count from 1; a Notify with replaces_id keeps it.
#pragma once

#include "ui/notifier.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace uitest {

struct noticecall {
    std::string call; // "Notify" or "Close"
    uint id = 0;      // the id it was given or closed
    uint replaces = 0;
    QString title, body;
    QStringList actions;
    bool lasting = false;
};

// What the service holds; shared with the double the notifier owns.
struct noticedesk {
    std::vector<noticecall> calls;
    std::set<uint> open; // on the desktop now
    uint last = 0;
    std::deque<std::function<void()>> answers; // Notify answers not yet given
    ui::noticebus* bus = nullptr;

    void answerAll() {
        while (!answers.empty()) {
            auto a = std::move(answers.front());
            answers.pop_front();
            a();
        }
    }
    std::vector<noticecall> notifies() const {
        std::vector<noticecall> out;
        for (const noticecall& c : calls)
            if (c.call == "Notify")
                out.push_back(c);
        return out;
    }
    // The owner picks an action on the desktop.
    void invoke(uint id, const char* key) {
        if (bus->actionInvoked)
            bus->actionInvoked(id, QString::fromLatin1(key));
    }
};

class noticebusdouble : public ui::noticebus {
public:
    explicit noticebusdouble(noticedesk& d) : desk(d) { desk.bus = this; }
    ~noticebusdouble() override { desk.bus = nullptr; }
    bool open(QString&) override { return true; }
    void show(uint replaces, const QString& title, const QString& body, const QStringList& actions,
              bool lasting, std::function<void(uint, const QString&)> done) override {
        uint id = replaces != 0 ? replaces : ++desk.last;
        desk.calls.push_back({"Notify", id, replaces, title, body, actions, lasting});
        desk.open.insert(id);
        desk.answers.push_back([done = std::move(done), id] { done(id, QString()); });
    }
    void close(uint id) override {
        desk.calls.push_back({"Close", id, 0, {}, {}, {}, false});
        desk.open.erase(id);
    }

private:
    noticedesk& desk;
};

inline std::unique_ptr<ui::noticebus> busOn(noticedesk& desk) {
    return std::make_unique<noticebusdouble>(desk);
}

} // namespace uitest

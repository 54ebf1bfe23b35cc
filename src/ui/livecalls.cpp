#include "ui/livecalls.h"

#include "attendant/attendant.h"
#include "attendant/callsinprogress.h"
#include "telephony/screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {

std::string elapsedText(int seconds) {
    char t[16];
    std::snprintf(t, sizeof t, "%d:%02d", seconds / 60, seconds % 60);
    return t;
}

} // namespace

livecalls::livecalls(attendant::attendant& c, platform::eventloop& l, QWidget* parent)
    : QFrame(parent), core(c), loop(l) {
    setObjectName(QStringLiteral("livecalls"));
    setAccessibleName(QStringLiteral("Calls being recorded"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    rows = new QVBoxLayout(this);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(2);
    hide();
    target = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
        if (msg == platform::msgTimer)
            refresh();
        return std::intptr_t{0};
    });
    loop.setTimer(target, timerId, refreshMs);
    telephony::screen& scr = core.screening();
    scr.onChanged = [this] { refresh(); };
    scr.onEnded = [this](const std::string& why) {
        if (notice)
            notice(why);
        refresh();
    };
}

livecalls::~livecalls() {
    telephony::screen& scr = core.screening();
    scr.onChanged = nullptr;
    scr.onEnded = nullptr;
    loop.killTimer(target, timerId);
    loop.destroyTarget(target);
}

void livecalls::refresh() {
    std::vector<attendant::callinprogress> calls;
    for (const attendant::callinprogress& c : attendant::callsInProgress(core))
        if (c.recording || c.taken)
            calls.push_back(c);
    std::string now, offered;
    for (const attendant::callinprogress& c : calls) {
        std::string state = std::to_string(c.line) + (c.heard ? "h" : "") + (c.taken ? "t" : "");
        now += state + c.caller + " " + std::to_string(c.seconds) + "\n";
        offered += state + c.caller + "\n";
    }
    if (now == shown)
        return;
    shown = now;
    auto rowText = [](const attendant::callinprogress& c) {
        return QString::fromStdString("Line " + std::to_string(c.line) + ": " + c.caller + ", " +
                                      elapsedText(c.seconds) + ", " +
                                      (c.taken ? "taken" : "recording"));
    };
    if (offered == menuShown) {
        // The same calls in the same states: only the times move on. The
        // buttons stay, so a click on the way is never lost.
        for (const attendant::callinprogress& c : calls)
            if (auto* l = findChild<QLabel*>(QStringLiteral("call%1").arg(c.line)))
                l->setText(rowText(c));
        return;
    }
    menuShown = offered;
    updateMenu();
    if (changed)
        changed(calls);
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Until it goes, it must not be taken for the new row's text.
            for (QLabel* l : w->findChildren<QLabel*>())
                l->setObjectName(QString());
            w->deleteLater();
        }
        delete item;
    }
    for (const attendant::callinprogress& c : calls) {
        // The text on a line of its own, the buttons under it: the list is
        // narrow, and the caller's number must show whole.
        auto* row = new QWidget(this);
        auto* v = new QVBoxLayout(row);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(1);
        auto* h = new QHBoxLayout();
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(2);
        auto* label = new QLabel(rowText(c), row);
        label->setObjectName(QStringLiteral("call%1").arg(c.line));
        v->addWidget(label);
        v->addLayout(h);
        auto button = [&](const QString& name, const std::string& what) {
            auto* b = new QPushButton(name, row);
            b->setObjectName(QStringLiteral("%1%2").arg(QString::fromStdString(what)).arg(c.line));
            b->setAccessibleName(name + QStringLiteral(" (line %1)").arg(c.line));
            b->setAutoDefault(false);
            int line = c.line;
            connect(b, &QPushButton::clicked, this, [this, line, what] { act(line, what); });
            h->addWidget(b);
        };
        if (c.taken) {
            button(QStringLiteral("Hang up"), "hangup");
        } else {
            button(c.heard ? QStringLiteral("Stop listening") : QStringLiteral("Listen"),
                   c.heard ? "stop" : "listen");
            button(QStringLiteral("Pick up"), "pickup");
        }
        h->addStretch(1);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    // At least the list's height; more when more calls record than it holds.
    if (listHeight == 0)
        listHeight = height();
    resize(width(), std::max(listHeight, sizeHint().height()));
    setVisible(!calls.empty());
    if (!calls.empty())
        raise();
}

int livecalls::newestLine() const {
    int line = -1, seconds = 0;
    for (const attendant::callinprogress& c : attendant::callsInProgress(core)) {
        if (c.heard || c.taken)
            return c.line;
        if (c.recording && (line < 0 || c.seconds < seconds)) {
            line = c.line;
            seconds = c.seconds;
        }
    }
    return line;
}

void livecalls::addMenuEntries(QMenu& menu, QAction* before) {
    trayMenu = &menu;
    trayBefore = before;
    updateMenu();
}

void livecalls::updateMenu() {
    if (trayMenu == nullptr)
        return;
    // Entries exist only while they can act: a menu exported to the desktop
    // (StatusNotifierItem) or read by a screen reader lists hidden ones too.
    for (QAction* a : trayEntries) {
        trayMenu->removeAction(a);
        a->deleteLater();
    }
    trayEntries.clear();
    int line = newestLine();
    if (line < 0)
        return;
    bool heard = false, taken = false;
    for (const attendant::callinprogress& c : attendant::callsInProgress(core)) {
        if (c.line == line) {
            heard = c.heard;
            taken = c.taken;
        }
    }
    auto entry = [&](const QString& text, const char* what) {
        auto* a = new QAction(text, trayMenu);
        a->setObjectName(QString::fromLatin1(what));
        std::string w = what;
        connect(a, &QAction::triggered, this, [this, w] {
            int l = newestLine();
            if (l >= 0)
                act(l, w);
        });
        trayMenu->insertAction(trayBefore, a);
        trayEntries.push_back(a);
    };
    if (taken) {
        entry(QStringLiteral("Hang &up"), "hangup");
    } else {
        if (heard)
            entry(QStringLiteral("Stop &listening"), "stop");
        else
            entry(QStringLiteral("&Listen to the caller"), "listen");
        entry(QStringLiteral("Pic&k up"), "pickup");
    }
    QAction* gap = new QAction(trayMenu);
    gap->setSeparator(true);
    trayMenu->insertAction(trayBefore, gap);
    trayEntries.push_back(gap);
}

void livecalls::act(int line, const std::string& what) {
    telephony::screen& scr = core.screening();
    std::string why;
    bool ok = true;
    if (what == "listen")
        ok = scr.listen(core.lineAt(line), why);
    else if (what == "stop")
        scr.stop();
    else if (what == "pickup")
        ok = scr.pickUp(core.lineAt(line), why);
    else if (what == "hangup")
        scr.hangUp();
    if (notice)
        notice(ok ? std::string() : why);
    refresh();
}

} // namespace ui

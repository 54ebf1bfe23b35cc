#include "ui/callnotices.h"

#include "ui/noticetext.h"
#include "ui/notifier.h"

#include <algorithm>

namespace ui {

callnotices::callnotices(notifier& n, platform::eventloop& l) : notes(n), loop(l) {
    target = loop.createTarget([this](unsigned msg, std::uintptr_t w, std::intptr_t) {
        if (msg == platform::msgTimer && w == timerId)
            expire();
        return std::intptr_t{0};
    });
}

callnotices::~callnotices() {
    if (ticking)
        loop.killTimer(target, timerId);
    loop.destroyTarget(target);
}

void callnotices::update(const std::vector<attendant::callinprogress>& calls) {
    for (const attendant::callinprogress& c : calls) {
        if (!c.recording || c.taken)
            continue;
        auto live = std::find_if(shown.begin(), shown.end(), [&](const notice& n) {
            return n.line == c.line && n.id == c.message;
        });
        if (live != shown.end() && live->heard == c.heard && live->caller == c.caller)
            continue;
        if (live == shown.end()) {
            if (notifySetting() == notifywhen::never)
                continue;
            // A notice of this line still waiting for an older message of
            // the call gives its place up: that message is announced alone.
            std::erase_if(shown, [&](const notice& n) { return n.line == c.line; });
            shown.push_back({c.line, c.message, c.heard, c.caller});
            live = shown.end() - 1;
        }
        live->heard = c.heard;
        live->caller = c.caller;
        noticetext t = callNotice(c);
        notes.notifyCall(c.line, t.title, t.body, callActions(c.heard));
    }
    for (notice& n : shown) {
        if (n.ended)
            continue;
        bool records = std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
            return c.line == n.line && c.message == n.id && c.recording && !c.taken;
        });
        if (records)
            continue;
        n.ended = true;
        n.endedAt = loop.now();
        if (!ticking) {
            ticking = true;
            loop.setTimer(target, timerId, 500);
        }
    }
}

int callnotices::filed(messages::msgid id) {
    auto it = std::find_if(shown.begin(), shown.end(), [&](const notice& n) { return n.id == id; });
    if (id == 0 || it == shown.end())
        return -1;
    int line = it->line;
    shown.erase(it);
    return line;
}

void callnotices::expire() {
    std::chrono::milliseconds now = loop.now();
    std::erase_if(shown, [&](const notice& n) {
        if (!n.ended || now - n.endedAt < std::chrono::milliseconds(graceMs))
            return false;
        notes.withdrawCall(n.line);
        return true;
    });
    if (std::none_of(shown.begin(), shown.end(), [](const notice& n) { return n.ended; })) {
        ticking = false;
        loop.killTimer(target, timerId);
    }
}

} // namespace ui

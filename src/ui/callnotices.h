// callnotices: a desktop notification for each call whose message is being
// recorded (the calls the window's live rows show: never remote access,
// forwarding or transfers), with Listen (Stop listening while heard) and
// Pick up. It follows the call: when what the call shows changes it is
// replaced, and when the recording stops the notice waits for the message
// the call leaves (filed()), which takes its place on the desktop; a call
// that leaves no message within `graceMs` has its notice withdrawn.
//
// With [settings] notify=off no call is notified (read as each call starts
// recording).
//
// GUI thread, which is the loop thread.
#pragma once

#include "attendant/callsinprogress.h"
#include "messages/msgid.h"
#include "platform/eventloop/eventloop.h"

#include <chrono>
#include <vector>

namespace ui {

class notifier;

class callnotices {
public:
    // `notes` and `loop` must outlive it.
    callnotices(notifier& notes, platform::eventloop& loop);
    ~callnotices();
    callnotices(const callnotices&) = delete;
    callnotices& operator=(const callnotices&) = delete;

    // The calls on the lines now (in any order).
    void update(const std::vector<attendant::callinprogress>& calls);
    // Message `id` was filed: the line whose notice it takes over (the
    // caller hands that notice on: notifier::fileCall or withdrawCall), or
    // -1 when no notice was shown for it.
    int filed(messages::msgid id);

    static constexpr unsigned graceMs = 3000;
    static constexpr unsigned timerId = 1;

private:
    struct notice {
        int line = 0;
        messages::msgid id = 0;
        bool heard = false;
        std::string caller;
        bool ended = false;                  // the recording stopped; its message is awaited
        std::chrono::milliseconds endedAt{}; // when
    };
    void expire();

    notifier& notes;
    platform::eventloop& loop;
    platform::targetid target = 0;
    bool ticking = false;
    std::vector<notice> shown;
};

} // namespace ui

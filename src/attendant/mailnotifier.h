// mailnotifier: what the attendant asks of the mail side when a new message
// arrives in a mailbox whose "emailsend" is on, and for the owner's notices.
//
// emailICM sends the automatic mail of one message. It composes the
// mail on the loop thread, hands the transfer to a thread of its own and
// reports the outcome later, on the loop thread, through `done` (true when
// the server accepted the mail). `done` is called exactly once per call,
// never from inside emailICM itself, unless the notifier is destroyed first
// (then never). The attendant decides what follows (deleting the message
// when "emaildelete" is on and the mail was accepted; otherwise it stays).
//
// The composition root plugs in the real one (mailsender.h); tests plug in
// a recording stand-in. Without one (null), mails are not sent and every
// message stays.
#pragma once

#include "messages/msgid.h"

#include <functional>
#include <string>

namespace attendant {

class mailnotifier {
public:
    virtual ~mailnotifier() = default;

    // Mails message `id` to `to` (may be empty: the mail side decides), with
    // its recording attached when `attach` is set and the ".wav" can be read.
    virtual void emailICM(messages::msgid id, const std::string& to, bool attach,
                          std::function<void(bool accepted)> done) = 0;

    // Mails the owner a notice of the program's own (a remote-access
    // lockout) to `to`, without attachment. The outcome is logged by the
    // mail side; nobody waits for it. Default: not sent.
    virtual void emailNotice(const std::string& to, const std::string& subject,
                             const std::string& body) {
        (void)to;
        (void)subject;
        (void)body;
    }
};

} // namespace attendant

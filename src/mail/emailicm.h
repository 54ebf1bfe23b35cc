// Mailing one message, and what the new-message handling does about mail.
//
// emailICM composes the mail of a message on the loop thread (its record
// text, or "no information available"; its recording attached when asked
// and when the ".wav" opens), sends it on the mail worker and reports on the
// loop thread whether the server accepted it. A recording that is gone by the
// time the worker sends (deleted meanwhile) turns the mail into the
// notification without attachment. Each outcome is logged (the failure with
// its reason, never the password).
//
// The new-message handling of the main window uses it like this, with one
// platform::mailworker `worker` (made with the loop) that it owns for its
// lifetime:
//
//     mail::newmessagemail plan = mail::readNewMessageMail(mailbox);  // -1..9
//     if (plan.staysAtOnce())
//         announceStaying();                     // unplayed flag, to the front
//     if (plan.send)
//         mail::emailICM(worker, id, plan.to, plan.attach, [=](bool accepted) {
//             mail::aftermail a = mail::afterMail(plan, accepted);
//             if (a.deleteMessage) { messages::deleteMessage(id); resetICM(); }
//             if (a.announceStaying) announceStaying();
//         });
//     telforward / forwardICM as before, at once
//
// A message whose mail asks for deletion is deleted only once the server
// has accepted the mail. Until the outcome it is neither announced as
// staying nor brought to the front; when the mail fails it stays and is
// announced then, so a failed mail never loses a message.
//
// Loop thread only.
#pragma once

#include "messages/msgid.h"
#include "messages/store.h"
#include "platform/mail/mailworker.h"

#include <functional>
#include <string>
#include <string_view>

namespace mail {

// Sends the mail of message `id` to `to`. `done` is called once, on the loop
// thread, with true when the server accepted the mail; not at all when the
// worker is destroyed before the outcome.
void emailICM(platform::mailworker& worker, messages::msgid id, std::string_view to, bool attach,
              std::function<void(bool accepted)> done);
// The same for a listed message (its record and recording by their listed
// names), with the whole outcome: why a mail failed, for the owner.
void emailICM(platform::mailworker& worker, const messages::icmentry& message, std::string_view to,
              bool attach, std::function<void(const platform::sendresult& result)> done);

// The mail settings of a new message's mailbox section, read now.
struct newmessagemail {
    bool send = false;        // "emailsend": mail each new message
    std::string to;           // "email": the address (at most 254 characters)
    bool attach = true;       // "emailattach": attach the recording
    bool deleteAfter = false; // "emaildelete": delete the message once mailed

    // Whether the message stays before any mail outcome is known: false only
    // when it is mailed and is to be deleted once mailed.
    bool staysAtOnce() const { return !(send && deleteAfter); }
};

// Reads the section of `mailbox` (0..9; -1 and anything else: the general
// section "MailBox"). "email", "emailattach" and "emaildelete" are read only
// when "emailsend" is on.
newmessagemail readNewMessageMail(int mailbox);

// What to do once the mail's outcome is known.
struct aftermail {
    bool deleteMessage = false;   // delete its files and rebuild the list
    bool announceStaying = false; // set the unplayed flag, bring the window to the front
};

// Deletion only after an accepted mail; a failed mail of a message that was
// to be deleted makes it a message that stays. Nothing for a message that
// was announced at once.
aftermail afterMail(const newmessagemail& plan, bool accepted);

} // namespace mail

// emailICM and the new-message mail decision.
#include "mail/emailicm.h"

#include "config/configkeys.h"
#include "mail/keporamapi.h"
#include "mail/mailtexts.h"
#include "messages/msgdetails.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/files/files.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace mail {

namespace {

// Only probes: the descriptor is closed at once, and the file is opened again by its path when the
// mail is sent.
bool opensForReading(const std::string& path) {
    // A regular file only, and never blocking in open (a planted FIFO).
    int fd = platform::openRegularForReading(path);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

// Builds the list entry that the id's standard record name stands for and hands it to the overload
// below, reducing the detailed outcome to accepted or not.
void emailICM(platform::mailworker& worker, messages::msgid id, std::string_view to, bool attach,
              std::function<void(bool accepted)> done) {
    emailICM(worker, messages::icmentry{messages::recordName(id), id}, to, attach,
             [done = std::move(done)](const platform::sendresult& r) {
                 // Calling an empty std::function throws, so a caller that wants no outcome may
                 // pass none.
                 if (done)
                     done(r.accepted);
             });
}

void emailICM(platform::mailworker& worker, const messages::icmentry& message, std::string_view to,
              bool attach, std::function<void(const platform::sendresult& result)> done) {
    std::string record = messages::recordTextOrDefault(message);
    std::string wav = messages::audioPathOf(message);
    if (attach && !opensForReading(wav))
        attach = false;
    const messages::msgdetails d = messages::readDetails(message);
    const mailcaller caller{d.name, d.number, d.uri};
    icmmail m = composeICMMail(record, attach, caller);
    // The recording may be deleted before the worker sends (by remote access,
    // behind a slow server): the notification then goes instead.
    icmmail notification = attach ? composeICMMail(record, false, caller) : icmmail{};
    // The log names a message by its id text, a listed odd name as it stands.
    std::string name = message.name == messages::recordName(message.id)
                           ? messages::idText(message.id)
                           : message.name;
    std::string address(to);
    keporamapi::sendAsync(
        worker, to, m.subject, m.body, attach ? wav : std::string(),
        [name, address, done = std::move(done)](const platform::sendresult& r) {
            if (r.accepted)
                platform::logLine("mail", "message " + name + " mailed to " + address +
                                              (r.sentFallback ? " without its recording, which "
                                                                "was deleted meanwhile"
                                                              : ""));
            else
                platform::logLine("mail", "mail of message " + name + " to '" + address +
                                              "' failed: " + r.error);
            if (done)
                done(r);
        },
        notification.subject, notification.body);
}

newmessagemail readNewMessageMail(int mailbox) {
    // Folds each number outside 0..9 into the general section, so 12 is read as -1.
    int m = mailbox >= 0 && mailbox <= 9 ? mailbox : -1;
    newmessagemail plan;
    plan.send = config::readMailboxSwitch(m, config::keys::emailsend);
    // The untouched defaults leave deleteAfter false, so staysAtOnce() is true and the message is
    // announced without waiting for mail.
    if (!plan.send)
        return plan;
    plan.to = config::readMailboxText(m, config::keys::email);
    plan.attach = config::readMailboxSwitch(m, config::keys::emailattach);
    plan.deleteAfter = config::readMailboxSwitch(m, config::keys::emaildelete);
    return plan;
}

// Acts only on a plan that both sends and deletes. For such a plan exactly one flag is set:
// deleteMessage after acceptance, announceStaying after a failure.
aftermail afterMail(const newmessagemail& plan, bool accepted) {
    aftermail a;
    // These messages were already announced before the outcome, so a second announcement would be
    // wrong even when the mail failed.
    if (!plan.send || plan.staysAtOnce())
        return a;
    if (accepted)
        a.deleteMessage = true;
    else
        a.announceStaying = true;
    return a;
}

} // namespace mail

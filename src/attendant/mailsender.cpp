// The program's mail notifier.
#include "attendant/mailsender.h"

#include "mail/emailicm.h"
#include "mail/keporamapi.h"
#include "platform/base/log.h"

#include <utility>

namespace attendant {

// Routes both kinds of mail through one worker tied to the event loop: a message's outcome goes to
// the caller's `done`, a notice's outcome only to the log.
mailsender::mailsender(platform::eventloop& loop) : worker(loop) {}

void mailsender::emailICM(messages::msgid id, const std::string& to, bool attach,
                          std::function<void(bool accepted)> done) {
    mail::emailICM(worker, id, to, attach, std::move(done));
}

void mailsender::emailNotice(const std::string& to, const std::string& subject,
                             const std::string& body) {
    // The completion keeps its own copies of `to` and `subject`, because the caller's strings may
    // be gone when it runs.
    keporamapi::sendAsync(
        worker, to, subject, body, {}, [to, subject](const platform::sendresult& r) {
            if (r.accepted)
                platform::logLine("mail", "notice mailed to " + to + ": " + subject);
            else
                platform::logLine("mail", "notice to '" + to + "' failed: " + r.error);
        });
}

} // namespace attendant

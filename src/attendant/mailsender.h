// mailsender: the mail notifier of the program, over the mail service
// (mail::emailICM) and a mail worker of its own, so that no SMTP exchange
// runs on the loop thread. Destroying it cancels a transfer under way and
// drops mails not yet sent (their completions never arrive).
// Loop thread only.
#pragma once

#include "attendant/mailnotifier.h"
#include "platform/mail/mailworker.h"

namespace platform {
class eventloop;
}

namespace attendant {

class mailsender final : public mailnotifier {
public:
    // `loop` must outlive the sender.
    explicit mailsender(platform::eventloop& loop);

    void emailICM(messages::msgid id, const std::string& to, bool attach,
                  std::function<void(bool accepted)> done) override;
    void emailNotice(const std::string& to, const std::string& subject,
                     const std::string& body) override;

private:
    platform::mailworker worker;
};

} // namespace attendant

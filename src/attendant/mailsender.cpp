// The program's mail notifier.
#include "attendant/mailsender.h"

#include "mail/emailicm.h"

#include <utility>

namespace attendant {

mailsender::mailsender(platform::eventloop& loop) : worker(loop) {}

void mailsender::emailICM(messages::msgid id, const std::string& to, bool attach,
                          std::function<void(bool accepted)> done) {
    mail::emailICM(worker, id, to, attach, std::move(done));
}

} // namespace attendant

// The walk over a mailbox's messages.
#include "telephony/icmsearch.h"

#include "config/programdir.h"
#include "messages/infotext.h"
#include "messages/store.h"

#include <optional>

namespace telephony {

bool icmsearch::begin() {
    names = messages::messageListing();
    index = 0;
    return !names->empty();
}

bool icmsearch::next() {
    // index stops at the size of the listing, so further calls keep returning false; before begin
    // there is no listing, and the result is also false.
    if (names && index < names->size())
        ++index;
    return names && index < names->size();
}

const std::string& icmsearch::name() const {
    // Static, so the returned reference stays valid when there is no current match.
    static const std::string none;
    return names && index < names->size() ? (*names)[index].name : none;
}

void skiptoMailBox(icmsearch& search, std::int32_t& done, int mailbox, std::string& wavPath) {
    while (done == 0) {
        std::optional<std::string> text =
            messages::readRecordText(config::programFile(search.name()));
        if (text && messages::inMailbox(*text, mailbox)) {
            std::string base = search.name();
            std::size_t dot = base.rfind('.');
            if (dot != std::string::npos)
                base.resize(dot);
            wavPath = config::programFile(base + ".wav");
            // The search stays on the match: the caller must call next before looking for another,
            // or it finds the same record again.
            return;
        }
        if (!search.next())
            done = 1;
    }
}

} // namespace telephony

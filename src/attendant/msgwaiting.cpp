// The mailboxes' message-waiting summaries.
#include "attendant/msgwaiting.h"

#include "config/configkeys.h"
#include "messages/msgdetails.h"

#include <string>

namespace attendant {

namespace {

std::vector<std::string> words(const std::string& value) {
    std::vector<std::string> out;
    std::string word;
    for (char c : value + " ") {
        if (c == ',' || c == ' ' || c == '\t' || c == ';') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

bool sameWord(const std::string& a, const char* b) {
    std::string low;
    for (char c : a)
        low += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return low == b;
}

} // namespace

std::vector<platform::mailboxsummary> messageSummary() {
    std::vector<platform::mailboxsummary> out;
    std::array<messages::msgcounts, 11> counts{};
    bool counted = false;
    for (int m = -1; m <= 9; ++m) {
        platform::mailboxsummary b;
        b.mailbox = m;
        std::vector<std::string> who = words(config::readMailboxText(m, config::keys::mwi));
        if (who.empty() && m == -1)
            b.anySubscriber = true;
        for (const std::string& w : who) {
            if (sameWord(w, "any-subscriber"))
                b.anySubscriber = true;
            else if (!sameWord(w, "none"))
                b.subscribers.push_back(w);
        }
        if (who.size() == 1 && sameWord(who[0], "none"))
            b.anySubscriber = false;
        b.notifyTo = words(config::readMailboxText(m, config::keys::mwinotify));
        if (!b.anySubscriber && b.subscribers.empty() && b.notifyTo.empty())
            continue;
        if (!counted) {
            counts = messages::countAllMailboxes();
            counted = true;
        }
        b.newCount = counts[static_cast<std::size_t>(m + 1)].newCount;
        b.oldCount = counts[static_cast<std::size_t>(m + 1)].oldCount;
        out.push_back(std::move(b));
    }
    return out;
}

} // namespace attendant

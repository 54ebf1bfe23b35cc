// Reporting values the reading rules replaced.
#include "config/settingsreport.h"

#include "config/configkeys.h"
#include "config/linelist.h"
#include "platform/base/log.h"

#include <cctype>
#include <climits>
#include <set>
#include <string>

namespace config {

namespace {

// Logs bad setting values and unplayable sound files, each once, by remembering an identifying
// text for everything already logged. Both kinds of report share this one set, which lasts until
// forgetReports() empties it. The start-up pass logs nothing itself: it reads the settings and
// relies on the readers to call reportReplaced().
std::set<std::string>& reported() {
    static std::set<std::string> done;
    return done;
}

bool firstTime(std::string key) {
    // insert() reports whether the text was new, so one call both tests and records it.
    return reported().insert(std::move(key)).second;
}

} // namespace

void reportReplaced(std::string_view section, std::string_view key, std::string_view value,
                    std::string_view what) {
    // The newlines keep the parts apart; without them key "ab" with value "c" would match key "a"
    // with value "bc".
    std::string id = std::string(section) + "\n" + std::string(key) + "\n" + std::string(value);
    if (!firstTime(std::move(id)))
        return;
    platform::logLine("config", "[" + std::string(section) + "] " + std::string(key) + "=" +
                                    std::string(value) + " " + std::string(what));
}

void reportUnplayable(std::string_view path) {
    // The prefix keeps sound paths apart from the setting texts in the shared set.
    if (!firstTime("sound\n" + std::string(path)))
        return;
    platform::logLine("config", std::string(path) +
                                    " cannot be played (missing or not a readable WAV file); "
                                    "callers hear nothing in its place");
}

void reportSettingsAtStart() {
    for (const configkey* k : allKeys()) {
        if (k->perMailbox()) {
            for (int m = -1; m <= 9; ++m) {
                // Reading is what reports; the values are not needed here.
                if (k->kind == valuekind::number)
                    readMailboxNumber(m, *k);
                else if (k->kind == valuekind::switchvalue)
                    readMailboxSwitch(m, *k);
                else
                    readMailboxText(m, *k);
            }
            continue;
        }
        if (k->kind == valuekind::number)
            readNumber(*k);
        else if (k->kind == valuekind::switchvalue)
            readSwitch(*k);
        else
            readText(*k);
    }
    int n = numLines();
    // The cap keeps a huge hand-edited numlines from causing a read for every slot; a negative
    // count reads none.
    for (int j = 0; j < n && j < 32; ++j)
        lineDevice(j);
}

bool isPlainNumber(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        ++i;
    std::size_t digits = 0;
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
        n = n * 10 + (value[i] - '0');
        // Stopping here keeps n far from overflowing however many digits follow. One above INT_MAX
        // is let through because the sign is judged only at the end.
        if (n > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    // "12x" stops at index 2 of 3 and fails, while an empty text or a lone "-" fails for having no
    // digits.
    if (digits == 0 || i != value.size())
        return false;
    // Everything but spaces, one sign and digits has been ruled out by now, so a '-' found
    // anywhere is the sign. Thus -2147483648 passes and 2147483648 does not.
    bool negative = value.find('-') != std::string_view::npos;
    return negative ? n <= static_cast<long long>(INT_MAX) + 1 : n <= INT_MAX;
}

void forgetReports() {
    reported().clear();
}

} // namespace config

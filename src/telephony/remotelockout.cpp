// The lasting lockout of remote access.
#include "telephony/remotelockout.h"

#include "config/programdir.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/eventloop.h"
#include "platform/files/files.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace telephony {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

void log(const std::string& text) {
    platform::logLine("remote", text);
}

// The count at which the delays reach their cap (and an unreadable state
// file is taken to stand at).
int capFailures() {
    // Steps up from the first locking count until the delay is no longer below the cap. With 5 s
    // at 3 failures the delays run 10, 20, 40, 80, 160, 320, 640, and then 1280 cut to 900, so the
    // result is 11.
    int f = lockoutFreeFailures;
    while (lockoutDelaySeconds(f) < lockoutMaxDelaySeconds)
        ++f;
    return f;
}

// A caller id as the owner may be shown it: printable ASCII only.
std::string printable(const char* text) {
    std::string out;
    // A null text counts as empty, and at most 31 characters are kept, so a caller cannot stretch
    // the log line or the mail.
    for (const char* p = text ? text : ""; *p && out.size() < 31; ++p)
        out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    return out.empty() ? std::string("unknown") : out;
}

// 45 gives "45 s", 120 gives "2 min" and 160 gives "2 min 40 s".
std::string duration(int s) {
    if (s < 60)
        return std::to_string(s) + " s";
    if (s % 60 == 0)
        return std::to_string(s / 60) + " min";
    return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

std::string wallText(std::int64_t wall, bool withDate) {
    platform::walltime t = platform::brokenDown(wall);
    char b[32];
    if (withDate)
        std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
    else
        std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return b;
}

// "key=value" of the state file; false when absent or not a number.
bool readNumber(std::string_view text, std::string_view key, std::int64_t& out) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string_view lineText =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        // The length test comes first because it makes the index of the '=' valid. Requiring '='
        // right after the key keeps a longer key with the same beginning from matching.
        if (lineText.size() <= key.size() || lineText.substr(0, key.size()) != key ||
            lineText[key.size()] != '=')
            continue;
        std::string_view v = lineText.substr(key.size() + 1);
        auto r = std::from_chars(v.data(), v.data() + v.size(), out);
        // The number must fill the whole value, so an empty value or "12x" fails. The first line
        // with the key decides; later duplicates are not looked at.
        return r.ec == std::errc() && r.ptr == v.data() + v.size();
    }
    return false;
}

} // namespace

int lockoutDelaySeconds(int failures) {
    if (failures < lockoutFreeFailures)
        return 0;
    int d = lockoutFirstDelaySeconds;
    // Doubling stops once the cap is reached, so a count of a million neither overflows nor loops
    // long. For 5 failures: 5, 10, 20.
    for (int f = lockoutFreeFailures; f < failures && d < lockoutMaxDelaySeconds; ++f)
        d *= 2;
    return std::min(d, lockoutMaxDelaySeconds);
}

remotelockout::remotelockout(platform::eventloop& loop_, const platform::clock& clk_)
    : loop(loop_), clk(clk_) {}

// The other methods that use the state call this first, so it is read at the first use even if
// load() was never called. The flag is set before the read, so the file is read once whatever the
// outcome.
void remotelockout::ensureLoaded() {
    if (loaded)
        return;
    loaded = true;
    count = 0;
    until = milliseconds(0);
    holder = 0;
    std::string path = config::programFile(lockoutStateFile);
    if (!platform::fileExists(path))
        return;
    std::string bytes;
    std::int64_t failures = 0, wallUntil = 0;
    if (!platform::readFile(path, bytes) || !readNumber(bytes, "failures", failures) ||
        !readNumber(bytes, "until", wallUntil) || failures < 0) {
        // Unknown state: the safe side is a lockout at its cap.
        count = capFailures();
        until = loop.now() + seconds(lockoutMaxDelaySeconds);
        log(std::string(lockoutStateFile) + " cannot be read: remote access is locked as after " +
            std::to_string(count) + " failed attempts");
        return;
    }
    // The bound keeps the narrowing to int, and the count + 1 used for the next delay, from
    // overflowing.
    count = static_cast<int>(std::min<std::int64_t>(failures, 1000000));
    // What is left, cut to the longest delay the count can have started (a
    // held comparison starts the next one), so a clock set back or a damaged
    // time cannot lengthen it.
    std::int64_t stored = wallUntil - clk.wallSeconds();
    // With 3 failures stored the limit is the delay for 4, 10 s: an end 7 s ahead stays 7, one 60
    // s ahead becomes 10, and one already past becomes 0.
    std::int64_t left = std::clamp<std::int64_t>(stored, 0, lockoutDelaySeconds(count + 1));
    until = loop.now() + seconds(left);
    // Writes the shortened end back, otherwise another restart would measure from the overlong
    // time again.
    if (stored > left)
        save();
}

void remotelockout::save() {
    // Rounded up so that the stored end does not lose a part second: 4.2 s left is written as 5 s
    // from now. Without a delay the end is written as 0.
    std::int64_t left =
        std::chrono::ceil<seconds>(std::max(until - loop.now(), milliseconds(0))).count();
    std::string bytes = "failures=" + std::to_string(count) +
                        "\nuntil=" + std::to_string(left > 0 ? clk.wallSeconds() + left : 0) + "\n";
    if (platform::writeFileAtomic(config::programFile(lockoutStateFile), bytes, 0600,
                                  platform::linkpolicy::refuse)) {
        writeFailLogged = false;
        return;
    }
    // Logged once per run of failed writes; a successful write arms the message again.
    if (!writeFailLogged)
        log(std::string(lockoutStateFile) +
            " cannot be written: the lockout holds until the program ends");
    writeFailLogged = true;
}

void remotelockout::load() {
    ensureLoaded();
    if (count < lockoutFreeFailures)
        return;
    log("locked from the last run: " + std::to_string(count) +
        " failed attempts since the last correct code, no code checked for " +
        duration(static_cast<int>(delayLeft().count())));
}

remotelockout::entryid remotelockout::beginEntry() {
    // Incremented before use, so the first id is 1 and 0 stays free to mean none.
    return ++lastEntry;
}

bool remotelockout::mayCheck(entryid e) {
    ensureLoaded();
    milliseconds now = loop.now();
    // Without the test for 0, an entry without an id would pass whenever nobody holds the
    // comparison, as holder is 0 then.
    if (now < until)
        return e != 0 && e == holder;
    if (count < lockoutFreeFailures)
        return true;
    // The first entry compared after a delay holds the comparison, and its
    // delay runs from now: no other entry is compared until it has ended.
    holder = e;
    until = now + seconds(lockoutDelaySeconds(count + 1));
    // Saved before the comparison is allowed, so a restart in the middle of an entry does not
    // escape the delay.
    save();
    return true;
}

void remotelockout::entryFailed(entryid e, bool checked, bool firstWrongOfCall,
                                const char* callerId) {
    ensureLoaded();
    // Gives up the comparison, but the delay begun in mayCheck keeps running.
    if (e != 0 && e == holder)
        holder = 0;
    if (!checked)
        return;
    // Below the threshold a call adds one failure however many wrong entries it makes; from the
    // threshold on each compared entry counts.
    if (count < lockoutFreeFailures && !firstWrongOfCall)
        return;
    ++count;
    int delay = lockoutDelaySeconds(count);
    // Replaces the delay mayCheck started with one of the same length counted from the failure. At
    // count 3, mayCheck starts 10 s; if the entry fails 4 s later, the count becomes 4 and a full
    // 10 s begins again.
    until = delay > 0 ? loop.now() + seconds(delay) : milliseconds(0);
    save();
    if (delay == 0)
        return;
    lockoutnotice n;
    n.failures = count;
    n.delaySeconds = delay;
    // True at 3 failures and at 11, where the delay goes from 640 to 900 s. The steps between and
    // after are logged and told to the listener without asking for a mail.
    n.mail = count == lockoutFreeFailures ||
             (delay == lockoutMaxDelaySeconds && lockoutDelaySeconds(count - 1) < delay);
    step(std::move(n), callerId);
}

void remotelockout::entryMatched(entryid e) {
    ensureLoaded();
    (void)e;
    // Both are taken before the reset: they decide whether the file needs writing and whether a
    // lockout was lifted.
    int was = count;
    bool pending = until > milliseconds(0);
    count = 0;
    until = milliseconds(0);
    holder = 0;
    if (was == 0 && !pending)
        return;
    save();
    // One or two failures are cleared without a notice, since no lockout had begun.
    if (was < lockoutFreeFailures)
        return;
    lockoutnotice n;
    n.failures = was;
    n.lifted = true;
    n.mail = true;
    step(std::move(n), nullptr);
}

void remotelockout::step(lockoutnotice n, const char* callerId) {
    std::string when = wallText(clk.wallSeconds(), true);
    std::string counted = std::to_string(n.failures) + " failed attempts";
    if (n.lifted) {
        log("unlocked: a correct code after " + counted);
        n.subject = "Kepora: remote access unlocked after " + counted;
        n.body = "A correct remote-access code was entered at " + when + " after " + counted +
                 " since the last correct code. The lockout has ended.\n\n"
                 "If this was not you, give each mailbox with remote access a new password.\n";
    } else {
        std::string caller = printable(callerId);
        log("locked: " + counted + " since the last correct code, no code checked for " +
            duration(n.delaySeconds) + " (the last from " + caller + ")");
        n.subject = "Kepora: remote access locked after " + counted;
        n.body = "Wrong remote-access codes were entered: " + counted +
                 " since the last correct code, the last at " + when + " from caller " + caller +
                 ".\n\nFor the next " + duration(n.delaySeconds) +
                 " no code is checked; each further failed attempt doubles the delay, up to " +
                 duration(lockoutMaxDelaySeconds) +
                 ". A correct code entered after the delay ends the lockout.\n\n"
                 "If this was not you, consider a longer password for each mailbox with remote "
                 "access.\n";
    }
    // Called last, when the new state is already set and saved, so a listener that asks for
    // statusText sees the result of this step.
    if (listener)
        listener(n);
}

int remotelockout::failures() {
    ensureLoaded();
    return count;
}

std::chrono::seconds remotelockout::delayLeft() {
    ensureLoaded();
    // Rounded up, so 0 is returned only when the delay is really over; 0.3 s left gives 1.
    return std::chrono::ceil<seconds>(std::max(until - loop.now(), milliseconds(0)));
}

std::string remotelockout::statusText() {
    ensureLoaded();
    if (count < lockoutFreeFailures)
        return {};
    std::string counted = std::to_string(count) + " failed attempts since the last correct code";
    seconds left = delayLeft();
    if (left.count() > 0)
        return "Remote access locked: " + counted + "; no code is checked until " +
               wallText(clk.wallSeconds() + left.count(), false) + ".";
    // The delay named is the one the next failure would start: after 4 failures, 20 s.
    return "Remote access: " + counted + "; each further one stops the checks for " +
           duration(lockoutDelaySeconds(count + 1)) + ".";
}

} // namespace telephony

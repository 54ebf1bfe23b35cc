#include "platform/base/logtext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

void escapeByte(std::string& out, unsigned char b) {
    // Four characters, as in \x1B, and the terminating zero.
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    out.append(buf);
}

// Length of the printable UTF-8 sequence at the start of `s` (1..4), or 0
// for a byte that does not start one.
std::size_t utf8Length(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n == 0 || n > s.size())
        return 0;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t i = 1; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3Fu);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8; C1
    // controls (U+0080..U+009F) act on terminals as their 8-bit forms do.
    static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ||
        (cp >= 0x80 && cp <= 0x9F))
        return 0;
    // Bidirectional embeddings, overrides and isolates reorder the rest of
    // the line on a terminal: shown, not obeyed, like the C0 controls.
    if ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
        return 0;
    return n;
}

} // namespace

std::string cleanLogText(std::string_view text) {
    return cleanLogText(text, std::string_view::npos);
}

std::string cleanLogText(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(std::min(text.size(), limit));
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = (b < 0x20 || b == 0x7F) ? 0 : utf8Length(text.substr(i));
        if (out.size() + (n == 0 ? 4 : n) > limit) {
            out.append("\u2026(").append(std::to_string(text.size())).append(" bytes)");
            break;
        }
        if (n == 0) {
            escapeByte(out, b);
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

std::string logTimeStamp(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string s(buf, n);
    // "+0100" -> "+01:00", the extended form that goes with the rest.
    if (s.size() >= 5 && (s[s.size() - 5] == '+' || s[s.size() - 5] == '-'))
        s.insert(s.size() - 2, ":");
    return s;
}

bool isJournalStream(const char* journalStream, std::uint64_t device, std::uint64_t inode) {
    if (!journalStream || !*journalStream)
        return false;
    char* end = nullptr;
    unsigned long long dev = std::strtoull(journalStream, &end, 10);
    // No digits before the colon, or another character in its place, means no match; "8:" and
    // "8:12x" fail at the second test below.
    if (end == journalStream || *end != ':')
        return false;
    const char* inoText = end + 1;
    unsigned long long ino = std::strtoull(inoText, &end, 10);
    if (end == inoText || *end != '\0')
        return false;
    return dev == device && ino == inode;
}

bool repeatlimit::count(window& w, std::string_view text, std::uint64_t nowMs, lines& due) {
    // Sweeps run at most once a second, so a window can have ended and still be in the table; it
    // is closed here before the new line is counted.
    if (w.written > 0 && nowMs - w.startMs >= windowMs) {
        summarize(w, due);
        w.written = 0;
    }
    if (w.written == 0)
        w.startMs = nowMs;
    if (w.written < w.limit) {
        ++w.written;
        return true;
    }
    // Only the first line held back is kept as the sample, cut to 120 bytes.
    if (w.leftOut == 0)
        w.sample = std::string(text.substr(0, 120));
    ++w.leftOut;
    return false;
}

void repeatlimit::summarize(window& w, lines& due) {
    if (w.leftOut == 0)
        return;
    due.emplace_back(w.area, std::to_string(w.leftOut) + " more line" +
                                 (w.leftOut == 1 ? "" : "s") + " like \"" + w.sample +
                                 "\" left out in the last minute");
    w.leftOut = 0;
    w.sample.clear();
}

void repeatlimit::sweep(std::uint64_t nowMs, lines& due) {
    if (lastSweepMs != 0 && nowMs - lastSweepMs < 1000)
        return;
    lastSweepMs = nowMs;
    if (all.written > 0 && nowMs - all.startMs >= windowMs) {
        summarize(all, due);
        all.written = 0;
    }
    for (auto* table : {&byText, &byArea}) {
        for (auto it = table->begin(); it != table->end();) {
            if (nowMs - it->second.startMs >= windowMs) {
                summarize(it->second, due);
                it = table->erase(it);
            } else {
                ++it;
            }
        }
    }
}

bool repeatlimit::admit(std::string_view area, std::string_view text, std::uint64_t nowMs,
                        lines& due) {
    sweep(nowMs, due);
    std::string key(area);
    key.push_back('\n');
    key.append(text.substr(0, 200));
    auto it = byText.find(key);
    if (it == byText.end()) {
        // Too many kinds of line: the rest share one count.
        if (byText.size() >= maxTracked)
            key.assign(area).append("\n*");
        it = byText.try_emplace(key).first;
        it->second.area = std::string(area);
    }
    auto at = byArea.try_emplace(std::string(area)).first;
    at->second.area = std::string(area);
    at->second.limit = areaBudget;
    if (!count(it->second, text, nowMs, due))
        return false;
    if (!count(at->second, text, nowMs, due)) {
        // A line the area's budget held back does not use the line's own.
        --it->second.written;
        return false;
    }
    all.area = "log";
    all.limit = logBudget;
    if (!count(all, text, nowMs, due)) {
        --it->second.written;
        --at->second.written;
        return false;
    }
    return true;
}

void repeatlimit::due(std::uint64_t nowMs, lines& out) {
    lastSweepMs = 0;
    sweep(nowMs, out);
}

void repeatlimit::flush(lines& due) {
    for (auto* table : {&byText, &byArea})
        for (auto& entry : *table)
            summarize(entry.second, due);
    summarize(all, due);
    all = window{};
    byText.clear();
    byArea.clear();
}

} // namespace platform

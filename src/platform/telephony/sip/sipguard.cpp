#include "platform/telephony/sip/sipguard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <set>

namespace platform::sip {

bool ipaddr::parse(std::string_view text, ipaddr& out) {
    std::string t(text);
    // "[]" is too short to be stripped, so it fails below as no address.
    if (t.size() > 2 && t.front() == '[' && t.back() == ']')
        t = t.substr(1, t.size() - 2);
    ipaddr a;
    if (inet_pton(AF_INET, t.c_str(), a.bytes.data()) == 1) {
        out = a;
        return true;
    }
    if (inet_pton(AF_INET6, t.c_str(), a.bytes.data()) != 1)
        return false;
    static const std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(mapped, mapped + 12, a.bytes.begin())) {
        std::array<std::uint8_t, 16> v4{};
        std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.begin());
        a.bytes = v4;
    } else {
        a.v6 = true;
    }
    out = a;
    return true;
}

std::string ipaddr::text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

// Fills a local list and moves it to out only at the end, so a bad entry leaves out untouched.
bool sourcelist::parse(std::string_view text, sourcelist& out, std::string& bad) {
    sourcelist r;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (text[i] == ',' || std::isspace(static_cast<unsigned char>(text[i]))))
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ',' &&
               !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::string_view item = text.substr(start, i - start);
        // Separators at the end of the text leave an empty item, which is no error.
        if (item.empty())
            continue;
        if (item == "any" || item == "ANY" || item == "Any") {
            r.anySource = true;
            continue;
        }
        net n;
        std::size_t slash = item.find('/');
        std::string_view host = item.substr(0, slash);
        bool ok = ipaddr::parse(host, n.base);
        // A mapped base already counts as IPv4 here, so its prefix may be at most 32.
        unsigned maxBits = n.base.v6 ? 128 : 32;
        n.bits = maxBits;
        if (ok && slash != std::string_view::npos) {
            std::string_view bits = item.substr(slash + 1);
            auto [p, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n.bits);
            // The whole suffix must be a number: "/", "/8x" and, for IPv4, "/33" are refused.
            ok = !bits.empty() && ec == std::errc() && p == bits.data() + bits.size() &&
                 n.bits <= maxBits;
        }
        if (!ok) {
            bad = std::string(item);
            return false;
        }
        r.nets.push_back(n);
    }
    out = std::move(r);
    return true;
}

void sourcelist::add(const ipaddr& a) {
    // An address already covered is not stored again, so learning the same server repeatedly does
    // not grow the list.
    if (!contains(a))
        nets.push_back({a, a.v6 ? 128u : 32u});
}

bool sourcelist::contains(const ipaddr& a) const {
    if (anySource)
        return true;
    for (const net& n : nets) {
        if (n.base.v6 != a.v6)
            continue;
        // For a /20, full is 2 and rest is 4: two bytes must be equal, then the third is compared
        // under mask 0xF0. A /0 matches every address of its family.
        unsigned full = n.bits / 8, rest = n.bits % 8;
        if (!std::equal(n.base.bytes.begin(), n.base.bytes.begin() + full, a.bytes.begin()))
            continue;
        // For a /128, full is 16, one past the array; rest is then 0 and keeps that byte from
        // being read.
        if (rest) {
            auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
            if ((n.base.bytes[full] & mask) != (a.bytes[full] & mask))
                continue;
        }
        return true;
    }
    return false;
}

bool callpolicy::takesCallsFrom(const ipaddr& a, bool asServer) const {
    if (accept.contains(a) || (asServer && servers.contains(a)))
        return true;
    // No rule at all: a device without a server takes calls from anyone.
    return !server && accept.empty();
}

bool callpolicy::trusts(const ipaddr& a, bool asServer) const {
    if (asServer && servers.contains(a))
        return true;
    // "any" lets calls in; it makes nobody's claims about callers true.
    return !accept.any() && accept.contains(a);
}

bool floodgate::take(bucket& b, double rate, double burst, std::uint64_t nowMs) {
    if (b.fresh) {
        b.tokens = burst;
        b.lastMs = nowMs;
        b.fresh = false;
    }
    // Time that stands still or steps back adds nothing, and it keeps the unsigned difference from
    // wrapping. At 5 per second, 200 ms earns one token.
    if (nowMs > b.lastMs) {
        b.tokens =
            std::min(burst, b.tokens + rate * static_cast<double>(nowMs - b.lastMs) / 1000.0);
        b.lastMs = nowMs;
    }
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

bool floodgate::admit(const ipaddr& source, bool inDialog, std::uint64_t nowMs, bool& first) {
    first = false;
    auto it = sources.find(source);
    if (it == sources.end()) {
        if (sources.size() >= maxSources && nowMs - lastSweepMs >= 1000) {
            // Forget the sources whose buckets are full again: they start
            // afresh with the same allowance.
            lastSweepMs = nowMs;
            for (auto s = sources.begin(); s != sources.end();) {
                entry& e = s->second;
                // Even an empty bucket is full after burst / rate seconds: 4 s for new requests, 2
                // s inside dialogs.
                bool idle = nowMs - e.fresh.lastMs > 1000 * newBurst / newPerSecond &&
                            nowMs - e.dialog.lastMs > 1000 * dialogBurst / dialogPerSecond;
                s = idle ? sources.erase(s) : std::next(s);
            }
        }
        if (sources.size() >= maxSources) {
            // Still full: a new source is let in only by the shared buckets.
            return inDialog ? take(allDialog, allDialogPerSecond, allDialogBurst, nowMs)
                            : take(all, allNewPerSecond, allNewBurst, nowMs);
        }
        it = sources.emplace(source, entry{}).first;
    }
    entry& e = it->second;
    // The source's own bucket is asked first, so one that is over its allowance uses up no shared
    // tokens.
    bool ok = inDialog ? take(e.dialog, dialogPerSecond, dialogBurst, nowMs) &&
                             take(allDialog, allDialogPerSecond, allDialogBurst, nowMs)
                       : take(e.fresh, newPerSecond, newBurst, nowMs) &&
                             take(all, allNewPerSecond, allNewBurst, nowMs);
    // Only the change from admitted to dropped sets first; an admitted request arms it again.
    if (!ok && !e.dropping)
        first = true;
    e.dropping = !ok;
    return ok;
}

std::size_t tcpCapFor(std::size_t limit) {
    return std::max<std::size_t>(16, std::min(limit / 4, tcpTotalCap));
}

std::vector<int> connectionsToClose(std::vector<tcpconnection> conns, std::uint64_t idleLimitMs,
                                    unsigned perSource, std::size_t total) {
    std::vector<int> out;
    // Per source, the least idle first: those past the cap are the most idle.
    std::stable_sort(conns.begin(), conns.end(),
                     [](const tcpconnection& a, const tcpconnection& b) {
                         if (!(a.peer == b.peer))
                             return a.peer < b.peer;
                         return a.idleMs < b.idleMs;
                     });
    unsigned n = 0;
    for (std::size_t i = 0; i < conns.size(); ++i) {
        if (i == 0 || !(conns[i].peer == conns[i - 1].peer))
            n = 0;
        ++n;
        const tcpconnection& c = conns[i];
        if (c.keep)
            continue;
        if (c.idleMs > idleLimitMs || n > perSource)
            out.push_back(c.fd);
    }
    std::size_t left = conns.size() - out.size();
    if (left <= total)
        return out;
    // Over the cap for all: the least recently used of those still open go.
    std::vector<const tcpconnection*> open;
    std::set<int> closing(out.begin(), out.end());
    for (const tcpconnection& c : conns)
        if (!c.keep && !closing.count(c.fd))
            open.push_back(&c);
    std::stable_sort(open.begin(), open.end(), [](const tcpconnection* a, const tcpconnection* b) {
        return a->idleMs > b->idleMs;
    });
    for (std::size_t i = 0; i < open.size() && left > total; ++i, --left)
        out.push_back(open[i]->fd);
    return out;
}

} // namespace platform::sip

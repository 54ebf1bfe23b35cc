// What the SIP side lets in from the network, as plain rules without the SIP
// library: which sources may offer calls and assert a caller's identity
// (a device's registrar and outbound proxy, and its `acceptfrom` setting),
// how many requests a source gets answered (so that a flood, possibly with
// a forged Via, cannot make us send a flood elsewhere), and which TCP
// connections are closed (idle ones, and those past a cap per source).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sip {

// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses count as IPv4.
struct ipaddr {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4: the first 4
    // From text ("192.0.2.1", "2001:db8::1", "[2001:db8::1]"). False when it
    // is no address.
    static bool parse(std::string_view text, ipaddr& out);
    std::string text() const;
    bool operator<(const ipaddr& o) const { return v6 != o.v6 ? v6 < o.v6 : bytes < o.bytes; }
    bool operator==(const ipaddr& o) const { return v6 == o.v6 && bytes == o.bytes; }
};

// Addresses and networks, as the `acceptfrom` key holds them: a list
// separated by commas or spaces of addresses ("192.0.2.7"), networks
// ("10.0.0.0/8", "2001:db8::/32") or the word "any".
class sourcelist {
public:
    // False (and `bad` the first entry that is none of these) for a list
    // that cannot be read.
    static bool parse(std::string_view text, sourcelist& out, std::string& bad);
    void add(const ipaddr& a);
    bool contains(const ipaddr& a) const;
    bool empty() const { return !anySource && nets.empty(); }
    bool any() const { return anySource; }

private:
    struct net {
        ipaddr base;
        unsigned bits = 0;
    };
    bool anySource = false;
    std::vector<net> nets;
};

// Who a device takes calls from and whose P-Asserted-Identity it believes.
// Trusted: the registrar's and outbound proxy's addresses (those written as
// addresses, and those learned from their answers) and the `acceptfrom`
// entries. Calls: with a registrar or proxy, only from trusted sources
// (and from anyone with `acceptfrom=any`); without one, from anyone unless
// `acceptfrom` is set.
class callpolicy {
public:
    callpolicy() = default;
    callpolicy(bool hasServer, sourcelist acceptFrom)
        : server(hasServer), accept(std::move(acceptFrom)) {}
    void learnServer(const ipaddr& a) { servers.add(a); }
    // `asServer` false: the source may be forged (UDP where the servers
    // are reached over TCP or TLS), so being a server's address counts
    // for nothing.
    bool takesCallsFrom(const ipaddr& a, bool asServer = true) const;
    bool trusts(const ipaddr& a, bool asServer = true) const;
    bool isServer(const ipaddr& a) const { return servers.contains(a); }

private:
    bool server = false;
    sourcelist accept;
    sourcelist servers;
};

// Token buckets per source for the requests we answer, with two more for all
// sources together (forged sources spread a flood over many). Requests
// outside a dialog (new calls, OPTIONS, stray requests) get a small
// allowance; requests inside one (keys by INFO, BYE) a larger one. A
// request over the allowance is dropped without an answer.
class floodgate {
public:
    struct bucket {
        double tokens = 0;
        std::uint64_t lastMs = 0;
        bool fresh = true;
    };
    static constexpr double newPerSecond = 5, newBurst = 20;
    static constexpr double dialogPerSecond = 50, dialogBurst = 100;
    static constexpr double allNewPerSecond = 100, allNewBurst = 200;
    static constexpr double allDialogPerSecond = 200, allDialogBurst = 400;
    static constexpr std::size_t maxSources = 4096;

    // Whether a request from `source` may be answered at `nowMs`
    // (monotonic). `first` is set when this is the first request of the
    // source dropped since its last admitted one (for one log line).
    bool admit(const ipaddr& source, bool inDialog, std::uint64_t nowMs, bool& first);

private:
    struct entry {
        bucket fresh, dialog;
        bool dropping = false;
    };
    static bool take(bucket& b, double rate, double burst, std::uint64_t nowMs);
    std::map<ipaddr, entry> sources;
    bucket all, allDialog;
    std::uint64_t lastSweepMs = 0; // the table is swept at most once a second
};

// One accepted or placed SIP connection over TCP or TLS.
struct tcpconnection {
    int fd = -1;
    ipaddr peer;
    std::uint64_t idleMs = 0; // since data last came in
    bool keep = false;        // carries a call, or goes to a trusted server
};

inline constexpr std::uint64_t tcpIdleLimitMs = 60000;
inline constexpr unsigned tcpPerSource = 8;
inline constexpr std::size_t tcpTotalCap = 2048;

// The connections to close: those idle past `idleLimitMs` that need not be
// kept, per source all but the `perSource` least idle, and then, while more
// than `total` remain, the most idle of all (many sources, one /64 or a
// botnet, defeat a cap per source). Kept ones count but are never closed.
std::vector<int> connectionsToClose(std::vector<tcpconnection> conns,
                                    std::uint64_t idleLimitMs = tcpIdleLimitMs,
                                    unsigned perSource = tcpPerSource,
                                    std::size_t total = tcpTotalCap);

// How many TCP connections peers may hold open with a descriptor limit of
// `limit`: a quarter of it (the rest is for calls, files and the servers),
// at most tcpTotalCap.
std::size_t tcpCapFor(std::size_t limit);

} // namespace platform::sip

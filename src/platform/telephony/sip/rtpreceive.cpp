#include "platform/telephony/sip/rtpreceive.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include <rem_g711.h>

namespace platform::sip {

namespace {

constexpr std::size_t headerBytes = 12;

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

} // namespace

// The length is checked against the family's whole structure before copying, and `len` becomes
// that structure's size, not `n`. Whatever is refused leaves the zeroed storage, whose family is
// the AF_UNSPEC that empty() tests.
rtpendpoint::rtpendpoint(const struct sockaddr* a, socklen_t n) {
    if (!a)
        return;
    if ((a->sa_family == AF_INET && n >= static_cast<socklen_t>(sizeof(sockaddr_in))) ||
        (a->sa_family == AF_INET6 && n >= static_cast<socklen_t>(sizeof(sockaddr_in6)))) {
        len = a->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(&addr, a, len);
    }
}

// Ports are left out on purpose, for admit(). Two empty endpoints are not the same host here,
// though operator== calls them equal.
bool rtpendpoint::sameHost(const rtpendpoint& o) const {
    if (empty() || family() != o.family())
        return false;
    if (family() == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(o.addr).sin_addr.s_addr;
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(o.addr);
    // A link-local IPv6 address can exist on several interfaces, so the scope has to match too.
    return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
           a.sin6_scope_id == b.sin6_scope_id;
}

std::uint16_t rtpendpoint::port() const {
    if (family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return 0;
}

bool rtpendpoint::loopback() const {
    if (family() == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr) >> 24) == 127;
    if (family() != AF_INET6)
        return false;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

bool rtpendpoint::operator==(const rtpendpoint& o) const {
    if (empty() || o.empty())
        return empty() && o.empty();
    if (!sameHost(o))
        return false;
    if (family() == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(addr).sin_port ==
               reinterpret_cast<const sockaddr_in&>(o.addr).sin_port;
    return reinterpret_cast<const sockaddr_in6&>(addr).sin6_port ==
           reinterpret_cast<const sockaddr_in6&>(o.addr).sin6_port;
}

std::string rtpendpoint::text() const {
    char host[INET6_ADDRSTRLEN] = "";
    if (family() == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    }
    if (family() == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
        return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
    }
    return {};
}

bool medialatch::local(const rtpendpoint& a) const {
    if (a.loopback())
        return true;
    for (const rtpendpoint& l : locals)
        if (l.sameHost(a))
            return true;
    return false;
}

bool medialatch::sameHost(const rtpendpoint& a, const rtpendpoint& b) const {
    return a.sameHost(b) || (!a.empty() && !b.empty() && local(a) && local(b));
}

bool medialatch::same(const rtpendpoint& a, const rtpendpoint& b) const {
    return a.port() == b.port() && sameHost(a, b);
}

bool medialatch::signal(const rtpendpoint& to) {
    if (to == signalled)
        return false;
    signalled = to;
    source = {};
    sourceSsrc = 0;
    how = rule::none;
    candidates = {};
    return true;
}

void medialatch::close(const rtpendpoint& from, std::uint32_t ssrc, rule r) {
    if (!(from == source) || r != how)
        ++changes;
    source = from;
    sourceSsrc = ssrc;
    how = r;
}

medialatch::candidate* medialatch::onProbation(const rtpendpoint& from, std::uint32_t ssrc,
                                               std::uint16_t seq) {
    candidate* c = nullptr;
    for (candidate& k : candidates)
        if (k.run && k.from == from)
            c = &k;
    if (!c) {
        // The oldest entry makes room: a source keeps its place as long as
        // fewer than that many others spray at the same time.
        c = &candidates[nextCandidate++ % candidates.size()];
        *c = candidate{from, ssrc, seq, 0, 0, 0};
    } else if (c->ssrc != ssrc || seq != static_cast<std::uint16_t>(c->seq + 1)) {
        *c = candidate{from, ssrc, seq, 0, 0, 0};
    }
    c->seq = seq;
    c->last = arrivals;
    if (++c->run == probationPackets)
        c->completed = arrivals;
    return c->run >= probationPackets ? c : nullptr;
}

bool medialatch::firstToComplete(const candidate& c) const {
    // Another run that completed before this one and still goes on wins.
    constexpr std::uint64_t liveWithin = 64; // datagrams since its last packet
    for (const candidate& k : candidates)
        if (&k != &c && k.run >= probationPackets && k.completed < c.completed &&
            k.last + liveWithin >= arrivals)
            return false;
    return true;
}

bool medialatch::admit(const rtpendpoint& from, std::uint32_t ssrc, std::uint16_t seq) {
    // On hold, or before any SDP: nobody is heard.
    if (signalled.empty())
        return false;
    ++arrivals;
    if (same(from, signalled)) {
        close(from, ssrc, rule::signalled);
        trustedHeard = true;
        return true;
    }
    if (latched() && from == source) {
        if (ssrc == sourceSsrc)
            return true;
        // The latched source with another stream: heard once that stream
        // shows a run of its own.
        if (!onProbation(from, ssrc, seq))
            return false;
        sourceSsrc = ssrc;
        return true;
    }
    // A peer whose SDP names its own signalling host told where its media
    // comes from: another port of that host (a NAT that rewrites ports, or
    // someone else on it) is only learnt like any other source. A peer whose
    // SDP names another host (its private address behind a NAT, or a phone
    // behind a proxy) is heard from the signalling host at once.
    if (!signaller.empty() && !sameHost(signalled, signaller) && sameHost(from, signaller)) {
        if (how >= rule::signalling)
            return false; // another port of that host holds the latch
        close(from, ssrc, rule::signalling);
        trustedHeard = true;
        return true;
    }
    if (latched() || trustedHeard)
        return false;
    // Runs are counted before learning is allowed, so that the first source
    // in sequence is latched by its next packet once it is.
    candidate* c = onProbation(from, ssrc, seq);
    if (!c || !learning || !firstToComplete(*c))
        return false;
    close(from, ssrc, rule::learnt);
    return true;
}

// `out` is written only after every check has passed. Each check keeps `off` at or below `size`,
// so the unsigned subtractions cannot wrap.
bool parseRtp(const std::uint8_t* p, std::size_t size, rtppacket& out) {
    if (!p || size < headerBytes || (p[0] >> 6) != 2)
        return false;
    // Two CSRC entries give 12 + 8 = 20; the most, 15, give 72.
    std::size_t off = headerBytes + 4u * (p[0] & 0x0F); // the CSRC list
    if (off > size)
        return false;
    if (p[0] & 0x10) {
        // The header extension: 4 bytes that give its length in words.
        if (size - off < 4)
            return false;
        std::size_t words = (std::size_t{p[off + 2]} << 8) | p[off + 3];
        off += 4;
        if (size - off < 4 * words)
            return false;
        off += 4 * words;
    }
    std::size_t end = size;
    if (p[0] & 0x20) {
        // The last byte counts the padding, itself included.
        std::size_t pad = p[size - 1];
        // With 172 bytes and `off` 12, padding of 160 leaves an empty payload, which is accepted;
        // 161 would reach into the header.
        if (pad == 0 || pad > end - off)
            return false;
        end -= pad;
    }
    out.pt = p[1] & 0x7F;
    out.marker = (p[1] & 0x80) != 0;
    out.seq = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    out.ts = be32(p + 4);
    out.ssrc = be32(p + 8);
    out.payload = p + off;
    out.size = end - off;
    return true;
}

rtpreceiver::verdict rtpreceiver::datagram(const rtpendpoint& from, const std::uint8_t* data,
                                           std::size_t size, bool truncated, char& key) {
    key = 0;
    if (truncated || size > maxRtpDatagram) {
        ++c.oversized;
        return verdict::oversized;
    }
    rtppacket pkt;
    if (!parseRtp(data, size, pkt)) {
        ++c.malformed;
        return verdict::malformed;
    }
    if (!latch.admit(from, pkt.ssrc, pkt.seq)) {
        if (c.strangers++ == 0)
            c.firstStranger = from;
        return verdict::stranger;
    }
    ++c.taken;
    switch (types[static_cast<std::size_t>(pkt.pt)]) {
    case encoding::pcmu:
    case encoding::pcma: {
        std::int16_t samples[maxRtpDatagram];
        if (pkt.size > std::size(samples))
            return verdict::oversized; // cannot be: the datagram was bounded
        bool ulaw = types[static_cast<std::size_t>(pkt.pt)] == encoding::pcmu;
        for (std::size_t k = 0; k < pkt.size; ++k)
            samples[k] = ulaw ? g711_ulaw2pcm(pkt.payload[k]) : g711_alaw2pcm(pkt.payload[k]);
        audio.put(pkt.ssrc, pkt.ts, samples, pkt.size);
        return verdict::taken;
    }
    case encoding::event:
        key = events.packet(pkt.ts, pkt.payload, pkt.size);
        return verdict::taken;
    case encoding::none:
        break;
    }
    return verdict::ignored;
}

} // namespace platform::sip

// A call's RTP receive path: the packet parser on well-formed and broken
// packets, datagrams too large to take, the media latch's rules, and where
// payloads go.
#include "platform/telephony/sip/rtpreceive.h"

#include "sipfixture.h"

namespace siptest {
namespace {

using namespace platform::sip;
using enc = rtpreceiver::encoding;
using verdict = rtpreceiver::verdict;

// Takes a numeric IPv4 literal, since no name is looked up, and a port in host byte order, which
// is turned to network order here as a received address would have it.
rtpendpoint at(const char* host, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &a.sin_addr);
    return rtpendpoint(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// The IPv6 twin of at(); flow label and scope stay zero, so two endpoints made here differ only by
// the host and port given.
rtpendpoint at6(const char* host, std::uint16_t port) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host, &a.sin6_addr);
    return rtpendpoint(reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// Equality takes in host and port, sameHost() the host alone. The latch tests further down rest on
// that difference: one host may speak from several ports.
TEST(rtpendpoint, HostsPortsAndTheirText) {
    EXPECT_TRUE(at("192.0.2.1", 5004) == at("192.0.2.1", 5004));
    EXPECT_FALSE(at("192.0.2.1", 5004) == at("192.0.2.1", 5006));
    EXPECT_TRUE(at("192.0.2.1", 5004).sameHost(at("192.0.2.1", 5006)));
    EXPECT_FALSE(at("192.0.2.1", 5004).sameHost(at("192.0.2.2", 5004)));
    EXPECT_TRUE(at6("2001:db8::1", 5004).sameHost(at6("2001:db8::1", 7000)));
    EXPECT_FALSE(at6("2001:db8::1", 5004).sameHost(at("192.0.2.1", 5004)));
    // An empty endpoint has no host to share, so it does not match even another empty one.
    EXPECT_FALSE(rtpendpoint().sameHost(rtpendpoint()));
    EXPECT_EQ(at("192.0.2.1", 5004).text(), "192.0.2.1:5004");
    EXPECT_EQ(at6("2001:db8::1", 5004).text(), "[2001:db8::1]:5004");
    // Four bytes cover only the family and the port of a sockaddr_in. The address would lie beyond
    // the stated length, so the constructor has to go by the length and not by the family, and
    // gives an empty endpoint.
    sockaddr_in shortAddr{};
    shortAddr.sin_family = AF_INET;
    EXPECT_TRUE(rtpendpoint(reinterpret_cast<const sockaddr*>(&shortAddr), 4).empty());
    EXPECT_TRUE(rtpendpoint(nullptr, 0).empty());
}

struct packetspec {
    int pt = 0;
    std::uint32_t ts = 0;
    std::size_t payload = 160;
    std::uint8_t fill = 0xFF; // µ-law 0xFF and A-law 0xD5 are (near) silence
    unsigned csrc = 0;
    int extWords = -1; // -1: no extension
    unsigned pad = 0;
    std::uint16_t seq = 1;
    std::uint32_t ssrc = 0xABCDEF01;
};

std::vector<std::uint8_t> packet(const packetspec& s) {
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(0x80 | (s.extWords >= 0 ? 0x10 : 0) |
                                                             (s.pad ? 0x20 : 0) | s.csrc),
                                   static_cast<std::uint8_t>(s.pt),
                                   static_cast<std::uint8_t>(s.seq >> 8),
                                   static_cast<std::uint8_t>(s.seq),
                                   static_cast<std::uint8_t>(s.ts >> 24),
                                   static_cast<std::uint8_t>(s.ts >> 16),
                                   static_cast<std::uint8_t>(s.ts >> 8),
                                   static_cast<std::uint8_t>(s.ts),
                                   static_cast<std::uint8_t>(s.ssrc >> 24),
                                   static_cast<std::uint8_t>(s.ssrc >> 16),
                                   static_cast<std::uint8_t>(s.ssrc >> 8),
                                   static_cast<std::uint8_t>(s.ssrc)};
    p.resize(p.size() + 4 * s.csrc, 0x11);
    if (s.extWords >= 0) {
        p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<std::uint8_t>(s.extWords)});
        p.resize(p.size() + 4 * static_cast<unsigned>(s.extWords), 0x22);
    }
    p.resize(p.size() + s.payload, s.fill);
    if (s.pad) {
        p.resize(p.size() + s.pad - 1, 0);
        p.push_back(static_cast<std::uint8_t>(s.pad));
    }
    return p;
}

TEST(parseRtp, FindsThePayloadBehindCsrcExtensionAndPadding) {
    struct row {
        const char* what;
        packetspec spec;
        // Where the payload must begin: 12 + 4 per CSRC + (4 + 4 per word) when there is an
        // extension.
        std::size_t offset;
    };
    // Counted by hand rather than by the code under test. "extension" is 12 + 4 + 2 * 4 = 24; "all
    // of them" is 12 + 15 * 4 + 4 + 255 * 4 = 1096. Padding moves no offset, it only shortens the
    // size.
    const row rows[] = {
        {"plain", {.pt = 8, .ts = 4000, .payload = 160}, 12},
        {"3 CSRC", {.payload = 20, .csrc = 3}, 24},
        {"extension", {.payload = 20, .extWords = 2}, 24},
        {"empty extension", {.payload = 20, .extWords = 0}, 16},
        {"padding", {.payload = 20, .pad = 7}, 12},
        {"all of them",
         {.payload = 1, .csrc = 15, .extWords = 255, .pad = 255},
         12 + 60 + 4 + 1020},
        {"no payload", {.payload = 0, .pad = 1}, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::uint8_t> p = packet(r.spec);
        rtppacket out;
        ASSERT_TRUE(parseRtp(p.data(), p.size(), out));
        EXPECT_EQ(out.pt, r.spec.pt);
        EXPECT_EQ(out.ts, r.spec.ts);
        EXPECT_EQ(out.ssrc, 0xABCDEF01u);
        // The payload is a pointer into the datagram, not a copy, so the buffer has to outlive the
        // parsed packet.
        EXPECT_EQ(out.payload, p.data() + r.offset);
        EXPECT_EQ(out.size, r.spec.payload);
    }
}

// Each row breaks one rule only, so a parser that misses a single check fails in the row that
// names it.
TEST(parseRtp, RefusesWhatLiesBeyondTheDatagram) {
    auto cut = [](std::vector<std::uint8_t> p, std::size_t n) {
        p.resize(n);
        return p;
    };
    std::vector<std::uint8_t> badPad = packet({.payload = 4, .pad = 2});
    badPad.back() = 0; // a padding count must count itself
    std::vector<std::uint8_t> padTooLong = packet({.payload = 4, .pad = 2});
    // Behind the 12-byte header lie 4 payload and 2 padding bytes, 6 in all; a count of 7 would
    // reach back into the header.
    padTooLong.back() = 7;
    std::vector<std::uint8_t> v1 = packet({.payload = 4});
    // 0x40 sets the version bits to 1 and leaves flags and CSRC count clear, so nothing but the
    // version can be the reason to refuse.
    v1[0] = 0x40;
    // The cuts fall inside the part they name: 11 is one byte short of the fixed header, 20 keeps
    // two of four CSRC entries, 14 keeps half of the extension's head, and the other 20 keeps one
    // of its three words.
    const std::pair<const char*, std::vector<std::uint8_t>> rows[] = {
        {"empty", {}},
        {"11 bytes", cut(packet({.payload = 0}), 11)},
        {"CSRC list cut", cut(packet({.payload = 0, .csrc = 4}), 20)},
        {"extension head cut", cut(packet({.payload = 0, .extWords = 0}), 14)},
        {"extension body cut", cut(packet({.payload = 0, .extWords = 3}), 20)},
        {"padding count 0", badPad},
        {"padding beyond the payload", padTooLong},
        {"version 1", v1},
    };
    for (const auto& [what, p] : rows) {
        SCOPED_TRACE(what);
        rtppacket out;
        EXPECT_FALSE(parseRtp(p.data(), p.size(), out));
    }
}

class receiver : public ::testing::Test {
protected:
    receiver() : rx(0) {
        rx.take(0, enc::pcmu);
        rx.take(8, enc::pcma);
        rx.take(101, enc::event);
        rx.latch.signal(caller);
        rx.latch.signallingFrom(at("192.0.2.10", 5060));
    }
    verdict feed(const rtpendpoint& from, const std::vector<std::uint8_t>& p,
                 bool truncated = false) {
        return rx.datagram(from, p.data(), p.size(), truncated, key);
    }
    // `n` packets of one stream in sequence from `first`; the verdict of each.
    std::string stream(const rtpendpoint& from, std::uint32_t ssrc, std::uint16_t first,
                       unsigned n) {
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            auto seq = static_cast<std::uint16_t>(first + i);
            verdict v = feed(from, packet({.ts = 160u * seq, .seq = seq, .ssrc = ssrc}));
            out += v == verdict::taken ? 'T' : v == verdict::stranger ? 's' : '?';
        }
        return out;
    }

    rtpendpoint caller = at("192.0.2.10", 40000);
    rtpendpoint callerOtherPort = at("192.0.2.10", 40002);
    // Same port as the caller, so only the host can tell the two apart.
    rtpendpoint stranger = at("198.51.100.7", 40000);
    rtpreceiver rx;
    char key = 0;
};

TEST_F(receiver, DatagramsLargerThanTheLargestPacketAreRefusedWhole) {
    // These are sizes of whole datagrams; the 12 header bytes come off to get the payload.
    for (std::size_t size : {1501u, 1513u, 1600u, 1904u, 2036u}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(feed(caller, packet({.payload = size - 12, .fill = 0x00})), verdict::oversized);
    }
    // At 112 bytes this one is small enough, so the truncated flag alone must cause the refusal.
    EXPECT_EQ(feed(caller, packet({.payload = 100}), true), verdict::oversized)
        << "cut short by the socket";
    // Five sizes from the loop and the truncated one.
    EXPECT_EQ(rx.stats().oversized, 6u);
    EXPECT_EQ(rx.audio.stats().packets, 0u);
    EXPECT_FALSE(rx.latch.latched()) << "an oversized datagram latches nobody";
    // The largest that is taken is decoded whole.
    EXPECT_EQ(feed(caller, packet({.payload = maxRtpDatagram - 12, .fill = 0x00})), verdict::taken);
    // Both G.711 codings use one byte a sample, so the count equals the payload's bytes.
    EXPECT_EQ(rx.audio.stats().received, maxRtpDatagram - 12);
}

TEST_F(receiver, PayloadsGoWhereTheirTypeSays) {
    EXPECT_EQ(feed(caller, packet({.pt = 0, .ts = 0, .fill = 0x80})), verdict::taken);
    EXPECT_EQ(feed(caller, packet({.pt = 8, .ts = 160, .fill = 0xAA})), verdict::taken);
    std::int16_t f[playout::frameSamples];
    rx.audio.take(f);
    EXPECT_EQ(f[0], 32124) << "µ-law 0x80 is the largest positive sample";
    rx.audio.take(f);
    EXPECT_EQ(f[0], 32256) << "A-law 0xAA is the largest positive sample";

    std::vector<std::uint8_t> ev = packet({.pt = 101, .ts = 900, .payload = 0});
    ev.insert(ev.end(), {11, 10, 0, 160});
    EXPECT_EQ(feed(caller, ev), verdict::taken);
    EXPECT_EQ(key, '#');
    EXPECT_EQ(feed(caller, packet({.pt = 13, .payload = 1})), verdict::ignored) << "comfort noise";
    EXPECT_EQ(rx.audio.stats().packets, 2u);
    EXPECT_EQ(rx.stats().taken, 4u);
}

TEST_F(receiver, AStrangerIsNeverHeardNeitherBeforeNorAfterTheCaller) {
    rx.latch.allowLearning();
    std::vector<std::uint8_t> ev = packet({.pt = 101, .ts = 900, .payload = 0});
    ev.insert(ev.end(), {9, 10, 0, 160});
    EXPECT_EQ(feed(stranger, packet({})), verdict::stranger);
    EXPECT_EQ(feed(stranger, ev), verdict::stranger);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(rx.latch.latched());
    EXPECT_EQ(feed(caller, packet({})), verdict::taken);
    EXPECT_TRUE(rx.latch.peer() == caller);
    EXPECT_EQ(rx.latch.latchedBy(), medialatch::rule::signalled);
    EXPECT_EQ(stream(stranger, 0x1234, 100, 20), std::string(20, 's'))
        << "a run in sequence teaches nothing once the caller spoke";
    EXPECT_EQ(feed(callerOtherPort, packet({})), verdict::stranger)
        << "once the signalled port spoke, the latch is closed on it";
    EXPECT_EQ(rx.stats().strangers, 23u);
    EXPECT_TRUE(rx.stats().firstStranger == stranger);
    EXPECT_FALSE(rx.events.seen());
    EXPECT_EQ(rx.audio.stats().packets, 1u);
}

TEST_F(receiver, WhoMayTakeTheLatchFromWhom) {
    // Each step: a stream of packets from a source, and what it gets.
    const rtpendpoint nat = at("203.0.113.1", 61000), natOther = at("203.0.113.1", 61002);
    const rtpendpoint relay = at("198.51.100.50", 30000), other = at("198.51.100.60", 30000);
    const rtpendpoint loopback = at("127.0.0.1", 40000), loopbackOther = at("127.0.0.1", 40002);
    const rtpendpoint neighbour = at("192.0.2.10", 40004);
    struct step {
        const rtpendpoint* from;
        std::uint32_t ssrc;
        std::uint16_t seq;
        unsigned n;
        const char* verdicts;
        const rtpendpoint* peer; // null: not latched
    };
    struct row {
        const char* what;
        rtpendpoint sdp, signaller;
        int learnAt; // learning is allowed from this step on (-1: never)
        std::vector<step> steps;
    };
    const row rows[] = {
        {"a spoof from another port of the caller's host before its first packet",
         caller,
         at("192.0.2.10", 5060),
         -1,
         {{&callerOtherPort, 7, 1, 6, "ssssss", nullptr},
          {&caller, 1, 1, 2, "TT", &caller},
          {&callerOtherPort, 7, 7, 3, "sss", &caller}}},
        {"a NAT that rewrites the port its SDP names: the first run from its host is learnt",
         caller,
         at("192.0.2.10", 5060),
         2,
         {{&callerOtherPort, 1, 1, 5, "sssss", nullptr},
          {&neighbour, 2, 1, 6, "ssssss", nullptr},
          {&callerOtherPort, 1, 6, 2, "TT", &callerOtherPort},
          {&neighbour, 2, 7, 4, "ssss", &callerOtherPort},
          {&caller, 3, 1, 1, "T", &caller}}},
        {"a caller behind a NAT, its SDP naming its private address, takes the latch from "
         "a stranger learnt before it spoke",
         at("10.0.0.5", 40000),
         at("203.0.113.1", 5060),
         0,
         {{&stranger, 9, 1, 6, "sssTTT", &stranger},
          {&nat, 1, 1, 3, "TTT", &nat},
          {&natOther, 2, 1, 6, "ssssss", &nat},
          {&stranger, 9, 7, 6, "ssssss", &nat}}},
        {"a phone whose media bypasses its proxy is learnt from a run in sequence",
         at("10.0.0.5", 40000),
         at("192.0.2.99", 5060),
         0,
         {{&relay, 1, 10, 6, "sssTTT", &relay},
          {&other, 2, 1, 10, "ssssssssss", &relay},
          {&relay, 1, 16, 1, "T", &relay}}},
        {"the signalling host takes over a learnt source, the SDP's address over both",
         caller,
         at("203.0.113.1", 5060),
         0,
         {{&relay, 1, 10, 4, "sssT", &relay},
          {&nat, 2, 1, 1, "T", &nat},
          {&relay, 1, 14, 2, "ss", &nat},
          {&caller, 3, 1, 1, "T", &caller},
          {&nat, 2, 2, 2, "ss", &caller}}},
        {
            "runs broken by gaps, repeats or another SSRC teach nothing",
            at("10.0.0.5", 40000),
            at("192.0.2.99", 5060),
            0,
            {{&relay, 1, 1, 3, "sss", nullptr},
             {&relay, 1, 5, 3, "sss", nullptr},
             {&relay, 2, 8, 3, "sss", nullptr},
             {&relay, 1, 10, 3, "sss", nullptr},
             {&relay, 1, 12, 1, "s", nullptr}, // 12 after 10, 11, 12: a repeat
             {&relay, 1, 13, 3, "ssT", &relay}},
        },
        {"a caller on this computer names its interface in its SDP and sends from loopback",
         at("10.77.0.1", 40000),
         at("10.77.0.1", 5060),
         -1,
         {{&stranger, 9, 1, 2, "ss", nullptr},
          {&loopback, 1, 1, 2, "TT", &loopback},
          {&loopbackOther, 2, 1, 2, "ss", &loopback}}},
        {"before learning is allowed, a run is counted but not latched",
         at("10.0.0.5", 40000),
         at("192.0.2.99", 5060),
         -1,
         {{&relay, 1, 1, 8, "ssssssss", nullptr}}},
        {"the latched source with a new SSRC is heard after a run of its own",
         at("10.0.0.5", 40000),
         at("203.0.113.1", 5060),
         0,
         {{&nat, 1, 1, 2, "TT", &nat},
          {&nat, 5, 100, 4, "sssT", &nat},
          {&nat, 1, 3, 1, "s", &nat}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rtpreceiver fresh(0);
        fresh.take(0, enc::pcmu);
        fresh.latch.signal(r.sdp);
        fresh.latch.signallingFrom(r.signaller);
        fresh.latch.localHosts({at("10.77.0.1", 0)});
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            const step& st = r.steps[i];
            if (r.learnAt >= 0 && i == static_cast<std::size_t>(r.learnAt))
                fresh.latch.allowLearning();
            SCOPED_TRACE("step " + std::to_string(i + 1) + " from " + st.from->text());
            std::string got;
            for (unsigned k = 0; k < st.n; ++k) {
                auto seq = static_cast<std::uint16_t>(st.seq + k);
                std::vector<std::uint8_t> p =
                    packet({.ts = 160u * seq, .seq = seq, .ssrc = st.ssrc});
                char pressed = 0;
                verdict v = fresh.datagram(*st.from, p.data(), p.size(), false, pressed);
                got += v == verdict::taken ? 'T' : v == verdict::stranger ? 's' : '?';
            }
            EXPECT_EQ(got, st.verdicts);
            if (st.peer)
                EXPECT_TRUE(fresh.latch.peer() == *st.peer) << fresh.latch.peer().text();
            else
                EXPECT_FALSE(fresh.latch.latched());
        }
    }
}

TEST_F(receiver, TheSignalledAddressMovingOrHeldOpensTheLatch) {
    const rtpendpoint nat = at("203.0.113.1", 61000);
    rx.latch.signallingFrom(nat);
    EXPECT_EQ(feed(nat, packet({})), verdict::taken) << "the signalling host";
    EXPECT_TRUE(rx.latch.peer() == nat) << "we send where its media comes from";
    unsigned latches = rx.latch.generation();
    // The same address again (an ACK, a re-INVITE that keeps the media)
    // keeps the latch; a moved one opens it.
    EXPECT_FALSE(rx.latch.signal(caller));
    EXPECT_TRUE(rx.latch.latched());
    EXPECT_TRUE(rx.latch.signal(at("192.0.2.20", 50000)));
    EXPECT_FALSE(rx.latch.latched());
    EXPECT_TRUE(rx.latch.peer() == at("192.0.2.20", 50000)) << "sends go to the SDP's address";
    EXPECT_EQ(feed(at("192.0.2.20", 50000), packet({})), verdict::taken);
    EXPECT_GT(rx.latch.generation(), latches);
    // On hold (no address) nobody is heard, not even the signalling host.
    EXPECT_TRUE(rx.latch.signal(rtpendpoint()));
    EXPECT_EQ(feed(at("192.0.2.20", 50000), packet({})), verdict::stranger);
    EXPECT_EQ(feed(nat, packet({})), verdict::stranger);
    EXPECT_TRUE(rx.latch.peer().empty());
}

} // namespace
} // namespace siptest

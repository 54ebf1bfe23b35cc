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

// Recipe for one RTP packet. The defaults give payload type 0 with 160 bytes of 0xFF, so a test
// names only the fields it cares about.
struct packetspec {
    int pt = 0;
    std::uint32_t ts = 0;
    std::size_t payload = 160;
    std::uint8_t fill = 0xFF; // µ-law 0xFF and A-law 0xD5 are (near) silence
    // Number of CSRC entries. It is OR-ed into the low four bits of the first byte, so it must
    // stay within 0 to 15 or it would spill into the flag bits.
    unsigned csrc = 0;
    int extWords = -1; // -1: no extension
    // All padding bytes, the final count byte included; at most 255, since the count is one byte.
    // 0 leaves the padding flag clear.
    unsigned pad = 0;
};

// Builds the packet front to back: fixed header of 12 bytes, CSRC list, extension, payload,
// padding. The first byte is version 2 (0x80) plus flags and CSRC count, so csrc = 3 alone gives
// 0x83. Sequence number 1 and SSRC 0xABCDEF01 are the same in each packet.
std::vector<std::uint8_t> packet(const packetspec& s) {
    std::vector<std::uint8_t> p = {static_cast<std::uint8_t>(0x80 | (s.extWords >= 0 ? 0x10 : 0) |
                                                             (s.pad ? 0x20 : 0) | s.csrc),
                                   static_cast<std::uint8_t>(s.pt),
                                   0,
                                   1,
                                   static_cast<std::uint8_t>(s.ts >> 24),
                                   static_cast<std::uint8_t>(s.ts >> 16),
                                   static_cast<std::uint8_t>(s.ts >> 8),
                                   static_cast<std::uint8_t>(s.ts),
                                   0xAB,
                                   0xCD,
                                   0xEF,
                                   0x01};
    p.resize(p.size() + 4 * s.csrc, 0x11);
    if (s.extWords >= 0) {
        // The extension's head is two profile bytes and a 16-bit length in words. Only the low
        // length byte is set, which limits extWords to 255, and the head does not count itself: 2
        // words make 4 + 8 = 12 bytes.
        p.insert(p.end(), {0xBE, 0xDE, 0, static_cast<std::uint8_t>(s.extWords)});
        p.resize(p.size() + 4 * static_cast<unsigned>(s.extWords), 0x22);
    }
    p.resize(p.size() + s.payload, s.fill);
    if (s.pad) {
        // The count byte is the last of the padding, so pad - 1 zeros go before it; with pad = 1
        // the count stands alone.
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

// A receiver as it stands once a call is set up but no media has come: three payload types are
// mapped, and the latch knows the signalled address without being latched yet.
class receiver : public ::testing::Test {
protected:
    receiver() : rx(0) {
        rx.take(0, enc::pcmu);
        rx.take(8, enc::pcma);
        rx.take(101, enc::event);
        rx.latch.signal(caller);
    }
    // Passes one datagram as if read from the socket. A key press it carries lands in `key`, which
    // starts at 0, so a 0 afterwards means that none was reported.
    verdict feed(const rtpendpoint& from, const std::vector<std::uint8_t>& p,
                 bool truncated = false) {
        return rx.datagram(from, p.data(), p.size(), truncated, key);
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
    // Timestamps 0 and 160 put the second packet's 160 samples right behind the first's, so the
    // two takes below return one coding each.
    EXPECT_EQ(feed(caller, packet({.pt = 0, .ts = 0, .fill = 0x80})), verdict::taken);
    EXPECT_EQ(feed(caller, packet({.pt = 8, .ts = 160, .fill = 0xAA})), verdict::taken);
    std::int16_t f[playout::frameSamples];
    rx.audio.take(f);
    EXPECT_EQ(f[0], 32124) << "µ-law 0x80 is the largest positive sample";
    rx.audio.take(f);
    EXPECT_EQ(f[0], 32256) << "A-law 0xAA is the largest positive sample";

    std::vector<std::uint8_t> ev = packet({.pt = 101, .ts = 900, .payload = 0});
    // A telephone event: code 11 is '#', the next byte has its end bit clear, and the duration is
    // 160. The key is thus reported at the first packet, without waiting for the end of the press.
    ev.insert(ev.end(), {11, 10, 0, 160});
    EXPECT_EQ(feed(caller, ev), verdict::taken);
    EXPECT_EQ(key, '#');
    EXPECT_EQ(feed(caller, packet({.pt = 13, .payload = 1})), verdict::ignored) << "comfort noise";
    // Neither the event nor the ignored type 13 counts as audio.
    EXPECT_EQ(rx.audio.stats().packets, 2u);
}

TEST_F(receiver, AStrangerIsNeverHeardNeitherBeforeNorAfterTheCaller) {
    // A key press is tried as well as audio, because events take a path of their own behind the
    // latch.
    std::vector<std::uint8_t> ev = packet({.pt = 101, .ts = 900, .payload = 0});
    ev.insert(ev.end(), {9, 10, 0, 160});
    EXPECT_EQ(feed(stranger, packet({})), verdict::stranger);
    EXPECT_EQ(feed(stranger, ev), verdict::stranger);
    EXPECT_EQ(key, 0);
    EXPECT_FALSE(rx.latch.latched());
    EXPECT_EQ(feed(caller, packet({})), verdict::taken);
    EXPECT_TRUE(rx.latch.peer() == caller);
    EXPECT_EQ(feed(stranger, packet({})), verdict::stranger);
    EXPECT_EQ(feed(callerOtherPort, packet({})), verdict::stranger)
        << "once the signalled port spoke, the latch is closed on it";
    // Two before the caller spoke, then the stranger again and the caller's other port.
    EXPECT_EQ(rx.stats().strangers, 4u);
    // The caller sent no event, so anything seen here would be the stranger's.
    EXPECT_FALSE(rx.events.seen());
    EXPECT_EQ(rx.audio.stats().packets, 1u);
}

TEST_F(receiver, ACallerBehindANatIsHeardFromAnotherPortOfItsHost) {
    // Before latching, the signalled host is enough and its port may differ; the first packet
    // taken then fixes both.
    EXPECT_EQ(feed(callerOtherPort, packet({})), verdict::taken);
    EXPECT_TRUE(rx.latch.peer() == callerOtherPort);
    EXPECT_EQ(feed(caller, packet({})), verdict::stranger) << "latched already";
    // The same address again (an ACK, a re-INVITE that keeps the media)
    // keeps the latch; a moved one opens it.
    EXPECT_FALSE(rx.latch.signal(caller));
    EXPECT_TRUE(rx.latch.latched());
    // signal() returns true when the address differs from the one signalled before, and then
    // forgets the latched peer.
    EXPECT_TRUE(rx.latch.signal(at("192.0.2.20", 50000)));
    EXPECT_FALSE(rx.latch.latched());
    EXPECT_EQ(feed(callerOtherPort, packet({})), verdict::stranger) << "not the new host";
    EXPECT_TRUE(rx.latch.peer() == at("192.0.2.20", 50000)) << "sends go to the SDP's address";
    // On hold (no address) nobody is heard.
    EXPECT_TRUE(rx.latch.signal(rtpendpoint()));
    // Even the address signalled last is refused now: an empty endpoint matches no host.
    EXPECT_EQ(feed(at("192.0.2.20", 50000), packet({})), verdict::stranger);
    EXPECT_TRUE(rx.latch.peer().empty());
}

} // namespace
} // namespace siptest

// The receive side of a call's RTP, from the datagram to the audio and keys:
// which sources the call hears (the media latch), what a datagram holds (the
// fixed header, CSRC list, header extension and padding, each checked against
// the bytes there are), and where its payload goes (G.711 audio into the
// playout buffer, RFC 4733 events to the key receiver).
//
// The latch: after the answer, a call hears one source, and it is chosen in
// this order of trust:
//   1. the exact address and port the peer's SDP names: taken and latched at
//      once, and it takes the latch back from any other source at any time;
//   2. the host the call's signalling came from, when the SDP names another
//      (the phone's NAT, or the proxy that relays its media): taken and
//      latched, as symmetric RTP does for peers that cannot know their
//      public address (another port of a host the SDP itself names is
//      only learnt, by rule 3);
//   3. when neither has sent anything once learning is allowed (a while after
//      the ACK), the first source that sent a run of `probationPackets`
//      consecutive packets in sequence with one SSRC (RFC 3550 A.1) and
//      still sends.
// A source latched by one rule is taken over only by a higher one; within a
// rule the first keeps it, and it keeps its SSRC (a new SSRC from the same
// source is heard again only after a new run in sequence). Anyone else who
// sends to the call's port is not heard and, since we send to the latched
// source or the signalled address only, gets nothing back.
//
// Pure; one thread (the SIP stack's).
#pragma once

#include "platform/telephony/sip/dtmf.h"
#include "platform/telephony/sip/playout.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace platform::sip {

// The largest RTP datagram a call takes (an Ethernet frame's payload: 185 ms
// of G.711). Larger ones are refused whole.
constexpr std::size_t maxRtpDatagram = 1500;

// A peer's UDP address (IPv4 or IPv6); empty when unset.
class rtpendpoint {
public:
    rtpendpoint() = default;
    // An address of another family than IPv4 or IPv6, or a short one, is empty.
    rtpendpoint(const struct sockaddr* a, socklen_t len);

    bool empty() const { return family() == AF_UNSPEC; }
    bool sameHost(const rtpendpoint& o) const;
    std::uint16_t port() const;
    // 127.0.0.0/8 or ::1 (IPv4-mapped included): only this computer sends from it.
    bool loopback() const;
    bool operator==(const rtpendpoint& o) const;
    const struct sockaddr* sockaddr() const {
        return reinterpret_cast<const struct sockaddr*>(&addr);
    }
    socklen_t length() const { return len; }
    // "192.0.2.1:5004", "[2001:db8::1]:5004"; "" when empty.
    std::string text() const;

private:
    int family() const { return addr.ss_family; }
    struct sockaddr_storage addr {};
    socklen_t len = 0;
};

// Consecutive in-sequence packets of one SSRC that teach the latch a source
// neither signalled nor trusted.
constexpr unsigned probationPackets = 4;

class medialatch {
public:
    // Which rule latched the source (in rising order of trust).
    enum class rule : std::uint8_t { none, learnt, signalling, signalled };

    // Where the peer's SDP says its media comes from (empty: on hold, or no
    // SDP yet: nothing is heard). True when that moved the media, which opens
    // the latch again; the same address again changes nothing.
    bool signal(const rtpendpoint& signalled);
    // The source of the call's SIP requests (its port is not looked at).
    void signallingFrom(const rtpendpoint& host) { signaller = host; }
    // This computer's own addresses. A datagram from one of them (or from
    // loopback) comes from this computer, which the kernel makes sure of
    // (it drops such sources arriving from outside): every one of them is
    // the same host. A caller on this computer names its interface's address
    // in its SDP and sends from loopback.
    void localHosts(std::vector<rtpendpoint> hosts) { locals = std::move(hosts); }
    // From now on a source may be learnt by its run of packets (rule 3).
    void allowLearning() { learning = true; }
    // Whether a packet from `from` is the peer's; one that is may latch its
    // source (or take the latch over by a higher rule).
    bool admit(const rtpendpoint& from, std::uint32_t ssrc, std::uint16_t seq);
    bool latched() const { return how != rule::none; }
    rule latchedBy() const { return how; }
    // Changed each time the latch closes on a source or is taken over.
    unsigned generation() const { return changes; }
    // Where to send: the latched source, else the signalled address.
    const rtpendpoint& peer() const { return latched() ? source : signalled; }
    const rtpendpoint& signalledAddress() const { return signalled; }

private:
    // A source on probation: its SSRC, last sequence number and run length,
    // and (counted in datagrams admitted for judging) when its run reached
    // probationPackets and when it last sent.
    struct candidate {
        rtpendpoint from;
        std::uint32_t ssrc = 0;
        std::uint16_t seq = 0;
        unsigned run = 0;
        std::uint64_t completed = 0;
        std::uint64_t last = 0;
    };
    void close(const rtpendpoint& from, std::uint32_t ssrc, rule r);
    bool local(const rtpendpoint& a) const;
    bool sameHost(const rtpendpoint& a, const rtpendpoint& b) const;
    bool same(const rtpendpoint& a, const rtpendpoint& b) const;
    // Counts the packet into its source's run; the source once its run is
    // long enough, else null.
    candidate* onProbation(const rtpendpoint& from, std::uint32_t ssrc, std::uint16_t seq);
    // Whether no other source still sending completed its run before `c`.
    bool firstToComplete(const candidate& c) const;

    rtpendpoint signalled, signaller, source;
    std::vector<rtpendpoint> locals;
    std::uint32_t sourceSsrc = 0;
    rule how = rule::none;
    bool learning = false;
    bool trustedHeard = false; // rule 1 or 2 has sent something
    unsigned changes = 0;
    std::uint64_t arrivals = 0; // datagrams judged on this call
    std::array<candidate, 8> candidates{};
    unsigned nextCandidate = 0;
};

// The parts of an RTP packet.
struct rtppacket {
    int pt = 0;
    bool marker = false;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::uint32_t ssrc = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

// Splits one datagram of `size` bytes; false when it is no well-formed RTP
// version 2 packet (a CSRC list, extension or padding beyond its end).
bool parseRtp(const std::uint8_t* data, std::size_t size, rtppacket& out);

class rtpreceiver {
public:
    enum class encoding : std::uint8_t { none, pcmu, pcma, event };
    enum class verdict {
        taken,     // the peer's, its payload used
        ignored,   // the peer's, of a payload type the call does not take
        stranger,  // not from the peer
        malformed, // no RTP packet
        oversized, // larger than maxRtpDatagram (or cut short by the socket)
    };
    struct counters {
        std::uint64_t oversized = 0;
        std::uint64_t strangers = 0;
        std::uint64_t malformed = 0;
        std::uint64_t taken = 0;   // packets of the peer, whatever their payload type
        rtpendpoint firstStranger; // the source of the first stranger's packet
    };

    // `playoutDelay` in samples, as playout takes it.
    explicit rtpreceiver(unsigned playoutDelay) : audio(playoutDelay) {}

    // Which payload types the call takes, and as what.
    void clearTypes() { types.fill(encoding::none); }
    void take(int pt, encoding e) {
        if (pt >= 0 && pt < static_cast<int>(types.size()))
            types[static_cast<std::size_t>(pt)] = e;
    }

    // One datagram as the socket gave it (`truncated`: the socket had to cut
    // it). `key` is set to a key pressed, else 0.
    verdict datagram(const rtpendpoint& from, const std::uint8_t* data, std::size_t size,
                     bool truncated, char& key);

    const counters& stats() const { return c; }

    medialatch latch;
    playout audio;
    eventreceiver events;

private:
    std::array<encoding, 128> types{};
    counters c;
};

} // namespace platform::sip

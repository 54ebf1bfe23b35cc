// Where our SIP messages go, seen on the wire by a phone written for the
// purpose (a UDP socket that sends what a test says and keeps every
// datagram it gets): responses follow the Via's rport (RFC 3581); the BYE
// and re-INVITE answers of a direct call go to where the phone's requests
// come from when its Contact names an address that cannot be reached (a
// phone behind a NAT writes its private one), and to the Contact when it
// can be; a BYE answered once is sent once; the BYE after an answer never
// ACKed goes only to the INVITE's source and is given up after a few
// transmissions; a line's rtpports range is the port its SDP offers.
//
// The callers sit on a non-loopback address: the fixture `signalling` runs
// inside a network namespace of its own (ctest sip_signal_netns), where a
// private address nobody has is unreachable and no packet leaves.
#include "sipfixture.h"

#include <poll.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace siptest {
namespace {

// A phone: one UDP socket on `ip`, every datagram it receives kept.
class rawphone {
public:
    explicit rawphone(const std::string& ip) : host(ip) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        reader = std::thread([this] {
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                char b[4096];
                ssize_t n = ::recv(fd, b, sizeof b, 0);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mtx);
                    got.emplace_back(b, static_cast<std::size_t>(n));
                }
            }
        });
    }
    ~rawphone() {
        done = true;
        reader.join();
        ::close(fd);
    }

    void send(const std::string& to, const std::string& text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        std::size_t colon = to.rfind(':');
        ::inet_pton(AF_INET, to.substr(0, colon).c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(to.substr(colon + 1))));
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // Every datagram so far whose first line starts with `start`.
    std::vector<std::string> starting(const std::string& start) {
        std::lock_guard<std::mutex> lock(mtx);
        std::vector<std::string> r;
        for (const std::string& m : got)
            if (m.compare(0, start.size(), start) == 0)
                r.push_back(m);
        return r;
    }

    std::string address() const { return host + ":" + std::to_string(port); }

    std::string host;
    std::uint16_t port = 0;

private:
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread reader;
    std::mutex mtx;
    std::vector<std::string> got;
};

// A header's value in a SIP message ("" when absent; names as we write them).
std::string header(const std::string& msg, const std::string& name) {
    std::size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    at += name.size() + 3;
    while (at < msg.size() && msg[at] == ' ')
        ++at;
    return msg.substr(at, msg.find("\r\n", at) - at);
}

// The text after `key` up to the first of `ends` ("" when `key` is absent).
std::string after(const std::string& text, const std::string& key, const char* ends) {
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return {};
    at += key.size();
    return text.substr(at, text.find_first_of(ends, at) - at);
}

// A call of the phone to `target` ("ip:port"): Via with the port `viaPort`
// and rport, the Contact `contact`, an offer of PCMU at the phone's port + 2.
struct phonecall {
    phonecall(rawphone& p, std::string to, std::string theContact)
        : phone(p), target(std::move(to)), contact(std::move(theContact)) {}

    rawphone& phone;
    std::string target;
    std::string contact;
    std::string callId = "call-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    std::uint16_t viaPort = 9; // discard: nothing answers there
    unsigned cseq = 1;
    std::string toTag;

    static inline unsigned serial = 0;

    std::string headers(const std::string& method, unsigned seq, const std::string& to) const {
        return "Via: SIP/2.0/UDP " + phone.host + ":" + std::to_string(viaPort) +
               ";branch=z9hG4bK" + callId + "-" + std::to_string(seq) + method +
               ";rport\r\n"
               "From: <sip:phone@" +
               phone.host + ">;tag=ph" + callId +
               "\r\n"
               "To: " +
               to + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(seq) + " " + method +
               "\r\nMax-Forwards: 70\r\nContact: <sip:phone@" + contact + ">\r\n";
    }
    std::string offer() const {
        return "v=0\r\no=phone 1 1 IN IP4 " + phone.host + "\r\ns=-\r\nc=IN IP4 " + phone.host +
               "\r\nt=0 0\r\nm=audio " + std::to_string(phone.port + 2) +
               " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }
    std::string to() const {
        return "<sip:kepora@" + target + ">" + (toTag.empty() ? "" : ";tag=" + toTag);
    }
    // An INVITE (the first, or a re-INVITE once answered).
    void invite() {
        std::string body = offer();
        phone.send(target, "INVITE sip:kepora@" + target + " SIP/2.0\r\n" +
                               headers("INVITE", cseq, to()) +
                               "Content-Type: application/sdp\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    void ack() {
        phone.send(target, "ACK sip:kepora@" + target + " SIP/2.0\r\n" +
                               headers("ACK", cseq, to()) + "Content-Length: 0\r\n\r\n");
    }
    // The 200 to INVITE number `seq`, once it arrived ("" after `limit`).
    std::string ok(unsigned seq, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const std::string& m : phone.starting("SIP/2.0 200"))
                if (header(m, "CSeq") == std::to_string(seq) + " INVITE") {
                    toTag = after(header(m, "To"), ";tag=", ";>");
                    return m;
                }
            if (std::chrono::steady_clock::now() >= end)
                return {};
            std::this_thread::sleep_for(10ms);
        }
    }
    // Answers every BYE received so far with one 200 each time it is called.
    void answerBye(const std::string& bye) {
        std::string reply = "SIP/2.0 200 OK\r\n";
        for (const char* h : {"Via", "From", "To", "Call-ID", "CSeq"})
            reply += std::string(h) + ": " + header(bye, h) + "\r\n";
        phone.send(target, reply + "Content-Length: 0\r\n\r\n");
    }
};

class signalling : public sipside {
protected:
    void SetUp() override {
        if (!std::getenv("KEPORA_TEST_NETNS"))
            GTEST_SKIP() << "runs inside a network namespace of its own: ctest -R sip_signal_netns";
        outside = outsideAddress();
        ASSERT_FALSE(outside.empty()) << "the namespace has no address but loopback";
    }
    // A direct line on the non-loopback address.
    void startLine() {
        sip::sipdevice d = localDevice();
        d.bind = {outside, freePort()};
        startWith({d});
    }
    // Waits for the line's call to ring, answers it (the phone ACKs).
    callhandle answer(phonecall& call) {
        if (!waitFor(linemsg::callState, callOffering))
            return 0;
        callhandle c = firstCall();
        EXPECT_GT(svc->answer(c), 0);
        std::string ok;
        pump([&] { return !(ok = call.ok(1, 0ms)).empty(); });
        EXPECT_FALSE(ok.empty()) << "no 200 at the phone's own port (rport)";
        EXPECT_NE(header(ok, "Via").find(";rport=" + std::to_string(call.phone.port)),
                  std::string::npos)
            << header(ok, "Via");
        EXPECT_NE(header(ok, "Via").find(";received=" + call.phone.host), std::string::npos)
            << header(ok, "Via");
        call.ack();
        EXPECT_TRUE(waitFor(linemsg::callState, callConnected));
        return c;
    }
    std::string outside;
};

// Each Contact a phone may write, with its requests coming from its own
// socket on the namespace's address: where our BYE goes, after a re-INVITE
// with the same Contact, and that a BYE the phone answered is sent once.
TEST_F(signalling, TheBYEGoesWhereTheCallCanBeReached) {
    startLine();
    rawphone victim(outside), loopbackVictim("127.0.0.1");
    auto atVictims = [&] {
        return victim.starting("").size() + loopbackVictim.starting("").size();
    };
    struct row {
        const char* what;
        std::string contact;
        bool atSource; // else at the Contact (the victim)
    };
    const row rows[] = {
        {"a private address nobody has (behind a NAT)", "10.99.0.5:5060", true},
        {"a loopback address, requests from elsewhere",
         "127.0.0.1:" + std::to_string(loopbackVictim.port), true},
        {"the source's address, another port", outside + ":" + std::to_string(victim.port), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        events.clear();
        rawphone phone(outside);
        phonecall call(phone, address(), r.contact);
        call.invite();
        callhandle c = answer(call);
        ASSERT_NE(c, 0u);
        // A re-INVITE with the same Contact: its target is judged again.
        call.cseq = 2;
        call.invite();
        ASSERT_FALSE(call.ok(2).empty());
        call.ack();
        pumpFor(200ms);

        std::size_t before = atVictims();
        svc->drop(c);
        if (r.atSource) {
            ASSERT_TRUE(pump([&] { return !phone.starting("BYE ").empty(); }, 5s))
                << "no BYE at the source";
            call.answerBye(phone.starting("BYE ")[0]);
            // Retransmissions would come at 0.5, 1.5, 3.5 s.
            pumpFor(4s);
            EXPECT_EQ(phone.starting("BYE ").size(), 1u) << "a BYE answered once is sent once";
            EXPECT_EQ(atVictims(), before);
        } else {
            EXPECT_TRUE(pump([&] { return atVictims() > before; }, 5s)) << "no BYE at the Contact";
            EXPECT_TRUE(phone.starting("BYE ").empty());
        }
        pump([&] { return has(linemsg::callState, callIdle); });
        svc->deallocateCall(c);
        pumpFor(100ms);
    }
}

// An answer the caller never ACKs: the library gives up waiting after
// 64 * T1 = 32 s and sends a BYE. It goes to where the INVITE came from,
// never to the Contact's host (which the caller may have made up), and it
// is not repeated for another 32 s when nobody answers it.
TEST_F(signalling, TheBYEAfterAnAnswerNeverAckedGoesToTheSourceAndStopsSoon) {
    startLine();
    rawphone victim("127.0.0.1"), phone(outside);
    phonecall call(phone, address(), "127.0.0.1:" + std::to_string(victim.port));
    call.invite();
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callhandle c = firstCall();
    ASSERT_GT(svc->answer(c), 0);
    ASSERT_FALSE(call.ok(1).empty());
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 40s));
    hangUp(c);
    ASSERT_TRUE(pump([&] { return !phone.starting("BYE ").empty(); }, 5s))
        << "no BYE at the source";
    pumpFor(12s);
    std::size_t byes = phone.starting("BYE ").size();
    EXPECT_GE(byes, 2u);
    EXPECT_LE(byes, 5u) << "the BYE went on being sent";
    EXPECT_TRUE(victim.starting("").empty()) << "a datagram went to the Contact's host";
}

// rtpports: the SDP of our answer names a port of the line's range.
class rtpportrange : public sipside {};

TEST_F(rtpportrange, TheAnswerOffersAPortOfTheLinesRange) {
    std::uint16_t lo = 0;
    freeRange(4, lo);
    ASSERT_NE(lo, 0);
    sip::sipdevice d = localDevice();
    d.rtpPortMin = lo;
    d.rtpPortMax = static_cast<std::uint16_t>(lo + 3);
    startWith({d});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        events.clear();
        rawphone phone("127.0.0.1");
        phonecall call(phone, address(), phone.address());
        call.invite();
        ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
        callhandle c = firstCall();
        ASSERT_GT(svc->answer(c), 0);
        std::string ok = call.ok(1);
        std::string media = after(ok, "m=audio ", " ");
        ASSERT_FALSE(media.empty()) << ok;
        unsigned port = static_cast<unsigned>(std::stoul(media));
        EXPECT_TRUE(port == lo || port == lo + 2u) << port << " outside " << lo << "-" << lo + 3;
        call.ack();
        ASSERT_TRUE(waitFor(linemsg::callState, callConnected));
        hangUp(c);
    }
}

} // namespace
} // namespace siptest

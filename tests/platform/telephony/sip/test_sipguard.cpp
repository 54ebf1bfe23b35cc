// What the SIP side lets in from the network: the rules (sources, floods,
// TCP connections) on their own, and the provider against raw SIP over UDP
// and TCP on loopback (127.0.0.2 is a stranger's address): a
// flood from one source, calls and identities only from the registrar,
// requests that lack required headers, idle and excess TCP connections,
// what the library prints, the trace, and a shut-down while an answer
// waits for its ACK.
#include "sipfixture.h"

#include "platform/telephony/sip/sipaddress.h"
#include "platform/telephony/sip/sipguard.h"

#include <poll.h>

namespace siptest {
namespace {

using sip::ipaddr;

// Turns address text into an ipaddr for the tests; a typo in a test fails with the text that
// caused it.
ipaddr ip(const char* text) {
    ipaddr a;
    EXPECT_TRUE(ipaddr::parse(text, a)) << text;
    return a;
}

TEST(sipguard, SourceListsAndWhomADeviceBelieves) {
    sip::sourcelist l;
    std::string bad;
    // Comma, blank or both may separate entries. One without a prefix length means that single
    // host.
    ASSERT_TRUE(sip::sourcelist::parse("192.0.2.7, 10.0.0.0/8 2001:db8::/32", l, bad));
    EXPECT_TRUE(l.contains(ip("192.0.2.7")));
    EXPECT_FALSE(l.contains(ip("192.0.2.8")));
    EXPECT_TRUE(l.contains(ip("10.200.1.1")));
    EXPECT_TRUE(l.contains(ip("::ffff:10.1.2.3"))) << "IPv4-mapped counts as IPv4";
    EXPECT_TRUE(l.contains(ip("2001:db8::1")));
    // /32 fixes the first two groups, and 2001:db9 differs in the second.
    EXPECT_FALSE(l.contains(ip("2001:db9::1")));
    // A prefix longer than 32 bits, a host name, a missing prefix length and an address of three
    // parts.
    for (const char* wrong : {"10.0.0.0/33", "pbx.example", "10.0.0.1/", "1.2.3"}) {
        EXPECT_FALSE(sip::sourcelist::parse(wrong, l, bad)) << wrong;
        // `bad` returns the entry at fault, so that a report can name it.
        EXPECT_EQ(bad, wrong);
    }

    sip::sourcelist none, any, pbx;
    ASSERT_TRUE(sip::sourcelist::parse("any", any, bad));
    ASSERT_TRUE(sip::sourcelist::parse("192.0.2.50", pbx, bad));
    // The first argument says whether the device has a registrar, the second lists the further
    // sources it accepts.
    sip::callpolicy registered(true, none);
    // With a registrar and an empty list, the learned server address is the only one that may call
    // or be believed about who is calling.
    registered.learnServer(ip("192.0.2.1"));
    EXPECT_TRUE(registered.takesCallsFrom(ip("192.0.2.1")));
    EXPECT_TRUE(registered.trusts(ip("192.0.2.1")));
    EXPECT_FALSE(registered.takesCallsFrom(ip("198.51.100.9")));
    EXPECT_FALSE(registered.trusts(ip("198.51.100.9")));
    sip::callpolicy open(true, any);
    EXPECT_TRUE(open.takesCallsFrom(ip("198.51.100.9")));
    EXPECT_FALSE(open.trusts(ip("198.51.100.9"))) << "\"any\" lets calls in, no identities";
    // With neither registrar nor list anyone may call, as suits a device on the local machine, but
    // nobody's asserted identity is believed.
    sip::callpolicy local(false, none);
    EXPECT_TRUE(local.takesCallsFrom(ip("198.51.100.9")));
    EXPECT_FALSE(local.trusts(ip("198.51.100.9")));
    // A source listed by address is believed as well, unlike one let in by "any".
    sip::callpolicy direct(false, pbx);
    EXPECT_TRUE(direct.takesCallsFrom(ip("192.0.2.50")));
    EXPECT_TRUE(direct.trusts(ip("192.0.2.50")));
    EXPECT_FALSE(direct.takesCallsFrom(ip("198.51.100.9")));
}

// admit() takes the source, whether the request claims to belong to a dialog, and the time in
// milliseconds. Time is an argument, so the test sets the clock and needs no waiting.
TEST(sipguard, FloodGateAllowsABurstThenASteadyRatePerSource) {
    sip::floodgate g;
    bool first = false;
    unsigned admitted = 0, firsts = 0;
    for (int i = 0; i < 1000; ++i) {
        // All thousand come at the same millisecond, so nothing is refilled: 20 pass and 980 are
        // dropped.
        admitted += g.admit(ip("192.0.2.1"), false, 1000, first);
        // `first` is true only at the drop that begins a run, so a flood of any length costs one
        // line in the log.
        firsts += first;
    }
    EXPECT_EQ(admitted, 20u);
    EXPECT_EQ(firsts, 1u) << "one report per run of drops";
    // Another source has its own allowance; a dialog's requests theirs.
    EXPECT_TRUE(g.admit(ip("192.0.2.2"), false, 1000, first));
    // This source has just used up its allowance for new requests. A separate one for dialogs
    // keeps a running call manageable, for instance its BYE, during a flood from the same address.
    EXPECT_TRUE(g.admit(ip("192.0.2.1"), true, 1000, first));
    // A second later, five more.
    admitted = 0;
    for (int i = 0; i < 100; ++i)
        admitted += g.admit(ip("192.0.2.1"), false, 2000, first);
    // 1000 ms refill five, not the whole burst of 20; the rest of the hundred are dropped.
    EXPECT_EQ(admitted, 5u);
    // Many forged sources share one allowance for all.
    sip::floodgate spread;
    admitted = 0;
    for (unsigned i = 0; i < 2000; ++i) {
        ipaddr a;
        // The counter goes into the second and third byte, so each request has a source of its
        // own: i = 300 gives 10, 1, 44, 1.
        a.bytes = {10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1};
        admitted += spread.admit(a, false, 5000, first);
    }
    // Each source sends once, far below its own 20, so only the allowance shared by all can be the
    // limit.
    EXPECT_EQ(admitted, 200u);
    admitted = 0;
    for (unsigned i = 0; i < 20000; ++i) {
        ipaddr a;
        a.bytes = {11, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 1};
        admitted += spread.admit(a, true, 5000, first);
    }
    // New requests took their 200 at this same instant, and still 400 get through here. The claim
    // to a dialog is cheap to make, so it must have a limit too.
    EXPECT_EQ(admitted, 400u) << "requests that claim a dialog too";
}

TEST(sipguard, IdleAndExcessConnectionsAreChosenToClose) {
    std::vector<sip::tcpconnection> conns;
    for (int i = 0; i < 12; ++i)
        conns.push_back({i, ip("192.0.2.1"), static_cast<std::uint64_t>(100 * i), false});
    conns.push_back({20, ip("192.0.2.2"), 70000, false}); // idle
    conns.push_back({21, ip("192.0.2.3"), 70000, true});  // carries a call
    std::vector<int> close = sip::connectionsToClose(conns, 60000, 8);
    std::sort(close.begin(), close.end());
    EXPECT_EQ(close, (std::vector<int>{8, 9, 10, 11, 20})) << "the most idle past the cap";

    // Many sources, each within its own cap, meet the cap for all: the least
    // recently used go first, never a kept one.
    std::vector<sip::tcpconnection> many;
    for (int i = 0; i < 40; ++i) {
        ipaddr a;
        a.bytes = {10, 0, static_cast<std::uint8_t>(i), 1};
        many.push_back({100 + i, a, static_cast<std::uint64_t>(1000 * i), i == 39});
    }
    close = sip::connectionsToClose(many, 60000, 8, 30);
    std::sort(close.begin(), close.end());
    EXPECT_EQ(close, (std::vector<int>{129, 130, 131, 132, 133, 134, 135, 136, 137, 138}));
}

TEST(sipguard, TraceLeavesOutCredentialsAndInfoBodies) {
    // The body holds a key the user pressed, which may be one digit of a PIN; only a note that it
    // was left out may appear.
    std::string info = "INFO sip:kepora@127.0.0.1 SIP/2.0\r\nCSeq: 3 INFO\r\n"
                       "Content-Type: application/dtmf-relay\r\nContent-Length: 24\r\n\r\n"
                       "Signal=7\r\nDuration=160\r\n";
    std::string t = sip::traceText(info);
    EXPECT_EQ(t.find("Signal"), std::string::npos) << t;
    EXPECT_NE(t.find("left out"), std::string::npos) << t;
    std::string reg = "REGISTER sip:pbx SIP/2.0\r\nAuthorization: Digest response=\"abc\"\r\n"
                      "Content-Length: 0\r\n\r\n";
    t = sip::traceText(reg);
    EXPECT_EQ(t.find("abc"), std::string::npos) << t;
    // Other bodies stay: the trace is of little use for finding media faults without the SDP.
    std::string invite = "INVITE sip:k@h SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n";
    EXPECT_NE(sip::traceText(invite).find("v=0"), std::string::npos);
}

// ---- against the provider ------------------------------------------------------

// A SIP peer of our own making on a loopback address: UDP datagrams or one
// TCP connection, every message it receives kept.
class rawpeer {
public:
    // Binds to port 0, which lets the system pick a free port, and reads that port back. It has to
    // be known before the first message, because Via, From and Contact all name it.
    explicit rawpeer(std::string address = "127.0.0.1", int type = SOCK_DGRAM)
        : host(std::move(address)) {
        fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~rawpeer() { ::close(fd); }
    // The object owns its socket; a copy would close the same descriptor twice.
    rawpeer(const rawpeer&) = delete;
    rawpeer& operator=(const rawpeer&) = delete;

    bool connectTo(std::uint16_t to) {
        sockaddr_in a = target(to);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Serves both kinds of socket. MSG_NOSIGNAL matters for TCP: writing to a connection that the
    // provider has closed would otherwise end the test program with SIGPIPE.
    void send(const std::string& msg, std::uint16_t to) {
        sockaddr_in a = target(to);
        (void)::sendto(fd, msg.data(), msg.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                       sizeof a);
    }
    // Takes what arrived; true when the peer closed a TCP connection.
    bool drain() {
        // Larger than the largest UDP datagram, so none is cut short.
        char b[65536];
        for (;;) {
            // Does not block: the provider's events are pumped between calls, and waiting here
            // would hold them up.
            ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (n == 0)
                return true;
            // An empty queue is the normal end. Other errors, such as a reset, count as closed.
            if (n < 0)
                return errno != EAGAIN && errno != EWOULDBLOCK;
            // Over UDP an entry is one message; over TCP it is whatever had arrived, perhaps
            // several messages at once.
            got.emplace_back(b, static_cast<std::size_t>(n));
        }
    }
    // How many messages received so far begin with `start`.
    std::size_t count(const std::string& start) const {
        // Looks through the whole of each entry and not just at its start, since one TCP read may
        // hold several answers.
        std::size_t n = 0;
        for (const auto& m : got)
            for (std::size_t p = m.find(start); p != std::string::npos; p = m.find(start, p + 1))
                ++n;
        return n;
    }

    // A new INVITE to `user` at our `to` port; `without` names a header to leave out.
    std::string invite(std::uint16_t to, const std::string& user, int n,
                       const std::string& extra = {}, const std::string& without = {}) const {
        // Offers µ-law alone, at a fixed media port on this peer's address.
        std::string sdp = "v=0\r\no=x 1 1 IN IP4 " + host + "\r\ns=-\r\nc=IN IP4 " + host +
                          "\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        std::string uri = "sip:" + user + "@127.0.0.1:" + std::to_string(to);
        std::string self = host + ":" + std::to_string(port);
        // `n` and our port go into branch, From tag and Call-ID together, so calls with different
        // numbers or from different peers are new calls to the provider and not repeats. A list of
        // pairs lets one header be left out by its exact name.
        std::vector<std::pair<std::string, std::string>> h = {
            {"Via", "SIP/2.0/UDP " + self + ";branch=z9hG4bK" + std::to_string(n) + "x" +
                        std::to_string(port)},
            {"From", "<sip:" + caller + "@" + self + ">;tag=f" + std::to_string(n)},
            {"To", "<" + uri + ">"},
            {"Call-ID", "c" + std::to_string(n) + "-" + std::to_string(port) + "@" + host},
            {"CSeq", "1 INVITE"},
            {"Contact", "<sip:stranger@" + self + ">"},
            {"Max-Forwards", "70"},
            {"Content-Type", "application/sdp"},
            {"Content-Length", std::to_string(sdp.size())},
        };
        std::string m = "INVITE " + uri + " SIP/2.0\r\n";
        for (const auto& [k, v] : h)
            if (k != without)
                m += k + ": " + v + "\r\n";
        // `extra` goes right before the blank line that ends the headers, so it must consist of
        // whole header lines, each with its own CRLF.
        return m + extra + "\r\n" + sdp;
    }

    std::string host;
    std::uint16_t port = 0;
    std::string caller = "stranger"; // the user of From
    std::vector<std::string> got;

private:
    sockaddr_in target(std::uint16_t to) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        return a;
    }
    int fd = -1;
};

class guardcalls : public sipside {
protected:
    // Cuts behind the last colon, so colons earlier in the address do no harm.
    std::uint16_t ourPort() const {
        std::string a = address();
        return static_cast<std::uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
    }
    // Pumps for `t`, taking what `p` receives.
    void listen(rawpeer& p, std::chrono::milliseconds t) {
        // The condition never holds, so this runs for the full `t`. Tests that count refusals need
        // that: an answer too many might come late.
        pump(
            [&] {
                p.drain();
                return false;
            },
            t);
    }
};

TEST_F(guardcalls, AFloodFromOneSourceIsAnsweredAtABoundedRate) {
    start();
    rawpeer p;
    for (int i = 0; i < 300; ++i)
        p.send(p.invite(ourPort(), "kepora", i), ourPort());
    listen(p, 3s);
    // One call rings; refusals go once each, and only for the allowance.
    std::size_t answers = p.count("SIP/2.0 ");
    EXPECT_GE(p.count("SIP/2.0 486"), 5u);
    // At 20 at once and 5 a second, about 20 + 3 * 5 = 35 requests pass the gate in this time; 60
    // leaves room for more than one answer to some of them.
    EXPECT_LE(answers, 60u) << answers << " answers to 300 requests in 3 s";
}

TEST_F(guardcalls, WithARegistrarCallsAndIdentitiesComeOnlyFromIt) {
    sip::sipdevice d = localDevice();
    // Registration never succeeds, but the setting alone gives the registrar's address. Its port
    // plays no part, as the call below comes from another port of 127.0.0.1.
    d.registrar = "127.0.0.1:" + std::to_string(freePort()); // nobody answers there
    d.user = "201";
    startWith({d});
    const std::string pai = "P-Asserted-Identity: <tel:+4930111>\r\n";
    rawpeer stranger("127.0.0.2");
    stranger.send(stranger.invite(ourPort(), "201", 1, pai), ourPort());
    listen(stranger, 1s);
    // Refused with a final answer and never rung, and no event reaches the line either.
    EXPECT_EQ(stranger.count("SIP/2.0 403"), 1u);
    EXPECT_EQ(stranger.count("SIP/2.0 180"), 0u);
    EXPECT_FALSE(has(linemsg::callState, callOffering));

    rawpeer server("127.0.0.1");
    server.send(server.invite(ourPort(), "201", 2, pai), ourPort());
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(firstCall(), info), telOk);
    // From says "stranger", so this number can only come from the asserted identity, believed
    // because of the sender's address.
    EXPECT_EQ(info.callerIdNumber, "+4930111");
    hangUp(firstCall());
}

// Anyone can send a datagram from the registrar's address: a line that
// reaches its registrar over TCP takes only what comes over TCP from there
// as the registrar's.
TEST_F(guardcalls, OverTcpADatagramFromTheRegistrarsAddressIsNotTheRegistrars) {
    sip::sipdevice d = localDevice();
    d.registrar = "127.0.0.1:" + std::to_string(freePort()); // nobody answers there
    d.user = "201";
    d.transport = sip::siptransport::tcp;
    startWith({d});
    const std::string pai = "P-Asserted-Identity: <tel:+4930111>\r\n";
    rawpeer forged("127.0.0.1");
    forged.send(forged.invite(ourPort(), "201", 1, pai), ourPort());
    listen(forged, 1s);
    EXPECT_EQ(forged.count("SIP/2.0 403"), 1u);
    EXPECT_FALSE(has(linemsg::callState, callOffering));

    rawpeer server("127.0.0.1", SOCK_STREAM);
    ASSERT_TRUE(server.connectTo(ourPort()));
    std::string invite = server.invite(ourPort(), "201", 2, pai);
    invite.replace(invite.find("SIP/2.0/UDP"), 11, "SIP/2.0/TCP");
    server.send(invite, ourPort());
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(firstCall(), info), telOk);
    EXPECT_EQ(info.callerIdNumber, "+4930111");
    hangUp(firstCall());
}

TEST_F(guardcalls, AcceptFromAnyTakesStrangersButNotTheirIdentity) {
    sip::sipdevice d = localDevice();
    d.registrar = "127.0.0.1:" + std::to_string(freePort());
    d.user = "201";
    d.acceptFrom = "any";
    startWith({d});
    rawpeer stranger("127.0.0.2");
    stranger.send(stranger.invite(ourPort(), "201", 1, "P-Asserted-Identity: <tel:+4930111>\r\n"),
                  ourPort());
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(firstCall(), info), telOk);
    // The same asserted header as in the test before, but now the user of From is shown: being let
    // in does not make a caller believed.
    EXPECT_EQ(info.callerIdNumber, "stranger");
    hangUp(firstCall());
}

TEST_F(guardcalls, InvitesWithoutRequiredHeadersAreAnswered400) {
    start();
    int n = 0;
    // Content-Length is demanded over UDP as well, where the datagram's end would also mark the
    // body's.
    for (const char* header : {"CSeq", "To", "Content-Length", "From", "Call-ID"}) {
        SCOPED_TRACE(header);
        // A new peer each round, so that its counts start at zero and late answers to the round
        // before go to a closed port.
        rawpeer p;
        p.send(p.invite(ourPort(), "kepora", ++n, {}, header), ourPort());
        listen(p, 700ms);
        EXPECT_EQ(p.count("SIP/2.0 400"), 1u) << (p.got.empty() ? "" : p.got[0]);
        EXPECT_EQ(p.count("SIP/2.0 180"), 0u);
    }
    EXPECT_FALSE(has(linemsg::callState, callOffering));
}

TEST_F(guardcalls, IdleAndExcessTcpConnectionsAreClosed) {
    sip::sipdevice d = localDevice();
    d.transport = sip::siptransport::tcp;
    sip::provideroptions o;
    // Short enough to wait for, yet longer than the 2.5 s of the first check, so that the cap and
    // the idle limit can be seen apart.
    o.tcpIdleSeconds = 3;
    startWith({d}, o);
    std::vector<std::unique_ptr<rawpeer>> conns;
    for (int i = 0; i < 20; ++i) {
        conns.push_back(std::make_unique<rawpeer>("127.0.0.1", SOCK_STREAM));
        // The system completes the connection from the listen queue, so this succeeds although the
        // provider is not being pumped yet.
        ASSERT_TRUE(conns.back()->connectTo(ourPort()));
    }
    // Counts all connections closed so far, not just the new ones: a closed socket reports its end
    // again at each drain.
    auto closed = [&] {
        unsigned n = 0;
        for (auto& c : conns)
            n += c->drain();
        return n;
    };
    unsigned n = 0;
    pump([&] { return (n = closed()) >= 12; }, 2500ms);
    // 20 - 8 = 12. The idle limit of 3 s has not passed yet, so only the cap can have closed them.
    EXPECT_EQ(n, 12u) << "all but 8 from one source, before any is idle for long";
    pump([&] { return (n = closed()) == 20; }, 5s);
    EXPECT_EQ(n, 20u) << "idle connections closed";
    // A connection that brings something is served.
    rawpeer fresh("127.0.0.1", SOCK_STREAM);
    ASSERT_TRUE(fresh.connectTo(ourPort()));
    // Sent once the other connections are gone, which shows that the source is not shut out for
    // good. Over TCP the Content-Length is what marks the message's end.
    std::string opts = "OPTIONS sip:kepora@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:" +
                       std::to_string(fresh.port) +
                       ";branch=z9hG4bKo1\r\nFrom: <sip:a@127.0.0.1>;tag=1\r\nTo: "
                       "<sip:kepora@127.0.0.1>\r\nCall-ID: o1\r\nCSeq: 1 OPTIONS\r\n"
                       "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    fresh.send(opts, ourPort());
    pump([&] {
        fresh.drain();
        return fresh.count("SIP/2.0 200") > 0;
    });
    EXPECT_EQ(fresh.count("SIP/2.0 200"), 1u);
}

TEST_F(guardcalls, WhatTheLibraryPrintsIsCleanedAndItsRepeatsHeldBack) {
    start();
    // Begins after start(), so that messages from starting up are not mixed in.
    testing::internal::CaptureStderr();
    rawpeer p;
    for (int i = 0; i < 200; ++i)
        p.send("garbage\x1b[31m\r\n\r\n", ourPort());
    // Here the control characters stand in the method name of an otherwise complete request, so
    // they can reach the output by another way than the undecodable datagrams.
    p.send("FOO\x1b]0;owned\x07 sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" +
               std::to_string(p.port) +
               ";branch=z9hG4bKf\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\nCall-ID: f1\r\n"
               "CSeq: 1 FOO\x1b]0;owned\x07\r\nContent-Length: 0\r\n\r\n",
           ourPort());
    listen(p, 1500ms);
    std::string log = testing::internal::GetCapturedStderr();
    // A raw escape or bell would act on the terminal that shows the log: change colours, set the
    // title.
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
    std::size_t decodeLines = 0;
    for (std::size_t q = log.find("kepora: library: sip: msg decode err"); q != std::string::npos;
         q = log.find("kepora: library: sip: msg decode err", q + 1))
        ++decodeLines;
    // At least one line must remain, or a real fault would go unseen; at most ten for 200 bad
    // datagrams.
    EXPECT_GE(decodeLines, 1u) << log;
    EXPECT_LE(decodeLines, 10u) << log;
}

TEST_F(guardcalls, CallersTurnedAwayAndCallersWhoGiveUpAreLogged) {
    start();
    testing::internal::CaptureStderr();
    // The log holds back what repeats, also across the tests of one program.
    rawpeer first, second;
    // The name gives the refusal a text of its own, so an equal line logged by an earlier test
    // cannot cause it to be held back.
    second.caller = "second";
    // Kept, because the CANCEL further down is made from this very text.
    std::string offer = first.invite(ourPort(), "kepora", 1);
    first.send(offer, ourPort());
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    second.send(second.invite(ourPort(), "kepora", 2), ourPort());
    listen(second, 500ms);
    EXPECT_EQ(second.count("SIP/2.0 486"), 1u);
    // The first caller gives up: CANCEL of its INVITE.
    std::string cancel = offer.substr(0, offer.find("Contact:"));
    // The part kept ends before Contact, so Via with its branch, From, To and Call-ID are the
    // INVITE's own. A CANCEL is matched to its INVITE by them; a fresh branch would cancel
    // nothing.
    cancel.replace(0, 6, "CANCEL");
    // The method changes but the number stays 1, as a CANCEL carries the sequence number of the
    // request it cancels. 14 is the length of the text replaced.
    cancel.replace(cancel.find("CSeq: 1 INVITE"), 14, "CSeq: 1 CANCEL");
    first.send(cancel + "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n", ourPort());
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kepora: sip: device 0: call from \"second\" (127.0.0.1) refused, busy "
                       "(486)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kepora: sip: device 0: the caller hung up before the answer"),
              std::string::npos)
        << log;
    hangUp(firstCall());
}

TEST_F(guardcalls, ShutDownWhileAnAnswerAwaitsItsAckLeavesNothingBehind) {
    // LeakSanitizer checks the rest when the test program ends.
    start();
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_no_ack.xml", address(),
                            {{"WAIT", "4000"}, {"PORT", std::to_string(caller.mediaPort)}}));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    svc->answer(firstCall());
    pumpFor(700ms); // the answer is out and repeated; no ACK comes
    // Answering is not enough for a connected call; the caller's ACK has to arrive first.
    EXPECT_FALSE(has(linemsg::callState, callConnected));
    // Torn down here and not at the end of the test, because the answer must still be waiting for
    // its ACK at this moment. The service goes before the provider, and only then is the caller
    // waited for.
    svc.reset();
    prov->stop();
    prov.reset();
    caller.finish(10s);
}

} // namespace
} // namespace siptest

// Calls whose media is attacked, with sipp callers on loopback whose SDP
// names a socket of the test: datagrams larger than any packet we take, a
// stranger on another host spraying the call's port while it rings and at
// the answer, and an INVITE never ACKed whose SDP names a third party.
#include "sipfixture.h"

#include <poll.h>

#include <atomic>
#include <mutex>

namespace siptest {
namespace {

// A UDP socket on a host that sends RTP to `toHost` and keeps what it
// receives; made in the named network namespace when one is given.
class udppeer {
public:
    explicit udppeer(const char* host, const std::string& netns = {},
                     std::string toHost = "127.0.0.1")
        : target(std::move(toHost)) {
        fd = socketIn(netns, AF_INET, SOCK_DGRAM);
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            std::uint16_t lo = 0;
            freeRange(2, lo);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(lo);
            ::inet_pton(AF_INET, host, &a.sin_addr);
            if (lo && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                port = lo;
        }
        reader = std::thread([this] {
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0)
                    continue;
                std::uint8_t b[2048];
                if (::recv(fd, b, sizeof b, 0) > 0)
                    ++got;
            }
        });
    }
    ~udppeer() {
        stop();
        done = true;
        reader.join();
        ::close(fd);
    }

    // Sends one datagram to `toHost`:`to`.
    void send(std::uint16_t to, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(to);
        ::inet_pton(AF_INET, target.c_str(), &a.sin_addr);
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // Sends a µ-law tone of `hz` to `to` in the background, one packet every
    // `everyMs`, with an RFC 4733 press of `key` every tenth packet when set.
    void spray(std::uint16_t to, double hz, int everyMs, char key = 0) {
        stop();
        sending = true;
        sender = std::thread([this, to, hz, everyMs, key] {
            std::vector<std::int16_t> s = tone(hz, 1.0, 8000);
            std::uint32_t ts = 1000;
            for (std::uint16_t seq = 0; sending; ++seq) {
                std::vector<std::uint8_t> p = header(0, seq, ts);
                for (unsigned i = 0; i < 160; ++i)
                    p.push_back(ulaw(s[(ts + i) % s.size()]));
                send(to, p);
                if (key && seq % 10 == 0) {
                    std::vector<std::uint8_t> e = header(101, seq, ts);
                    e.insert(e.end(), {static_cast<std::uint8_t>(key - '0'), 10, 0, 160});
                    send(to, e);
                }
                ts += 160;
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }
    void stop() {
        sending = false;
        if (sender.joinable())
            sender.join();
    }

    unsigned received() const { return got; }

    static std::vector<std::uint8_t> header(int pt, std::uint16_t seq, std::uint32_t ts) {
        return {0x80,
                static_cast<std::uint8_t>(pt),
                static_cast<std::uint8_t>(seq >> 8),
                static_cast<std::uint8_t>(seq),
                static_cast<std::uint8_t>(ts >> 24),
                static_cast<std::uint8_t>(ts >> 16),
                static_cast<std::uint8_t>(ts >> 8),
                static_cast<std::uint8_t>(ts),
                0x51,
                0x52,
                0x53,
                0x54}; // one SSRC for audio and events: one stream
    }

    std::uint16_t port = 0;

private:
    std::string target;
    int fd = -1;
    std::atomic<bool> done{false}, sending{false};
    std::atomic<unsigned> got{0};
    std::thread reader, sender;
};

class mediasafety : public sipside {
protected:
    // Starts with the call's RTP on one known port.
    void startOnKnownPort() {
        std::uint16_t lo = 0;
        freeRange(2, lo);
        ASSERT_NE(lo, 0);
        rtpPort = lo;
        sip::provideroptions o;
        o.rtpPortMin = rtpPort;
        o.rtpPortMax = rtpPort;
        startWith({localDevice()}, o);
    }
    // `caller` calls the line for up to 15 s, its SDP naming `media`'s port.
    void callWithMediaAt(sipp& caller, const udppeer& media) {
        ASSERT_TRUE(caller.call("uac_media_at.xml", address(),
                                {{"PORT", std::to_string(media.port)}, {"WAIT", "15000"}}));
    }

    std::uint16_t rtpPort = 0;
};

TEST_F(mediasafety, DatagramsLargerThanAnyPacketAreRefusedAndTheCallGoesOn) {
    std::string logPath = dir.path("log");
    stderrcapture cap(logPath);
    startOnKnownPort();
    udppeer media("127.0.0.1");
    sipp caller(dir.root);
    ASSERT_NO_FATAL_FAILURE(callWithMediaAt(caller, media));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    // The caller's own address, with bytes of its choosing past any packet.
    for (std::size_t size : {1600u, 1904u, 1513u}) {
        std::vector<std::uint8_t> big = udppeer::header(0, 1, 0);
        big.resize(size, 0x00);
        media.send(rtpPort, big);
    }
    media.spray(rtpPort, 440, 20);
    std::vector<std::int16_t> heard = record(c, 1.0);
    media.stop();
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.5) << "the caller is still heard";
    EXPECT_FALSE(has(linemsg::callState, callDisconnected));
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
    std::string log = readText(logPath);
    std::size_t at = log.find("RTP datagram larger than 1500 bytes from 127.0.0.1:" +
                              std::to_string(media.port));
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("RTP datagram larger", at + 1), std::string::npos) << "logged once a call";
}

TEST_F(mediasafety, AStrangerSprayingThePortWhileItRingsAndAtTheAnswerIsNeitherHeardNorAnswered) {
    std::string logPath = dir.path("log");
    stderrcapture cap(logPath);
    startOnKnownPort();
    udppeer media("127.0.0.1"), stranger("127.0.0.2");
    sipp caller(dir.root);
    ASSERT_NO_FATAL_FAILURE(callWithMediaAt(caller, media));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    // Every 10 ms: a 1000 Hz tone, and '9' pressed every tenth packet.
    stranger.spray(rtpPort, 1000, 10, '9');
    pumpFor(500ms);
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    media.spray(rtpPort, 440, 20);
    ASSERT_TRUE(play(c, tone(600, 0.6, 8000))); // the greeting
    std::vector<std::int16_t> heard = record(c, 1.0);
    stranger.stop();
    media.stop();
    EXPECT_EQ(stranger.received(), 0u) << "the stranger got our audio";
    EXPECT_GT(media.received(), 40u) << "the caller gets it";
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.5);
    EXPECT_LT(toneShare(heard, 0, heard.size(), 1000), 0.05) << "the stranger is heard";
    EXPECT_EQ(keys().find('9'), std::string::npos) << "the stranger's keys reach the call";
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
    EXPECT_NE(readText(logPath).find("RTP from 127.0.0.2:" + std::to_string(stranger.port) +
                                     ", not the far end, refused"),
              std::string::npos);
}

TEST_F(mediasafety, ACallerBehindANatKeepsTheCallThroughTheAckAndASessionRefresh) {
    startOnKnownPort();
    // The SDP names one port; the caller's media comes from another of its
    // host (a NAT that rewrites ports). After it, someone else on that host.
    udppeer named("127.0.0.1"), media("127.0.0.1"), neighbour("127.0.0.1");
    sipp caller(dir.root);
    ASSERT_TRUE(
        caller.call("uac_reinvite.xml", address(),
                    {{"PORT", std::to_string(named.port)}, {"PAUSE", "1500"}, {"WAIT", "15000"}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    media.spray(rtpPort, 440, 20);
    pumpFor(300ms);
    neighbour.spray(rtpPort, 1000, 10, '9');
    pumpFor(1500ms); // the re-INVITE (same address) comes while both send
    // Another port of the host its SDP names is learnt a while after the ACK.
    pumpFor(1s);
    std::vector<std::int16_t> heard = record(c, 1.0);
    neighbour.stop();
    media.stop();
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.5);
    EXPECT_LT(toneShare(heard, 0, heard.size(), 1000), 0.05) << "the neighbour took the call";
    EXPECT_EQ(keys().find('9'), std::string::npos);
    EXPECT_EQ(neighbour.received(), 0u);
    EXPECT_GT(media.received(), 40u) << "we send where the caller's media comes from";
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

TEST_F(mediasafety, ASpoofFromAnotherPortOfTheCallersHostBeforeItsFirstPacketTakesNothing) {
    startOnKnownPort();
    udppeer media("127.0.0.1"), spoof("127.0.0.1");
    sipp caller(dir.root);
    ASSERT_NO_FATAL_FAILURE(callWithMediaAt(caller, media));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    spoof.spray(rtpPort, 1000, 10, '9');
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    pumpFor(1s); // the caller's first packet comes a second after the ACK
    media.spray(rtpPort, 440, 20);
    ASSERT_TRUE(play(c, tone(600, 0.6, 8000)));
    std::vector<std::int16_t> heard = record(c, 2.0);
    spoof.stop();
    media.stop();
    EXPECT_GT(toneShare(heard, 0, heard.size(), 440), 0.5) << "the caller is heard";
    EXPECT_LT(toneShare(heard, 0, heard.size(), 1000), 0.05) << "the spoof is heard";
    EXPECT_EQ(keys().find('9'), std::string::npos) << "the spoof's keys reach the call";
    EXPECT_EQ(spoof.received(), 0u) << "the spoof got our audio";
    EXPECT_GT(media.received(), 40u);
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

TEST_F(mediasafety, ACallNeverHeardSaysWhatWasRefusedAndFromWhere) {
    std::string logPath = dir.path("log");
    stderrcapture cap(logPath);
    startOnKnownPort();
    udppeer media("127.0.0.1"), stranger("127.0.0.2");
    sipp caller(dir.root);
    ASSERT_NO_FATAL_FAILURE(callWithMediaAt(caller, media));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    // A stranger, not in sequence: it is never learnt.
    for (std::uint16_t i = 0; i < 20; ++i) {
        stranger.send(rtpPort, udppeer::header(0, static_cast<std::uint16_t>(i * 7), 0));
        pumpFor(20ms);
    }
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    EXPECT_TRUE(info.noAudio);
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
    std::string log = readText(logPath);
    EXPECT_NE(log.find("no audio received on the call (its SDP names 127.0.0.1:" +
                       std::to_string(media.port) +
                       "; 20 packets refused, the first from 127.0.0.2:" +
                       std::to_string(stranger.port) + ")"),
              std::string::npos)
        << log;
}

// A phone whose calls come through a proxy (the signalling is the proxy's,
// here on this computer) and whose media comes straight from its home
// router, while its SDP names its private address: its media is learnt from
// its run of packets once neither the SDP's address nor the signalling host
// has sent anything, and it hears us through the router. Needs the
// namespaces of tests/support/in_nat.sh (ctest -R sip_calls_netns).
TEST_F(mediasafety, MediaStraightFromANatIsLearntAndAnsweredThere) {
    const char* phoneNetns = std::getenv("KEPORA_TEST_PHONE_NETNS");
    if (!phoneNetns)
        GTEST_SKIP() << "needs the namespaces of tests/support/in_nat.sh";
    std::string logPath = dir.path("log");
    stderrcapture cap(logPath);
    std::uint16_t lo = 0;
    freeRange(2, lo);
    rtpPort = lo;
    sip::sipdevice d = localDevice();
    d.bind = {testAddress(), 0};
    sip::provideroptions o;
    o.rtpPortMin = rtpPort;
    o.rtpPortMax = rtpPort;
    startWith({d}, o);
    sipp proxy(dir.root);
    proxy.ip = testAddress();
    ASSERT_TRUE(proxy.call("uac_media_at.xml", address(),
                           {{"PORT", "40000"}, {"MEDIAHOST", "192.168.77.2"}, {"WAIT", "15000"}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    udppeer phone("0.0.0.0", phoneNetns, testAddress());
    phone.spray(rtpPort, 440, 20, '7');
    pumpFor(2500ms);
    std::vector<std::int16_t> heard = record(c, 1.0);
    phone.stop();
    EXPECT_GT(toneShare(heard, 0, heard.size(), 440), 0.5) << "the phone is heard";
    EXPECT_NE(keys().find('7'), std::string::npos) << "its keys act";
    EXPECT_GT(phone.received(), 20u) << "it hears us through its router";
    hangUp(c);
    EXPECT_EQ(proxy.finish(), 0) << proxy.log();
    EXPECT_NE(
        readText(logPath).find("taken: learnt from packets in sequence (SDP: 192.168.77.2:40000)"),
        std::string::npos)
        << readText(logPath);
}

TEST_F(mediasafety, AnInviteNeverAckedGetsNoMediaAndEndsAtTheTransactionTimeout) {
    start();
    udppeer victim("127.0.0.1");
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_no_ack.xml", address(),
                            {{"PORT", std::to_string(victim.port)}, {"WAIT", "20000"}}));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callhandle c = firstCall();
    telresult id = svc->answer(c);
    ASSERT_GT(id, 0);
    auto answeredAt = std::chrono::steady_clock::now();
    // 64 * T1 = 32 s after the answer, and not much later.
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 40s));
    auto after = std::chrono::steady_clock::now() - answeredAt;
    EXPECT_GE(after, 30s);
    EXPECT_LE(after, 36s);
    EXPECT_FALSE(has(linemsg::callState, callConnected));
    EXPECT_NE(replyOf(id), telOk);
    EXPECT_EQ(victim.received(), 0u) << "RTP reflected at the SDP's address before any ACK";
    hangUp(c);
    caller.finish();

    // Nothing of it is left: the line takes the next call.
    events.clear();
    sipp next(dir.root);
    ASSERT_TRUE(next.call("uac_anonymous_cancel.xml", address()));
    EXPECT_TRUE(waitFor(linemsg::callState, callOffering));
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 6s));
    hangUp(firstCall());
    EXPECT_EQ(next.finish(), 0) << next.log();
}

} // namespace
} // namespace siptest

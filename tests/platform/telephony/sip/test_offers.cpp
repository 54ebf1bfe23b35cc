// The shapes of offer that phones send, each answered as RFC 3264 says and
// its audio heard: static payload types without rtpmap lines (as linphone
// offers), PCMU on a dynamic payload type, ptime 30 and 40, several codecs
// with ours not first, IPv6 media, no direction attribute. Offers that cannot
// be answered are refused with 488 and the reason logged. sipp places the
// call; the media is this test's own socket, so that any payload type and
// packet size can be sent.
#include "sipfixture.h"

#include <poll.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>

namespace siptest {
namespace {

// A-law (G.711), for the peer's side.
std::uint8_t alaw(std::int16_t sample) {
    // The upper end of each of the eight A-law segments, for magnitudes of 13-bit samples. A
    // sample of 1000 becomes 125, which lies above 0x3F and not above 0x7F, so it falls in segment
    // 2.
    static const int segEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int pcm = sample >> 3;
    // The mask carries the sign in its top bit and flips every other bit, as A-law wants on the
    // wire. Continuing with 125: v is 0x2F, and 0x2F ^ 0xD5 gives 0xFA.
    int mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        // Minus one more, so that -1 maps to 0 and the lowest value, -4096, to 4095, which still
        // fits the last segment.
        pcm = -pcm - 1;
    }
    int seg = 0;
    while (seg < 8 && pcm > segEnd[seg])
        ++seg;
    if (seg >= 8)
        return static_cast<std::uint8_t>(0x7F ^ mask);
    int v = seg << 4;
    // Segments 0 and 1 share the same step size, hence the fixed shift by 1; from segment 2 on the
    // step doubles with each segment.
    v |= seg < 2 ? (pcm >> 1) & 0x0F : (pcm >> seg) & 0x0F;
    return static_cast<std::uint8_t>(v ^ mask);
}

// The far end's media: a UDP socket on loopback (IPv4 or IPv6) that learns
// our RTP address from the first packet we send and answers to it.
class rtppeer {
public:
    // Binds to port 0, so the kernel picks a free port and getsockname reads it back. If either
    // call fails, `port` stays 0, which the test checks before it uses the peer.
    explicit rtppeer(bool v6) {
        fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (v6) {
            auto* s6 = reinterpret_cast<sockaddr_in6*>(&a);
            s6->sin6_family = AF_INET6;
            s6->sin6_addr = in6addr_loopback;
            len = sizeof *s6;
        } else {
            auto* s4 = reinterpret_cast<sockaddr_in*>(&a);
            s4->sin_family = AF_INET;
            s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *s4;
        }
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        // Started last, when every member it touches is initialised and `port` is final.
        reader = std::thread([this] {
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                // The timeout lets the loop see `done` within about 50 ms even when nothing
                // arrives.
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                std::uint8_t b[2048];
                sockaddr_storage from{};
                socklen_t flen = sizeof from;
                ssize_t n =
                    ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &flen);
                // Drops failed reads and anything shorter than the fixed 12-byte RTP header, so
                // that the reads of b[1] and n - 12 below are valid.
                if (n < 12)
                    continue;
                std::lock_guard<std::mutex> lock(mtx);
                // Only the first sender is kept; later packets from elsewhere are still counted
                // but do not move the target of send().
                if (!learned) {
                    us = from;
                    usLen = flen;
                    learned = true;
                }
                // The top bit of this byte is the RTP marker, not part of the payload type.
                pts.insert(b[1] & 0x7F);
                sizes.insert(static_cast<std::size_t>(n - 12));
            }
        });
    }
    // The reader is joined before the socket is closed, so it never polls a closed descriptor. A
    // thread running send() must have been joined by the caller before this.
    ~rtppeer() {
        done = true;
        reader.join();
        ::close(fd);
    }

    // Has to return true before send() is called: until then `us` is all zeros and `usLen` is 0,
    // so there is nowhere to send to.
    bool waitForUs(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            {
                // Held only for the check and not during the sleep, since the reader needs the
                // same mutex to record the address.
                std::lock_guard<std::mutex> lock(mtx);
                if (learned)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Sends `s` in packets of `ptimeMs`, paced in real time.
    void send(int pt, bool aLaw, const std::vector<std::int16_t>& s, unsigned ptimeMs) {
        // At 8000 Hz with one byte per sample, 20 ms is 160 samples and bytes, 30 ms is 240 and 40
        // ms is 320.
        std::size_t per = ptimeMs * 8;
        std::uint16_t seq = 1;
        std::uint32_t ts = 1000;
        auto next = std::chrono::steady_clock::now();
        // Sends whole packets only; a remainder shorter than `per` is dropped. Setting `done` ends
        // the loop early.
        for (std::size_t at = 0; at + per <= s.size() && !done; at += per) {
            std::vector<std::uint8_t> pkt(12 + per);
            pkt[0] = 0x80;
            pkt[1] = static_cast<std::uint8_t>(pt);
            pkt[2] = static_cast<std::uint8_t>(seq >> 8);
            pkt[3] = static_cast<std::uint8_t>(seq);
            for (int i = 0; i < 4; ++i) {
                pkt[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
                pkt[8 + i] = static_cast<std::uint8_t>(0x1234abcdu >> (24 - 8 * i));
            }
            for (std::size_t i = 0; i < per; ++i)
                pkt[12 + i] = aLaw ? alaw(s[at + i]) : ulaw(s[at + i]);
            {
                std::lock_guard<std::mutex> lock(mtx);
                (void)::sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&us),
                               usLen);
            }
            ++seq;
            ts += static_cast<std::uint32_t>(per);
            // Each deadline is counted from the previous one and not from the current time, so the
            // time spent encoding and sending does not add up to drift.
            next += std::chrono::milliseconds(ptimeMs);
            std::this_thread::sleep_until(next);
        }
    }
    std::set<int> receivedTypes() {
        std::lock_guard<std::mutex> lock(mtx);
        return pts;
    }
    std::set<std::size_t> receivedSizes() {
        std::lock_guard<std::mutex> lock(mtx);
        return sizes;
    }

    std::uint16_t port = 0;
    std::atomic<bool> done{false};

private:
    int fd = -1;
    std::thread reader;
    std::mutex mtx;
    bool learned = false;
    sockaddr_storage us{};
    socklen_t usLen = 0;
    std::set<int> pts;
    std::set<std::size_t> sizes;
};

// Builds the sipp action that fails the call unless the answer's body matches. The expression goes
// unescaped into an XML attribute, so it must not contain quotes, < or &.
std::string answerMustMatch(const std::string& regex) {
    return "<action><ereg regexp=\"" + regex +
           "\" search_in=\"body\" check_it=\"true\" assign_to=\"answer\"/>"
           "<log message=\"answer [$answer]\"/></action>";
}

// The search resumes just behind the start of the inserted text, so `value` must not contain
// `key`. The callers pass port digits.
std::string filled(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
        text.replace(p, key.size(), value);
    return text;
}

// `sendPt` and `expectPt` are separate because the two directions may use different types: in
// OursAfterOthersInThePhonesOrder the caller sends 0 while we must send 8, the first of our codecs
// in its list.
struct offershape {
    const char* name;
    const char* media; // from the c= line on; @PORT@ is the peer's RTP port
    bool v6;
    int sendPt;         // what the caller sends
    bool sendAlaw;      // ... in A-law
    unsigned ptimeMs;   // ... in packets of this length
    int expectPt;       // what we must send
    const char* answer; // what the answer must say (a regular expression)
};

// The names become test names, so they must be unique and made of letters and digits. In the first
// row the answer's expression ends with a space, so another payload type has to follow the 0.
const offershape shapes[] = {
    {"StaticTypesWithoutRtpmap",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 0 8 101\n"
     "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15",
     false, 0, false, 20, 0, "m=audio [0-9]+ RTP/AVP 0 "},
    {"StaticPcmaAlone", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 8", false, 8, true, 20,
     8, "m=audio [0-9]+ RTP/AVP 8"},
    {"PcmuOnADynamicType",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 96 101\na=rtpmap:96 PCMU/8000\n"
     "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-16",
     false, 96, false, 20, 96, "a=rtpmap:96 PCMU/8000"},
    {"Ptime30",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=ptime:30", false,
     0, false, 30, 0, "m=audio [0-9]+ RTP/AVP 0"},
    {"Ptime40", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 8 0\na=ptime:40\na=maxptime:60",
     false, 8, true, 40, 8, "m=audio [0-9]+ RTP/AVP 8"},
    {"OursAfterOthersInThePhonesOrder",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 9 18 3 8 0 101\na=rtpmap:9 G722/8000\n"
     "a=rtpmap:18 G729/8000\na=rtpmap:3 GSM/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\n"
     "a=rtpmap:101 telephone-event/8000\na=sendrecv",
     false, 0, false, 20, 8, "m=audio [0-9]+ RTP/AVP 8 0 101"},
    {"Ipv6Media",
     "c=IN IP6 ::1\nt=0 0\nm=audio @PORT@ RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000", true,
     0, false, 20, 0, "c=IN IP6 ::1"},
};

class offers : public sipside, public ::testing::WithParamInterface<offershape> {};

TEST_P(offers, AreAnsweredAndHeard) {
    const offershape& shape = GetParam();
    start();
    // Made before the call, because its port goes into the offer.
    rtppeer far(shape.v6);
    ASSERT_NE(far.port, 0);
    sipp caller(dir.root);
    std::string media = filled(shape.media, "@PORT@", std::to_string(far.port));
    ASSERT_TRUE(caller.call("uac_offer.xml", address(),
                            {{"MEDIA", media},
                             {"CODE", "200"},
                             {"CHECK", answerMustMatch(shape.answer)},
                             {"THEN", waitForBye}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u) << caller.log();
    ASSERT_TRUE(far.waitForUs(3s)) << "no RTP from us";
    // send() blocks at the pace of real time, so it runs beside record(), which has to take the
    // audio while it arrives.
    std::thread talk(
        [&] { far.send(shape.sendPt, shape.sendAlaw, tone(440, 3, 8000), shape.ptimeMs); });
    std::vector<std::int16_t> heard = record(c, 2);
    // Stops the tone, which is longer than the recording, and the peer's reader as well; the sets
    // checked below hold what came until then. The join stands before the next ASSERT, since
    // returning with a joinable thread would terminate the program.
    far.done = true;
    talk.join();
    // 12000 samples are 1.5 s of the 2 s asked for, enough for the window below, which starts at
    // sample 6000 and takes 4000.
    ASSERT_GE(heard.size(), 12000u);
    EXPECT_GT(toneShare(heard, 6000, 4000, 440), 0.8) << "the caller's voice, decoded";
    // Comparing whole sets also fails if even one packet came with another type or size. The size
    // is 160 for the ptime 30 and 40 offers too.
    EXPECT_EQ(far.receivedTypes(), std::set<int>{shape.expectPt});
    EXPECT_EQ(far.receivedSizes(), std::set<std::size_t>{160}) << "20 ms packets";
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

INSTANTIATE_TEST_SUITE_P(shapes, offers, ::testing::ValuesIn(shapes),
                         [](const ::testing::TestParamInfo<offershape>& i) {
                             return std::string(i.param.name);
                         });

struct refusal {
    const char* name;
    const char* media;
    const char* reason;                                              // what the log says
    sip::mediaencryption mediaEnc = sip::mediaencryption::automatic; // the line's mediaenc
};

#define FINGERPRINT                                                                                \
    "a=fingerprint:sha-256 "                                                                       \
    "4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB:4A:AD:B9:B1:3F:82:18:3B:54:02:"   \
    "12:DF\na=setup:actpass"

const refusal refusals[] = {
    {"NoCodecInCommon",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 9 18 101\na=rtpmap:9 G722/8000\n"
     "a=rtpmap:18 G729/8000\na=rtpmap:101 telephone-event/8000",
     "refused, no codec in common: the caller offers 9 G722/8000, 18 G729/8000, "
     "101 telephone-event/8000; this line speaks PCMU and PCMA (488)"},
    {"DynamicTypeWithoutRtpmap", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 97",
     "no codec in common: the caller offers 97;"},
    {"NoAudio", "c=IN IP4 127.0.0.1\nt=0 0\nm=video @PORT@ RTP/AVP 96\na=rtpmap:96 H264/90000",
     "refused, the offer has no audio stream over RTP/AVP or RTP/SAVP (488)"},
    {"SavpWithOnlyADtlsFingerprint",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/SAVP 0\n" FINGERPRINT,
     "the offer asks for DTLS-SRTP (a certificate fingerprint); this line takes SRTP keys in the "
     "SDP (a=crypto) only (488)"},
    {"DtlsSrtpProfile",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ UDP/TLS/RTP/SAVP 0\n" FINGERPRINT,
     "the offer's audio is DTLS-SRTP (UDP/TLS/RTP/SAVP)"},
    {"SavpWithoutKeys", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/SAVP 0",
     "the offer asks for SRTP (RTP/SAVP) but carries no keys (488)"},
    {"SavpWithKeysOfASuiteWeDoNotSpeak",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/SAVP 0\n"
     "a=crypto:1 AES_256_CM_HMAC_SHA1_80 "
     "inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2",
     "the offer's SRTP keys cannot be used (a suite this line does not speak) (488)"},
    {"PlainOfferOnAMandatoryLine",
     "c=IN IP4 127.0.0.1\nt=0 0\nm=audio @PORT@ RTP/AVP 0 101\na=rtpmap:101 telephone-event/8000",
     "the line takes encrypted media only (mediaenc=srtp-mandatory) and the offer has no SRTP "
     "keys (488)",
     sip::mediaencryption::mandatory},
};

class refusedoffers : public sipside, public ::testing::WithParamInterface<refusal> {};

TEST_P(refusedoffers, AreTurnedAwayWithTheReasonLogged) {
    sip::sipdevice device = localDevice();
    device.mediaEnc = GetParam().mediaEnc;
    startWith({device});
    stderrcapture err(dir.path("stderr.log"));
    sipp caller(dir.root);
    std::string media = filled(GetParam().media, "@PORT@", "40000");
    ASSERT_TRUE(caller.call("uac_offer.xml", address(),
                            {{"MEDIA", media}, {"CODE", "488"}, {"CHECK", ""}, {"THEN", ""}}));
    EXPECT_EQ(caller.finish(), 0) << caller.log();
    pumpFor(200ms);
    EXPECT_EQ(find(linemsg::callState), nullptr) << "no call reached the line";
    EXPECT_NE(err.text().find(GetParam().reason), std::string::npos) << err.text();
}

INSTANTIATE_TEST_SUITE_P(shapes, refusedoffers, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace siptest

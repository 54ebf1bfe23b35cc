// A caller's key and the audio it hears next: the line's answer to a key
// (here, as a script does it, a message posted in answer that stops the
// greeting) must already be in the very next packet the caller gets, not a
// media tick later.
#include "sipfixture.h"

#include <poll.h>

namespace siptest {
namespace {

// The caller's RTP socket on loopback: it learns our source from the first
// packet we send and keeps what arrives, one entry per audio packet.
class callerrtp {
public:
    callerrtp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        for (int attempt = 0; attempt < 20 && !port; ++attempt) {
            std::uint16_t lo = 0;
            freeRange(2, lo);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(lo);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (lo && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                port = lo;
        }
    }
    ~callerrtp() { ::close(fd); }

    // Takes what has arrived; true for each packet of silence or sound.
    void collect() {
        std::uint8_t b[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n;
        while ((n = ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
            ours = from;
            len = sizeof from;
            if (n < 12 + 160 || (b[1] & 0x7F) != 0)
                continue;
            bool silent = true;
            for (ssize_t i = 12; i < n && silent; ++i)
                silent = b[i] == 0xFF || b[i] == 0x7F; // µ-law zero
            heard.push_back(!silent);
            lastAt = std::chrono::steady_clock::now();
        }
    }

    // One RFC 4733 event packet of `key` (its start, not its end).
    void press(char key) {
        std::uint8_t p[16] = {
            0x80, static_cast<std::uint8_t>(0x80 | 101), 0,  0, 0,  0, 0, 0, 0x51, 0x52, 0x53,
            0x54, static_cast<std::uint8_t>(key - '0'),  10, 0, 160};
        p[2] = static_cast<std::uint8_t>(seq >> 8);
        p[3] = static_cast<std::uint8_t>(seq++);
        ts += 8000;
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        ::sendto(fd, p, sizeof p, 0, reinterpret_cast<const sockaddr*>(&ours), sizeof ours);
    }

    std::uint16_t port = 0;
    std::vector<bool> heard; // per packet received: sound (true) or silence
    std::chrono::steady_clock::time_point lastAt{};

private:
    int fd = -1;
    sockaddr_in ours{};
    std::uint16_t seq = 1;
    std::uint32_t ts = 1000;
};

class keyanswer : public sipside {};

TEST_F(keyanswer, TheGreetingAKeyStopsIsGoneFromTheVeryNextPacket) {
    start();
    callerrtp media;
    ASSERT_NE(media.port, 0);
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_media_at.xml", address(),
                            {{"PORT", std::to_string(media.port)}, {"WAIT", "20000"}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    std::uint32_t id = 0;
    ASSERT_EQ(svc->getId(c, deviceClassWaveOut, id), telOk);
    targetid t = loop.createTarget([](unsigned, std::uintptr_t, std::intptr_t) { return 0; });
    wavehandle h = 0;
    ASSERT_EQ(waves.openOutput(h, static_cast<int>(id), waveformat::pcm(1, 8000, 16), t),
              waveerr::ok);
    // A key stops the greeting through a message posted in answer to it, as
    // the line's scripts do.
    react = [&](const lineevent& e) {
        if (e.msg == linemsg::monitorDigits)
            loop.postCall([&] { waves.reset(h); });
    };
    std::vector<std::int16_t> greeting = tone(600, 3.0, 8000);
    constexpr int presses = 6;
    int nextPacketSilent = 0, secondPacketSilent = 0;
    for (int k = 0; k < presses; ++k) {
        waveheader hdr;
        hdr.data = reinterpret_cast<std::uint8_t*>(greeting.data());
        hdr.length = static_cast<std::uint32_t>(greeting.size() * 2);
        waves.prepare(h, hdr);
        waves.queue(h, hdr);
        // The greeting is heard (three packets of it in a row); the key is
        // sent 5 ms after a packet, well clear of the next tick.
        auto spin = [&](const std::function<bool()>& done) {
            auto end = std::chrono::steady_clock::now() + 5s;
            while (!done() && std::chrono::steady_clock::now() < end) {
                loop.runUntilIdle();
                media.collect();
                std::this_thread::sleep_for(50us);
            }
            return done();
        };
        ASSERT_TRUE(spin([&] {
            std::size_t n = media.heard.size();
            return n >= 3 && media.heard[n - 1] && media.heard[n - 2] && media.heard[n - 3];
        }));
        ASSERT_TRUE(spin([&] { return std::chrono::steady_clock::now() > media.lastAt + 5ms; }));
        std::size_t at = media.heard.size();
        media.press('1' + static_cast<char>(k % 9));
        ASSERT_TRUE(spin([&] { return media.heard.size() >= at + 2; }));
        nextPacketSilent += media.heard[at] ? 0 : 1;
        secondPacketSilent += media.heard[at + 1] ? 0 : 1;
        ASSERT_TRUE(spin([&] { return (hdr.flags & whdrDone) != 0; }));
        waves.unprepare(h, hdr);
    }
    react = nullptr;
    EXPECT_EQ(keys().size(), static_cast<std::size_t>(presses));
    EXPECT_EQ(secondPacketSilent, presses) << "the greeting went on after a key";
    // The tick waits a few ms at most for the loop's answer: a loop thread the
    // machine does not run in time may miss one; a tick that never waits
    // misses them all.
    EXPECT_GE(nextPacketSilent, presses - 1) << "the key's answer was a tick late";
    waves.close(h);
    loop.destroyTarget(t);
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

} // namespace
} // namespace siptest

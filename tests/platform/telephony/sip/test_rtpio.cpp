// The RTP sockets' I/O, with io_uring and with plain system calls: every
// datagram arrives, in order, with its sender, also when more arrive between
// two ticks than the receive buffers hold; nothing of a removed socket
// arrives and its port is free once it is closed; sends reach their peer.
#include "platform/telephony/sip/rtpio.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using platform::sip::rtpdatagram;
using platform::sip::rtpio;

struct udp {
    int fd = -1;
    sockaddr_in addr{};

    udp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int big = 1 << 20;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~udp() { close(); }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void sendTo(const udp& to, const std::string& text) const {
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to.addr),
                 sizeof to.addr);
    }
    std::vector<std::string> takeAll() const {
        std::vector<std::string> got;
        char buf[1500];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
            got.emplace_back(buf, static_cast<std::size_t>(n));
        return got;
    }
};

struct collected {
    std::map<void*, std::vector<std::string>> texts;
    std::map<void*, std::vector<std::uint16_t>> ports;

    static void take(void* ctx, void* owner, const rtpdatagram& d) {
        auto* self = static_cast<collected*>(ctx);
        self->texts[owner].emplace_back(reinterpret_cast<const char*>(d.data), d.size);
        std::uint16_t port = 0;
        if (d.from && d.from->sa_family == AF_INET)
            port = ntohs(reinterpret_cast<const sockaddr_in*>(d.from)->sin_port);
        self->ports[owner].push_back(port);
    }
};

class rtpiotest : public ::testing::TestWithParam<bool> {
protected:
    collected got;
    rtpio io{GetParam(), &collected::take, &got};
};

TEST_P(rtpiotest, EveryDatagramInOrderWithItsSenderEvenPastTheBuffers) {
    if (GetParam() && !io.batched())
        GTEST_SKIP() << "io_uring is not available here";
    udp a, b, peer;
    int ownerA = 0, ownerB = 0;
    ASSERT_TRUE(io.add(a.fd, &ownerA));
    ASSERT_TRUE(io.add(b.fd, &ownerB));
    // More than the shared receive buffers hold, all between two ticks.
    const int perSocket = 700;
    for (int i = 0; i < perSocket; ++i) {
        peer.sendTo(a, "a" + std::to_string(i));
        peer.sendTo(b, "b" + std::to_string(i));
    }
    // A burst may take a few ticks to be read, never more.
    for (int tick = 0; tick < 5; ++tick)
        io.receive();
    ASSERT_EQ(got.texts[&ownerA].size(), std::size_t(perSocket));
    ASSERT_EQ(got.texts[&ownerB].size(), std::size_t(perSocket));
    for (int i = 0; i < perSocket; ++i) {
        EXPECT_EQ(got.texts[&ownerA][i], "a" + std::to_string(i));
        EXPECT_EQ(got.texts[&ownerB][i], "b" + std::to_string(i));
    }
    EXPECT_EQ(got.ports[&ownerA].front(), ntohs(peer.addr.sin_port));
}

TEST_P(rtpiotest, RemovedSocketIsSilentAndItsPortFreeOnceClosed) {
    udp a, b, peer;
    int ownerA = 0, ownerB = 0;
    ASSERT_TRUE(io.add(a.fd, &ownerA));
    ASSERT_TRUE(io.add(b.fd, &ownerB));
    peer.sendTo(a, "before");
    io.receive();
    ASSERT_EQ(got.texts[&ownerA].size(), 1u);

    peer.sendTo(a, "after");
    peer.sendTo(b, "other");
    io.remove(a.fd);
    sockaddr_in where = a.addr;
    a.close();
    io.receive();
    EXPECT_EQ(got.texts[&ownerA].size(), 1u);
    EXPECT_EQ(got.texts[&ownerB], std::vector<std::string>{"other"});

    // The port can be bound again at once: no request holds the socket.
    int again = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(::bind(again, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ::close(again);

    // A new socket (which may get the same descriptor number) is read again.
    udp c;
    int ownerC = 0;
    ASSERT_TRUE(io.add(c.fd, &ownerC));
    peer.sendTo(c, "new");
    io.receive();
    EXPECT_EQ(got.texts[&ownerC], std::vector<std::string>{"new"});
}

TEST_P(rtpiotest, SendsToAnAddressAndOnAConnectedSocketAreCounted) {
    udp a, peer1, peer2;
    ASSERT_EQ(::connect(a.fd, reinterpret_cast<sockaddr*>(&peer2.addr), sizeof peer2.addr), 0);
    std::uint64_t sent = 0;
    const std::uint8_t one[] = {'1'}, two[] = {'2'};
    // An explicit address goes there even on a connected socket.
    for (int i = 0; i < 200; ++i) {
        EXPECT_TRUE(io.send(a.fd, one, 1, reinterpret_cast<sockaddr*>(&peer1.addr),
                            sizeof peer1.addr, &sent));
        EXPECT_TRUE(io.send(a.fd, two, 1, nullptr, 0, &sent));
    }
    io.flush();
    EXPECT_EQ(sent, 400u);
    EXPECT_EQ(peer1.takeAll(), std::vector<std::string>(200, "1"));
    EXPECT_EQ(peer2.takeAll(), std::vector<std::string>(200, "2"));
    EXPECT_FALSE(io.send(-1, one, 1, nullptr, 0, &sent));
}

INSTANTIATE_TEST_SUITE_P(io, rtpiotest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? std::string("batched") : std::string("plain");
                         });

} // namespace

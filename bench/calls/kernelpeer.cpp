// kernelpeer: the least a program can do for N calls' RTP, for the call
// benchmark's ratio. One UDP socket per call, connected to callmedia's
// socket; every 20 ms (an absolute timerfd deadline) it reads what each
// socket holds (recvmmsg) and sends one 172-byte RTP packet on each. No
// codec, no playout buffer, no files, no signalling: what is left is the
// kernel's UDP work and one wake-up per tick.
//
// Usage: kernelpeer --port PORT --calls N --seconds S [--warmup S]
// Prints "kernelpeer: cpu_pct X" (its own user + system time over the
// seconds after the warm-up, in % of one core) and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double monoSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int port = 0, calls = 0;
    double seconds = 10, warmup = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--calls")
            calls = std::atoi(argv[i + 1]);
        else if (a == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (a == "--warmup")
            warmup = std::atof(argv[i + 1]);
    }
    if (port <= 0 || port > 65535 || calls <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: kernelpeer --port PORT --calls N --seconds S\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fds;
    for (int i = 0; i < calls; ++i) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::perror("kernelpeer: socket");
            return 1;
        }
        fds.push_back(fd);
    }
    int tfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    itimerspec its{};
    its.it_interval.tv_nsec = 20'000'000;
    its.it_value = now;
    if (tfd < 0 || ::timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr) != 0) {
        std::perror("kernelpeer: timerfd");
        return 1;
    }
    constexpr unsigned batch = 8;
    std::uint8_t rx[batch][2048];
    iovec iov[batch];
    mmsghdr msgs[batch];
    std::uint8_t pkt[172] = {0x80, 0};
    std::memset(pkt + 12, 0xD5, sizeof pkt - 12);
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    const double start = monoSeconds();
    double cpuAt = -1, measuredFrom = 0;
    for (;;) {
        std::uint64_t expirations = 0;
        if (::read(tfd, &expirations, sizeof expirations) != sizeof expirations)
            continue;
        double t = monoSeconds() - start;
        if (cpuAt < 0 && t >= warmup) {
            cpuAt = cpuSeconds();
            measuredFrom = t;
        }
        if (t >= warmup + seconds)
            break;
        for (int fd : fds) {
            for (;;) {
                for (unsigned k = 0; k < batch; ++k) {
                    iov[k] = {rx[k], sizeof rx[k]};
                    msgs[k] = {};
                    msgs[k].msg_hdr.msg_iov = &iov[k];
                    msgs[k].msg_hdr.msg_iovlen = 1;
                }
                int got = ::recvmmsg(fd, msgs, batch, MSG_DONTWAIT, nullptr);
                if (got < static_cast<int>(batch))
                    break;
            }
            pkt[2] = static_cast<std::uint8_t>(seq >> 8);
            pkt[3] = static_cast<std::uint8_t>(seq);
            for (int i = 0; i < 4; ++i)
                pkt[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
            pkt[8] = static_cast<std::uint8_t>(fd);
            (void)::send(fd, pkt, sizeof pkt, 0);
        }
        ++seq;
        ts += 160;
    }
    double used = cpuSeconds() - cpuAt;
    double wall = monoSeconds() - start - measuredFrom;
    std::printf("kernelpeer: cpu_pct %.3f\n", 100.0 * used / wall);
    return 0;
}

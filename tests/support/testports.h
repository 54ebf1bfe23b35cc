// Ports for tests that run side by side. A port handed out here is claimed:
// its claim file in /tmp/kepora-test-ports is locked (flock) by this process
// until it ends, so no other test process is given it, whichever test
// runner started them. Claims come from 61000-65499, above the kernel's
// ephemeral ports (32768-60999 here) and the attendant's RTP ports
// (16384-32766), so nothing that binds port 0 or an RTP range can take a
// claimed port between the claim and its use. tests/support/e2ekit.py and
// testports.sh claim from the same files.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testports {

inline constexpr unsigned firstPort = 61000;
inline constexpr unsigned endPort = 65500; // one past the last

// Whether `port` binds on 127.0.0.1 now, for UDP and (when `tcp`) TCP.
inline bool bindable(unsigned port, bool tcp) {
    for (int kind : {SOCK_DGRAM, SOCK_STREAM}) {
        if (kind == SOCK_STREAM && !tcp)
            break;
        int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

// Locks the claim file of `port` unless this process holds it already; the
// descriptor stays open (and the claim held) until the process ends. False
// when another process holds it.
inline bool claim(unsigned port) {
    static std::set<unsigned> held;
    if (held.count(port) != 0)
        return true;
    static const char* dir = "/tmp/kepora-test-ports";
    ::mkdir(dir, 01777);
    ::chmod(dir, 01777);
    std::string path = std::string(dir) + "/" + std::to_string(port);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held.insert(port); // fd is kept on purpose: the lock is the claim
    return true;
}

// `count` consecutive ports (the first even when count > 1), each claimed
// and bindable now (UDP, and TCP when `tcp`); 0 when none are left. Each
// call hands out ports after the last run handed out, so a process is given
// a port twice only after it went once round the whole range.
inline unsigned claimRun(unsigned count, bool tcp) {
    const unsigned span = endPort - firstPort;
    static unsigned next = static_cast<unsigned>(::getpid()) * 2654435761u % span;
    for (unsigned tried = 0; tried < span; ++tried, next = (next + 1) % span) {
        unsigned base = firstPort + next;
        if ((count > 1 && base % 2 != 0) || base + count > endPort)
            continue;
        unsigned got = 0;
        while (got < count && claim(base + got) && bindable(base + got, tcp))
            ++got;
        if (got == count) {
            next = (next + count) % span;
            return base;
        }
    }
    return 0;
}

// One port free for both UDP and TCP, claimed for this process. The port
// after it is claimed too: peers take the next port for themselves (a SIP
// user agent its TLS listener, RTP its RTCP).
inline std::uint16_t port() {
    return static_cast<std::uint16_t>(claimRun(2, true));
}

} // namespace testports

// What stands between the network and the SIP stack's handlers, on the stack
// thread: every new request is screened first (its source's allowance, the
// headers RFC 3261 requires), and the TCP connections peers opened to us are
// looked over once a second (idle ones and those past the cap per source are
// closed); the same timer writes the counts of log lines held back once
// their minute is over. The rules themselves are in sipguard.h.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/fdlimit.h"
#include "platform/base/log.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A descriptor held for the moment the process has none left (see accept).
std::atomic<int> spareDescriptor{-1};
// Connections refused for want of a descriptor since the last look.
std::atomic<unsigned> refusedForDescriptors{0};

int acceptNow(int fd, struct sockaddr* addr, socklen_t* len) {
    return static_cast<int>(::syscall(SYS_accept4, fd, addr, len, 0));
}

} // namespace

// The SIP library accepts TCP connections with accept(2) on a listening
// socket it polls level-triggered: with no descriptor left the connection
// stays queued, the socket stays readable, and the loop wakes for it again at
// once, for ever (one core at 100 %, nothing else served). This definition
// takes the library's calls (the program's own symbols come before the C
// library's): with no descriptor left it lets go of the spare one, takes the
// connection and closes it at once (the peer sees it end), and takes the
// spare back, so the queue drains and the loop rests. So that it never comes
// to that, a connection that would take a descriptor in the upper half of
// the limit is closed at once too: the other half stays for calls, message
// files and the single-instance socket. The connection cap then makes room
// by closing the least recently used connections.
extern "C" int accept(int fd, struct sockaddr* addr, socklen_t* len) {
    int r = acceptNow(fd, addr, len);
    if (r >= 0 && static_cast<std::size_t>(r) >= platform::descriptorLimit() / 2) {
        ::close(r);
        refusedForDescriptors.fetch_add(1);
        errno = ECONNABORTED;
        return -1;
    }
    if (r >= 0 || (errno != EMFILE && errno != ENFILE))
        return r;
    int spare = spareDescriptor.exchange(-1);
    if (spare >= 0) {
        ::close(spare);
        int c = acceptNow(fd, nullptr, nullptr);
        if (c >= 0)
            ::close(c);
        platform::sip::reserveDescriptor();
    }
    refusedForDescriptors.fetch_add(1);
    errno = EMFILE;
    return -1;
}

namespace platform::sip {

void reserveDescriptor() {
    if (spareDescriptor.load() >= 0)
        return;
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int expected = -1;
    if (fd >= 0 && !spareDescriptor.compare_exchange_strong(expected, fd))
        ::close(fd);
}

namespace {

constexpr unsigned connScanMs = 1000;
constexpr int tcpBacklog = 128;

ipaddr fromSockaddr(const struct sockaddr* a) {
    ipaddr r;
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        std::memcpy(r.bytes.data(), &in->sin_addr, 4);
    } else if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        ipaddr::parse(text, r); // folds IPv4-mapped addresses
    }
    return r;
}

void connScanTimer(void* arg) {
    static_cast<stack*>(arg)->scanConnections();
}

// What a request lacks of what RFC 3261 requires for us to answer it (8.1.1,
// 20.14), or null.
const char* missingHeader(const struct sip_msg* msg) {
    if (!sip_msg_hdr(msg, SIP_HDR_TO))
        return "To";
    if (!sip_msg_hdr(msg, SIP_HDR_FROM))
        return "From";
    if (!sip_msg_hdr(msg, SIP_HDR_CALL_ID))
        return "Call-ID";
    if (!sip_msg_hdr(msg, SIP_HDR_CSEQ) || pl_cmp(&msg->cseq.met, &msg->met) != 0)
        return "CSeq"; // missing, or for another method
    // Required on streams; an INVITE carries its offer, so its length is
    // asked for on every transport.
    bool stream = msg->tp != SIP_TRANSP_UDP;
    if (!msg->clen.p && (stream || pl_strcmp(&msg->met, "INVITE") == 0))
        return "Content-Length";
    return nullptr;
}

} // namespace

ipaddr sourceOf(const struct sip_msg* msg) {
    return fromSockaddr(&msg->src.u.sa);
}

void stack::learnServers(stackdevice& d) {
    ipaddr a;
    for (const std::string* setting : {&d.cfg.registrar, &d.cfg.outboundProxy}) {
        std::string host = settingHost(*setting);
        if (!host.empty() && ipaddr::parse(host, a))
            d.policy.learnServer(a);
    }
}

bool stack::screenRequest(stackdevice& d, const struct sip_msg* msg) {
    bool ack = pl_strcmp(&msg->met, "ACK") == 0;
    bool inDialog = ack || msg->to.tag.l > 0;
    ipaddr src = sourceOf(msg);
    bool first = false;
    if (!flood.admit(src, inDialog, monoMs(), first)) {
        if (first)
            logLine("sip", "device " + std::to_string(d.index) + ": requests from " + src.text() +
                               " come faster than they are answered; the rest are dropped");
        return true;
    }
    if (ack || !msg->via.val.p)
        return false; // nothing to answer, or nowhere to send an answer
    if (const char* lacks = missingHeader(msg)) {
        std::string reason = std::string("Missing or Bad ") + lacks + " Header";
        (void)sip_reply(d.sip, msg, 400, reason.c_str());
        logLine("sip", "device " + std::to_string(d.index) + ": a " +
                           std::string(msg->met.p, std::min<std::size_t>(msg->met.l, 16)) +
                           " from " + src.text() + " without a valid " + lacks + " refused (400)");
        return true;
    }
    return false;
}

void stack::startConnectionWatch() {
    scanConnections();
}

void stack::scanConnections() {
    if (quitting)
        return;
    tmr_start(&connTimer, connScanMs, connScanTimer, this);
    // The counts of log lines held back reach the log within a second of
    // their minute's end, whatever else is logged.
    logDue();
    std::set<std::uint16_t> ports;
    for (const stackdevice& d : devs)
        if (d.sip && d.cfg.transport != siptransport::udp)
            ports.insert(sa_port(&d.laddr));
    if (ports.empty())
        return; // UDP only: no connections to look over
    std::set<ipaddr> callPeers;
    for (const auto& [h, c] : calls)
        if (!c->sessionOver && c->hasSignalPeer)
            callPeers.insert(c->signalPeer);

    std::vector<tcpconnection> conns;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (struct dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end || fd < 0 || fd == ::dirfd(dir))
            continue;
        struct stat st {};
        if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        int type = 0, listening = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
            type != SOCK_STREAM)
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0)
            continue;
        std::uint16_t port = local.ss_family == AF_INET
                                 ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                                 : ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
        if (!ports.count(port))
            continue;
        len = sizeof listening;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0)
            continue;
        if (listening) {
            // The library listens with a backlog of 5: a few peers calling at
            // once would wait for their SYN to be repeated. Listening again
            // only changes the backlog.
            if (!backlogRaised)
                (void)::listen(static_cast<int>(fd), tcpBacklog);
            continue;
        }
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
            continue;
        struct tcp_info info {};
        len = sizeof info;
        if (::getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
            continue;
        tcpconnection c;
        c.fd = static_cast<int>(fd);
        c.peer = fromSockaddr(reinterpret_cast<sockaddr*>(&peer));
        c.idleMs = info.tcpi_last_data_recv;
        c.keep = callPeers.count(c.peer) != 0;
        for (const stackdevice& d : devs)
            c.keep = c.keep || d.policy.isServer(c.peer);
        conns.push_back(c);
    }
    ::closedir(dir);
    backlogRaised = true;
    std::vector<int> close = connectionsToClose(conns, opts.tcpIdleSeconds * 1000ull, tcpPerSource,
                                                tcpCapFor(descriptorLimit()));
    if (unsigned refused = refusedForDescriptors.exchange(0))
        logLine("sip", "out of descriptors: " + std::to_string(refused) + " TCP connection" +
                           (refused == 1 ? "" : "s") + " refused");
    reserveDescriptor();
    // Shutting the connection down (not closing the descriptor) lets the SIP
    // library see it end and release it as it would any other.
    for (int fd : close)
        ::shutdown(fd, SHUT_RDWR);
    if (!close.empty())
        logLine("sip", std::to_string(close.size()) + " idle TCP connection" +
                           (close.size() == 1 ? "" : "s") + " (or more than " +
                           std::to_string(tcpPerSource) + " from one source, or past " +
                           std::to_string(tcpCapFor(descriptorLimit())) + " in all) closed");
}

} // namespace platform::sip

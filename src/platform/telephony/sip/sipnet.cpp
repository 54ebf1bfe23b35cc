// The machine's own addresses as the SIP side needs them: the source address
// the kernel's routes choose toward a peer, and the addresses of every
// interface (a device bound to the any-address listens on each of them).
#include "platform/telephony/sip/sipstack.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sip {

std::string addressText(const struct sa& a) {
    char buf[80];
    re_snprintf(buf, sizeof buf, sa_port(&a) ? "%J" : "%j", &a);
    return buf;
}

bool routeSource(const struct sa& toward, struct sa& out) {
    if (!sa_isset(&toward, SA_ADDR))
        return false;
    struct sa dst = toward;
    if (!sa_port(&dst))
        sa_set_port(&dst, 9); // any port: connect() only picks the route
    int fd = ::socket(sa_af(&dst), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sa src {};
    sa_init(&src, sa_af(&dst));
    src.len = sizeof src.u;
    bool ok = ::connect(fd, &dst.u.sa, dst.len) == 0 && ::getsockname(fd, &src.u.sa, &src.len) == 0;
    ::close(fd);
    if (!ok)
        return false;
    sa_set_port(&src, 0);
    out = src;
    return true;
}

std::vector<struct sa> interfaceAddresses(int af) {
    std::vector<struct sa> out;
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return out;
    for (struct ifaddrs* i = all; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != af || !(i->ifa_flags & IFF_UP))
            continue;
        struct sa a {};
        if (sa_set_sa(&a, i->ifa_addr) != 0)
            continue;
        // Link-local IPv6 addresses need a zone no Contact can carry.
        if (af == AF_INET6 && sa_is_linklocal(&a))
            continue;
        sa_set_port(&a, 0);
        bool seen = false;
        for (const struct sa& s : out)
            seen = seen || sa_cmp(&s, &a, SA_ADDR);
        if (!seen)
            out.push_back(a);
    }
    ::freeifaddrs(all);
    return out;
}

bool settingAddress(std::string_view setting, struct sa& out) {
    std::string host = settingHost(setting);
    if (host.empty())
        return false;
    // "[v6]", "[v6]:port", "v4", "v4:port", "name", "name:port": the port
    // does not matter for the route.
    if (host.front() == '[')
        host = host.substr(1, host.find(']') == std::string::npos ? 0 : host.find(']') - 1);
    else if (host.find(':') == host.rfind(':') && host.find(':') != std::string::npos)
        host = host.substr(0, host.find(':'));
    if (sa_set_str(&out, host.c_str(), 0) == 0)
        return true;
    // A name: the system's resolver, once, when the device starts.
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    bool ok = sa_set_sa(&out, res->ai_addr) == 0;
    ::freeaddrinfo(res);
    return ok;
}

std::vector<struct sa> listenAddresses(const struct sa& bind, const struct sa* toward) {
    if (!sa_is_any(&bind))
        return {bind};
    int af = sa_af(&bind);
    // First the address a Contact is built from: the route's source toward
    // the registrar, else toward the default route; then every other one.
    std::vector<struct sa> out;
    struct sa first {};
    if ((toward && sa_af(toward) == af && routeSource(*toward, first)) ||
        net_default_source_addr_get(af, &first) == 0)
        out.push_back(first);
    for (const struct sa& a : interfaceAddresses(af)) {
        bool seen = false;
        for (const struct sa& o : out)
            seen = seen || sa_cmp(&o, &a, SA_ADDR);
        if (!seen)
            out.push_back(a);
    }
    for (struct sa& a : out)
        sa_set_port(&a, sa_port(&bind));
    return out;
}

} // namespace platform::sip

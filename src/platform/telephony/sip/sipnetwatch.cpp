// Devices bound to the any-address follow the machine's network: an
// interface that comes up later (a laptop joining another network, a VPN)
// is listened on, and when the address the routes choose toward the
// registrar (or toward the default route) changes, the device is bound again
// with that address first, so that its Contact names it, and registers again
// with the new Contact. A device with a call keeps its transports until the
// call has ended.
//
// The kernel tells of address and route changes on a netlink socket; a
// burst of them (an interface coming up brings several) is looked at once,
// a moment after the last. Where no netlink socket can be had, the
// addresses are looked at every few seconds instead.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sip {

namespace {

// How long a burst of changes is let settle before it is looked at.
constexpr unsigned settleMs = 300;
// Without netlink: how often the addresses are looked at.
constexpr unsigned pollMs = 5000;

void settledHandler(void* arg) {
    static_cast<stack*>(arg)->networkChanged();
}

void pollHandler(void* arg) {
    auto* s = static_cast<stack*>(arg);
    s->networkChanged();
    tmr_start(&s->netTimer, pollMs, pollHandler, s);
}

void netlinkHandler(int flags, void* arg) {
    (void)flags;
    auto* s = static_cast<stack*>(arg);
    char buf[8192];
    while (::recv(s->netlinkFd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    tmr_start(&s->netTimer, settleMs, settledHandler, s);
}

bool anyAddress(const sipdevice& cfg) {
    struct sa a {};
    return sa_set_str(&a, cfg.bind.host.c_str(), 0) == 0 && sa_is_any(&a);
}

} // namespace

void stack::startNetworkWatch() {
    tmr_init(&netTimer);
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    struct sockaddr_nl nl {};
    nl.nl_family = AF_NETLINK;
    nl.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<struct sockaddr*>(&nl), sizeof nl) == 0 &&
        fd_listen(fd, FD_READ, netlinkHandler, this) == 0) {
        netlinkFd = fd;
        return;
    }
    int err = errno;
    if (fd >= 0)
        ::close(fd);
    logLine("sip", std::string("address changes are looked for every few seconds (netlink: ") +
                       std::strerror(err) + ")");
    tmr_start(&netTimer, pollMs, pollHandler, this);
}

void stack::stopNetworkWatch() {
    tmr_cancel(&netTimer);
    if (netlinkFd >= 0) {
        fd_close(netlinkFd);
        ::close(netlinkFd);
        netlinkFd = -1;
    }
}

void stack::networkChanged() {
    if (quitting)
        return;
    for (stackdevice& d : devs) {
        if (!d.sip || !anyAddress(d.cfg))
            continue;
        struct sa bind = d.laddr;
        sa_set_str(&bind, d.cfg.bind.host.c_str(), sa_port(&d.laddr));
        std::vector<struct sa> want = listenAddresses(bind, d.haveToward ? &d.toward : nullptr);
        if (want.empty())
            continue;
        const std::string name = "device " + std::to_string(d.index);
        if (!sa_cmp(&want.front(), &d.laddr, SA_ADDR)) {
            // The Contact's address is not the one the routes choose now.
            if (hasCalls(d)) {
                if (!d.pending) {
                    logLine("sip", name + ": the route now leaves from " +
                                       addressText(want.front()) +
                                       "; it is bound again when its call has ended");
                    d.pending = std::make_unique<devicechange>();
                    d.pending->index = d.index;
                    d.pending->cfg = d.cfg;
                    d.pending->rebind = true;
                }
                continue;
            }
            logLine("sip", name + ": the route now leaves from " + addressText(want.front()) +
                               " (was " + addressText(d.laddr) + "): bound again");
            rebindDevice(d);
            continue;
        }
        // New addresses besides: listened on as well.
        for (const struct sa& a : want) {
            bool have = false;
            for (const struct sa& l : d.listening)
                have = have || sa_cmp(&l, &a, SA_ADDR);
            if (have)
                continue;
            int e = sip_transp_add(d.sip, SIP_TRANSP_UDP, &a);
            if (!e)
                e = d.cfg.transport == siptransport::tls
                        ? sip_transp_add(d.sip, SIP_TRANSP_TLS, &a, d.tls)
                        : sip_transp_add(d.sip, SIP_TRANSP_TCP, &a);
            if (e) {
                // Tried again at the next change (an IPv6 address may not be
                // usable yet).
                logLine("sip",
                        name + ": cannot listen on " + addressText(a) + ": " + std::strerror(e));
                continue;
            }
            d.listening.push_back(a);
            logLine("sip", name + " now also listens on " + addressText(a));
        }
    }
}

void stack::rebindDevice(stackdevice& d) {
    std::uint16_t port = sa_port(&d.laddr);
    stopDevice(d);
    d.rebindPort = port;
    setupDevice(d);
    d.rebindPort = 0;
}

} // namespace platform::sip

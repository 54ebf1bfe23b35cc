// Where the requests of an incoming call's dialog go (BYE, re-INVITE, INFO,
// REFER): the library sends them to the caller's Contact, exactly as
// written. On a direct line (no registrar, no outbound proxy: anyone may
// call it) that is not always a place a request can reach:
//
// - Until our answer is ACKed, nothing has shown that the Contact belongs to
//   the caller: a BYE then goes only to where the INVITE came from, so that
//   a Contact naming another host never gets our retransmissions. The BYE
//   the library sends when it stops waiting for that ACK is cut to a few
//   transmissions (the caller has not been heard from since its INVITE):
//   the library's transaction knows no limit, so a helper on the UDP socket
//   drops its later copies.
// - A phone behind a NAT writes its private address into the Contact while
//   its requests come from the router's. A Contact naming a private,
//   link-local or loopback address other than the one the requests come
//   from cannot be reached from here: requests go to the source instead,
//   as PBXs do for such phones. Each target refresh (re-INVITE) is judged
//   again by its own Contact.
//
// A call with a route set (Record-Route) follows the route set, and a line
// with a registrar or proxy follows the Contacts it was given: those come
// from the servers the line trusts.
//
// The library has no call that sets a dialog's remote target, only one that
// takes it from a request's Contact: the target is changed by a request of
// our own making whose Contact names the source.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <cstring>

namespace platform::sip {

namespace {

// Addresses no request from elsewhere can reach: RFC 1918 and shared
// (RFC 6598) IPv4 networks, link-local, loopback, IPv6 unique-local.
bool unreachableAddress(const struct sa& a) {
    if (sa_is_loopback(&a) || sa_is_linklocal(&a))
        return true;
    if (sa_af(&a) == AF_INET) {
        std::uint32_t v = sa_in(&a);
        return (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1) ||
               (v >> 16) == ((192u << 8) | 168) || (v >> 22) == ((100u << 2) | 1);
    }
    if (sa_af(&a) == AF_INET6) {
        std::uint8_t b[16];
        sa_in6(&a, b);
        return (b[0] & 0xFE) == 0xFC;
    }
    return false;
}

// The Contact of `msg`, decoded; false when it has none that decodes.
bool contactOf(const struct sip_msg* msg, struct sip_addr& out) {
    const struct sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_CONTACT);
    return h && sip_addr_decode(&out, &h->val) == 0;
}

// Transmissions of a BYE under the cap (at 0, 0.5, 1.5 and 3.5 s).
constexpr unsigned cappedByeSends = 4;
// Caps older than this are dropped: their transactions have long ended.
constexpr std::uint64_t byeCapKeepMs = 120000;
// Where the helper sits among the UDP socket's helpers.
constexpr int byeCapLayer = 40;

// The Call-ID of a SIP message ("" when it has none).
std::string_view callIdOf(std::string_view m) {
    for (std::string_view name : {"\r\nCall-ID:", "\r\ni:"}) {
        std::size_t at = m.find(name);
        if (at == std::string_view::npos)
            continue;
        at += name.size();
        while (at < m.size() && (m[at] == ' ' || m[at] == '\t'))
            ++at;
        std::size_t end = m.find_first_of(" \t\r", at);
        return m.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    }
    return {};
}

bool capSend(int* err, struct sa* dst, struct mbuf* mb, void* arg) {
    (void)dst;
    auto* d = static_cast<stackdevice*>(arg);
    std::string_view m(reinterpret_cast<const char*>(mbuf_buf(mb)), mbuf_get_left(mb));
    if (d->byeCaps.empty() || m.substr(0, 4) != "BYE ")
        return false;
    std::string_view id = callIdOf(m);
    for (stackdevice::byecap& cap : d->byeCaps) {
        if (cap.callId != id)
            continue;
        if (++cap.sent <= cappedByeSends)
            return false;
        *err = 0; // dropped, as a lost datagram would be
        return true;
    }
    return false;
}

bool capRecv(struct sa* src, struct mbuf* mb, void* arg) {
    (void)src;
    (void)mb;
    (void)arg;
    return false;
}

// Re-arms the source as the target after the library took a re-INVITE's
// Contact (it does so once our offer handler has returned).
void retargetLater(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->sess && !c->sessionOver)
        c->owner->aimAtSource(*c, false);
}

} // namespace

bool contactUnreachable(const struct sip_msg* msg, std::string* contact) {
    struct sip_addr addr {};
    if (!contactOf(msg, addr))
        return false;
    struct sa host {};
    if (sa_set(&host, &addr.uri.host, addr.uri.port) != 0)
        return false; // a name: whoever resolves it reaches it
    if (contact)
        *contact = addressText(host);
    return unreachableAddress(host) && !sa_cmp(&host, &msg->src, SA_ADDR);
}

bool stack::directDialog(const stackdevice& d, const struct sip_msg* invite) {
    return d.cfg.registrar.empty() && d.cfg.outboundProxy.empty() &&
           sip_msg_hdr(invite, SIP_HDR_RECORD_ROUTE) == nullptr;
}

void stack::aimAtSource(stackcall& c, bool logIt) {
    struct sip_dialog* dlg = sipsess_dialog(c.sess);
    struct sip_addr contact {};
    if (!dlg || !c.invite || !contactOf(c.invite, contact))
        return;
    // The Contact as written, with the source's address and port in place
    // of its host: the user part and the parameters (;transport=tcp) stay.
    const struct sa& src = c.invite->src;
    char* text = nullptr;
    int err = re_sdprintf(&text,
                          "INVITE sip:%J SIP/2.0\r\n"
                          "Via: SIP/2.0/UDP %J;branch=z9hG4bKretarget\r\n"
                          "From: %r\r\n"
                          "To: %r\r\n"
                          "Call-ID: %r\r\n"
                          "CSeq: 1 INVITE\r\n"
                          "Contact: <%r%s%r%s%J%r>\r\n"
                          "Content-Length: 0\r\n\r\n",
                          &src, &src, &c.invite->from.val, &c.invite->to.val, &c.invite->callid,
                          &contact.uri.scheme, ":", &contact.uri.user,
                          pl_isset(&contact.uri.user) ? "@" : "", &src, &contact.uri.params);
    struct mbuf* mb = err ? nullptr : mbuf_alloc(std::strlen(text));
    struct sip_msg* made = nullptr;
    if (mb && mbuf_write_str(mb, text) == 0) {
        mb->pos = 0;
        err = sip_msg_decode(&made, mb);
        if (!err)
            err = sip_dialog_update(dlg, made);
    } else {
        err = ENOMEM;
    }
    mem_deref(made);
    mem_deref(mb);
    mem_deref(text);
    if (err) {
        logLine("sip", "device " + std::to_string(c.dev->index) +
                           ": cannot send the call's requests to " + addressText(src) + ": " +
                           std::strerror(err));
        return;
    }
    c.atSource = true;
    if (logIt) {
        std::string named;
        (void)contactUnreachable(c.invite, &named);
        logLine("sip", "device " + std::to_string(c.dev->index) + ": the caller's Contact " +
                           named + " cannot be reached from here; the call's requests go to " +
                           addressText(src) + ", where its own come from");
    }
}

void stack::aimAtContact(stackcall& c) {
    struct sip_dialog* dlg = sipsess_dialog(c.sess);
    if (!dlg || !c.invite || !c.atSource)
        return;
    if (sip_dialog_update(dlg, c.invite) == 0)
        c.atSource = false;
}

void stack::capUnackedBye(stackcall& c, bool on) {
    if (!c.invite)
        return;
    stackdevice& d = *c.dev;
    std::string id(c.invite->callid.p ? c.invite->callid.p : "", c.invite->callid.l);
    std::uint64_t now = monoMs();
    for (auto it = d.byeCaps.begin(); it != d.byeCaps.end();) {
        if (it->callId == id || now - it->sinceMs > byeCapKeepMs)
            it = d.byeCaps.erase(it);
        else
            ++it;
    }
    if (!on)
        return;
    // The INVITE's socket: where replies to the caller leave from.
    if (c.invite->tp == SIP_TRANSP_UDP && c.invite->sock &&
        !d.cappedSockets.count(c.invite->sock)) {
        struct udp_helper* helper = nullptr; // owned by the socket from now on
        if (udp_register_helper(&helper, static_cast<struct udp_sock*>(c.invite->sock), byeCapLayer,
                                capSend, capRecv, &d) == 0)
            d.cappedSockets.insert(c.invite->sock);
    }
    d.byeCaps.push_back({id, 0, now});
}

void stack::dialogAcked(stackcall& c) {
    capUnackedBye(c, false);
    if (!c.invite || !c.atSource)
        return;
    if (contactUnreachable(c.invite, nullptr))
        aimAtSource(c, true);
    else
        aimAtContact(c);
}

void stack::targetRefreshed(stackcall& c, const struct sip_msg* msg) {
    if (!c.invite || !msg || !msg->req || pl_strcmp(&msg->met, "INVITE") != 0 ||
        !sip_msg_hdr(msg, SIP_HDR_CONTACT))
        return;
    // The library takes this request's Contact as the target once we have
    // answered its offer; it is judged as the first one was, by where this
    // request came from.
    mem_deref(const_cast<struct sip_msg*>(c.invite));
    c.invite = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
    c.atSource = false;
    if (contactUnreachable(msg, nullptr))
        tmr_start(&c.targetTimer, 0, retargetLater, &c);
}

} // namespace platform::sip

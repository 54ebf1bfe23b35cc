// Digest credentials: who gets them. The SIP library answers a 401/407 by
// asking for a user and password for the challenge's realm; a peer that can
// challenge any request of ours (a caller answering our BYE, a host a call
// is forwarded to) would otherwise get the digest of the line's password
// for a nonce of its choosing, and could guess the password offline. So the
// password goes only to the line's own registrar and outbound proxy: a
// REGISTER (which goes nowhere else) in whichever realm the registrar names,
// or only in the `realm` key's; any other request only when its next hop is
// one of those servers and only in a realm the registrar named. The library
// adds qop=auth with a client nonce whenever the server offers qop.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"
#include "platform/base/plaintext.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::sip {

namespace {

// Challenges refused are logged once per device, realm and hop; past this
// many the rest go unlogged (a peer may vary its realm on every request).
constexpr std::size_t maxRefusalsLogged = 64;

std::string plText(const struct pl& p) {
    return p.p ? std::string(p.p, p.l) : std::string();
}

// A next hop: host (lower case) and port (the default filled in).
struct hopaddr {
    std::string host;
    std::uint16_t port = 0;
};

// From a SIP URI or a name-addr (empty host when it is neither).
hopaddr hopOf(std::string_view text) {
    std::string t(text);
    struct pl pl;
    pl_set_str(&pl, t.c_str());
    struct sip_addr addr {};
    hopaddr h;
    if (sip_addr_decode(&addr, &pl) != 0 || !addr.uri.host.l)
        return h;
    h.host = lowerCase(plText(addr.uri.host));
    h.port = addr.uri.port;
    if (!h.port) {
        bool tls = pl_strcasecmp(&addr.uri.scheme, "sips") == 0 ||
                   lowerCase(plText(addr.uri.params)).find("transport=tls") != std::string::npos;
        h.port = tls ? 5061 : 5060;
    }
    return h;
}

bool sameHost(const std::string& a, const std::string& b) {
    ipaddr x, y;
    if (ipaddr::parse(a, x) && ipaddr::parse(b, y))
        return x == y;
    return a == b;
}

// Whether `hop` is the registrar or the outbound proxy, by the host and port
// their settings name (names are compared as written: a caller sharing the
// registrar's host on another port is not the registrar).
bool isServerHop(const stackdevice& d, const hopaddr& hop) {
    if (hop.host.empty())
        return false;
    const char* tp = d.cfg.transport == siptransport::tls   ? "tls"
                     : d.cfg.transport == siptransport::tcp ? "tcp"
                                                            : "";
    for (const std::string* setting : {&d.cfg.registrar, &d.cfg.outboundProxy}) {
        if (setting->empty())
            continue;
        hopaddr server = hopOf(settingUri(*setting, tp));
        if (!server.host.empty() && server.port == hop.port && sameHost(server.host, hop.host))
            return true;
    }
    return false;
}

void setHop(authscope& s, std::string_view uri) {
    hopaddr hop = hopOf(uri);
    s.toServer = isServerHop(*s.dev, hop);
    std::string shown =
        hop.host.empty() ? std::string("?") : hop.host + ":" + std::to_string(hop.port);
    std::size_t n = std::min(shown.size(), sizeof s.hop - 1);
    std::memcpy(s.hop, shown.data(), n);
    s.hop[n] = '\0';
}

// A realm the network chose, short and without control characters.
std::string shownRealm(const char* realm) {
    std::string r = realm ? realm : "";
    if (r.size() > 64)
        r = r.substr(0, 64) + "...";
    for (char& ch : r)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            ch = '?';
    return r;
}

int give(const stackdevice& d, char** user, char** pass) {
    int err = str_dup(user, d.cfg.authUser.c_str());
    err |= str_dup(pass, d.cfg.password.c_str());
    return err;
}

int refuse(stackdevice& d, const char* realm, const char* hop, const char* why) {
    std::string key = shownRealm(realm) + '\n' + hop;
    if (!d.refusedLogged.count(key) && d.refusedLogged.size() < maxRefusalsLogged) {
        d.refusedLogged.insert(key);
        logLine("sip", "device " + std::to_string(d.index) + ": a challenge for realm \"" +
                           shownRealm(realm) + "\" toward " + (*hop ? hop : "?") +
                           " was not answered with the line's credentials (" + why + ")");
    }
    return EAUTH;
}

bool hasServer(const stackdevice& d) {
    return !d.cfg.registrar.empty() || !d.cfg.outboundProxy.empty();
}

} // namespace

int registerAuth(char** user, char** pass, const char* realm, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    if (!d || d->cfg.registrar.empty() || d->cfg.password.empty() || !realm)
        return EAUTH;
    if (!d->cfg.realm.empty() && d->cfg.realm != realm)
        return refuse(*d, realm, d->cfg.registrar.c_str(), "the realm key names another realm");
    d->realms.insert(realm);
    return give(*d, user, pass);
}

int scopeAuth(char** user, char** pass, const char* realm, void* arg) {
    auto* s = static_cast<authscope*>(arg);
    if (!s || !s->dev || !realm)
        return EAUTH;
    stackdevice& d = *s->dev;
    if (!hasServer(d) || d.cfg.password.empty())
        return EAUTH;
    if (!s->toServer)
        return refuse(d, realm, s->hop, "it is not the line's registrar or outbound proxy");
    bool known = d.cfg.realm.empty() ? d.realms.count(realm) > 0 : d.cfg.realm == realm;
    if (!known)
        return refuse(d, realm, s->hop, "not a realm the registrar uses");
    return give(d, user, pass);
}

authscope* newAuthScope(stackdevice& d, std::string_view hop) {
    auto* s = static_cast<authscope*>(mem_zalloc(sizeof(authscope), nullptr));
    if (!s)
        return nullptr;
    s->dev = &d;
    const char* tp = d.cfg.transport == siptransport::tls   ? "tls"
                     : d.cfg.transport == siptransport::tcp ? "tcp"
                                                            : "";
    if (hop.empty() || !d.cfg.outboundProxy.empty())
        setHop(*s,
               settingUri(d.cfg.outboundProxy.empty() ? d.cfg.registrar : d.cfg.outboundProxy, tp));
    else
        setHop(*s, hop);
    return s;
}

void scopeFromDialog(authscope& s, const struct sip_msg* msg, bool weCalled) {
    if (!msg || !s.dev)
        return;
    // A route set is the Record-Route list, reversed for the caller: its
    // first entry is where in-dialog requests go first.
    const struct sip_hdr* rr =
        sip_msg_hdr_apply(msg, !weCalled, SIP_HDR_RECORD_ROUTE, nullptr, nullptr);
    const struct sip_hdr* hdr = rr ? rr : sip_msg_hdr(msg, SIP_HDR_CONTACT);
    if (!hdr) {
        s.toServer = false;
        s.hop[0] = '\0';
        return;
    }
    setHop(s, plText(hdr->val));
}

} // namespace platform::sip

// Message-waiting subscriptions and notifications of the devices.
#include "platform/telephony/sip/sipmwi.h"

#include "platform/base/log.h"
#include "platform/telephony/sip/sipstack.h"
#include "platform/telephony/sip/siptime.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform::sip {

namespace {

constexpr const char* eventName = "message-summary";
constexpr const char* contentType = "application/simple-message-summary";
// Subscription lengths in seconds: at least a minute, an hour when the
// subscriber names none, at most a day.
constexpr std::uint32_t expiresMin = 60, expiresDefault = 3600, expiresMax = 86400;
constexpr std::size_t maxSubscriptions = 256;
// Distinct refusals logged (a source and a reason each), so that a flood of
// forged sources cannot fill the log or the memory.
constexpr std::size_t maxRefusalsLogged = 256;

std::string text(const struct pl& p) {
    return p.p ? std::string(p.p, p.l) : std::string();
}

// An address from the network fit for a log line: no control characters,
// at most 200 characters.
std::string shown(std::string_view s) {
    std::string out;
    for (char c : s.substr(0, 200))
        out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    return out;
}

// "user@host" of a SIP address, host in lower case; empty when not one.
std::string userAtHost(std::string_view address) {
    uriparts u;
    if (!parseUri(address, u) || u.user.empty() || u.host.empty())
        return {};
    std::string host = u.host;
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(']') == std::string::npos)
        host.resize(colon); // the port
    return u.user + "@" + host;
}

void subscriptionClosed(int err, const struct sip_msg* msg, void* arg) {
    (void)err;
    (void)msg;
    // The library ends it (expired, or the subscriber unsubscribed); the
    // notifier is freed outside its own handler.
    static_cast<mwinotifier::subscription*>(arg)->closed = true;
}

void unsolicitedReply(int err, const struct sip_msg* msg, void* arg) {
    auto* target = static_cast<std::string*>(arg);
    if (err)
        logLine("sip", "message-waiting NOTIFY to " + *target + " failed: " + std::strerror(err));
    else if (msg && msg->scode >= 300)
        logLine("sip", "message-waiting NOTIFY to " + *target + " refused (" +
                           std::to_string(msg->scode) + ")");
    delete target;
}

} // namespace

std::string subscriberOf(std::string_view from, const std::vector<std::string>& asserted) {
    for (const std::string& a : asserted) {
        std::string name, uri;
        uriparts u;
        if (parseNameAddr(a, name, uri) && parseUri(uri, u) && u.scheme != "tel")
            return uri;
    }
    return std::string(from);
}

bool subscriberAllowed(const mailboxsummary& b, std::string_view from) {
    if (b.anySubscriber)
        return true;
    std::string who = userAtHost(from);
    if (who.empty())
        return false;
    return std::any_of(b.subscribers.begin(), b.subscribers.end(),
                       [&](const std::string& s) { return userAtHost(s) == who; });
}

std::string summaryBody(const std::vector<mailboxsummary>& boxes, std::string_view from,
                        std::string_view account, bool& seesAny, const mailboxsummary* only) {
    int fresh = 0, old = 0;
    seesAny = false;
    for (const mailboxsummary& b : boxes) {
        if (only ? &b != only : !subscriberAllowed(b, from))
            continue;
        seesAny = true;
        fresh += b.newCount;
        old += b.oldCount;
    }
    return std::string("Messages-Waiting: ") + (fresh > 0 ? "yes" : "no") +
           "\r\nMessage-Account: " + std::string(account) +
           "\r\nVoice-Message: " + std::to_string(fresh) + "/" + std::to_string(old) + " (0/0)\r\n";
}

mwinotifier::mwinotifier(stack& owner) : st(owner) {}

mwinotifier::~mwinotifier() {
    for (auto& s : subs)
        s->notifier = static_cast<struct sipnot*>(mem_deref(s->notifier));
}

void mwinotifier::refuse(const stackdevice& d, const struct sip_msg* msg, std::uint16_t code,
                         const char* reason, const std::string& who, const std::string& why) {
    (void)sip_reply(d.sip, msg, code, reason);
    const std::string src = sourceOf(msg).text();
    std::string key = std::to_string(d.index) + " " + src + " " + why;
    if (refusalsLogged.size() >= maxRefusalsLogged || !refusalsLogged.insert(key).second)
        return;
    logLine("sip", "device " + std::to_string(d.index) + ": message-waiting subscription of " +
                       shown(who) + " from " + src + " refused, " + why + " (" +
                       std::to_string(code) + ")");
}

bool mwinotifier::authenticated(stackdevice& d, const struct sip_msg* msg,
                                const std::string& user) {
    auto g = guards.find(&d);
    if (g == guards.end()) {
        uriparts u;
        std::string realm = parseUri(d.aor, u) && !u.host.empty() ? u.host : "kepora";
        g = guards.emplace(&d, digestguard(realm)).first;
    }
    digestguard& guard = g->second;
    // Of several answers (one per realm on the way), ours.
    std::string answer;
    for (struct le* le = list_head(&msg->hdrl); le; le = le->next) {
        auto* h = static_cast<const struct sip_hdr*>(le->data);
        if (h->id != SIP_HDR_AUTHORIZATION)
            continue;
        digestanswer a;
        if (answer.empty() || (parseDigestAnswer(text(h->val), a) && a.realm == guard.realm()))
            answer = text(h->val);
    }
    const std::string who = text(msg->from.auri);
    const digestguard::verdict v =
        guard.check(answer, "SUBSCRIBE", user, d.cfg.mwiPassword, monoMs());
    switch (v) {
    case digestguard::verdict::ok:
        return true;
    case digestguard::verdict::otheruser:
        refuse(d, msg, 403, "Forbidden", who, "its password is for another user");
        return false;
    case digestguard::verdict::challenge:
    case digestguard::verdict::stale: {
        const bool stale = v == digestguard::verdict::stale;
        std::string challenge = guard.challenge(monoMs(), stale);
        (void)sip_replyf(d.sip, msg, 401, "Unauthorized",
                         "WWW-Authenticate: %s\r\nContent-Length: 0\r\n\r\n", challenge.c_str());
        if (!answer.empty() && !stale) {
            const std::string src = sourceOf(msg).text();
            std::string key = std::to_string(d.index) + " " + src + " wrong password";
            if (refusalsLogged.size() < maxRefusalsLogged && refusalsLogged.insert(key).second)
                logLine("sip", "device " + std::to_string(d.index) +
                                   ": message-waiting subscription of " + shown(who) + " from " +
                                   src + " refused, wrong password or a stale answer (401)");
        }
        return false;
    }
    }
    return false;
}

bool mwinotifier::onSubscribe(stackdevice& d, const struct sip_msg* msg) {
    const std::string dev = "device " + std::to_string(d.index) + ": ";
    const ipaddr src = sourceOf(msg);
    const struct sip_hdr* h = sip_msg_hdr(msg, SIP_HDR_EVENT);
    struct sipevent_event se {};
    if (!h || sipevent_event_decode(&se, &h->val) || pl_strcasecmp(&se.event, eventName) != 0) {
        (void)sip_replyf(d.sip, msg, 489, "Bad Event",
                         "Allow-Events: %s\r\nContent-Length: 0\r\n\r\n", eventName);
        return true;
    }
    // As for calls: anyone can send a UDP datagram from the registrar's
    // address, so where the servers are reached over TCP or TLS only those
    // connections speak for them.
    const bool asServer = d.cfg.transport == siptransport::udp || msg->tp != SIP_TRANSP_UDP;
    const std::string from = text(msg->from.auri);
    if (!d.policy.takesCallsFrom(src, asServer)) {
        refuse(d, msg, 403, "Forbidden", from, "not from the registrar, proxy or acceptfrom");
        return true;
    }
    // Who it is: asserted by a server we trust (which checked the phone by
    // its own rules), else what it says of itself.
    std::vector<std::string> asserted;
    bool trusted = d.policy.trusts(src, asServer);
    for (struct le* le = list_head(&msg->hdrl); trusted && le; le = le->next) {
        auto* hdr = static_cast<const struct sip_hdr*>(le->data);
        if (hdr->id == SIP_HDR_P_ASSERTED_IDENTITY && asserted.size() < 4)
            asserted.push_back(text(hdr->val));
    }
    const std::string who = subscriberOf(from, asserted);
    if (!d.cfg.mwiPassword.empty()) {
        uriparts u;
        if (!parseUri(who, u) || u.user.empty()) {
            refuse(d, msg, 403, "Forbidden", who, "its address has no user");
            return true;
        }
        if (!authenticated(d, msg, u.user))
            return true;
    }
    bool sees = false;
    std::string body = summaryBody(boxes, who, d.aor, sees);
    if (!sees) {
        refuse(d, msg, 403, "Forbidden", who, "no mailbox is open to it");
        return true;
    }
    sweep();
    if (subs.size() >= maxSubscriptions) {
        (void)sip_replyf(d.sip, msg, 503, "Service Unavailable",
                         "Retry-After: 300\r\nContent-Length: 0\r\n\r\n");
        return true;
    }
    auto s = std::make_unique<subscription>();
    s->owner = this;
    s->dev = &d;
    s->from = who;
    int err = sipevent_accept(&s->notifier, d.evsock, msg, nullptr, &se, 200, "OK", expiresMin,
                              expiresDefault, expiresMax, d.cfg.user.c_str(), contentType, nullptr,
                              nullptr, false, subscriptionClosed, s.get(), "");
    if (err) {
        // The library answers last: a failure before its answer leaves the
        // request to us.
        (void)sip_reply(d.sip, msg, 500, "Server Internal Error");
        logLine("sip", dev + "cannot accept a message-waiting subscription: " + std::strerror(err));
        return true;
    }
    logLine("sip", dev + "message-waiting subscription of " + shown(who));
    subscription& added = *s;
    subs.push_back(std::move(s));
    notify(added, true);
    return true;
}

void mwinotifier::notify(subscription& s, bool always) {
    if (s.closed || !s.notifier)
        return;
    bool sees = false;
    std::string body = summaryBody(boxes, s.from, s.dev->aor, sees);
    if (!always && body == s.lastBody)
        return;
    struct mbuf* mb = mbuf_alloc(body.size());
    if (!mb)
        return;
    mbuf_write_str(mb, body.c_str());
    mbuf_set_pos(mb, 0);
    // A subscriber no mailbox opens to any more (the settings changed) is
    // told the subscription is over.
    int err = sipevent_notify(s.notifier, mb, sees ? SIPEVENT_ACTIVE : SIPEVENT_TERMINATED,
                              SIPEVENT_DEACTIVATED, 0);
    mem_deref(mb);
    if (!err)
        s.lastBody = body;
    if (!sees)
        s.closed = true;
}

void mwinotifier::update(std::vector<mailboxsummary> next) {
    boxes = std::move(next);
    sweep();
    for (auto& s : subs)
        notify(*s, false);
    sendUnsolicited();
}

void mwinotifier::deviceClosing(const stackdevice& d) {
    guards.erase(&d);
    for (auto& s : subs)
        if (s->dev == &d) {
            s->notifier = static_cast<struct sipnot*>(mem_deref(s->notifier));
            s->closed = true;
        }
    sweep();
}

void mwinotifier::sweep() {
    subs.remove_if([](const std::unique_ptr<subscription>& s) {
        if (!s->closed)
            return false;
        mem_deref(s->notifier);
        return true;
    });
}

void mwinotifier::sendUnsolicited() {
    stackdevice* d = nullptr;
    for (stackdevice& dev : st.devs)
        if (dev.sip) {
            d = &dev;
            break;
        }
    std::vector<std::string> sent;
    for (const mailboxsummary& b : boxes) {
        for (const std::string& target : b.notifyTo) {
            bool sees = false;
            const std::string account = d ? d->aor : std::string();
            std::string body = summaryBody(boxes, {}, account, sees, &b);
            std::string key = target + "\n" + body;
            if (!d)
                continue; // no device is up: told once one is
            sent.push_back(key);
            if (std::find(unsolicitedSent.begin(), unsolicitedSent.end(), key) !=
                unsolicitedSent.end())
                continue;
            struct uri route {};
            struct pl p;
            pl_set_str(&p, target.c_str());
            if (uri_decode(&route, &p) != 0) {
                logLine("sip",
                        "message-waiting address " + shown(target) + " is not a SIP address");
                continue;
            }
            auto* arg = new std::string(target);
            int err = sip_requestf(
                nullptr, d->sip, true, "NOTIFY", target.c_str(), &route, nullptr, nullptr,
                unsolicitedReply, arg,
                "To: <%s>\r\nFrom: <%s>;tag=%016llx\r\nCall-ID: %016llx@kepora\r\n"
                "CSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\nContact: <%s>\r\n"
                "Event: %s\r\nSubscription-State: terminated;reason=timeout\r\n"
                "Content-Type: %s\r\nContent-Length: %zu\r\n\r\n%s",
                target.c_str(), d->aor.c_str(), static_cast<unsigned long long>(rand_u64()),
                static_cast<unsigned long long>(rand_u64()), d->aor.c_str(), eventName, contentType,
                body.size(), body.c_str());
            if (err) {
                delete arg;
                logLine("sip", "cannot send the message-waiting NOTIFY to " + shown(target) + ": " +
                                   std::strerror(err));
            }
        }
    }
    unsolicitedSent = std::move(sent);
}

} // namespace platform::sip

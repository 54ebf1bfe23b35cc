// Session timers on the stack thread (the rules and the header parsing are
// sipsession.h's): the timer of each established call, the refresh we send
// when it is ours to send (UPDATE, or a re-INVITE of the same offer to a
// peer that does not allow UPDATE), the hang-up when the peer's refresh does
// not come, and the UPDATEs peers send, as refreshes or with a new offer.
//
// The timer's handlers get the stackcall: its timer is cancelled before the
// call is freed. An UPDATE we send may be answered after the call is gone,
// so its handler gets a token.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <algorithm>
#include <cstring>

namespace platform::sip {

namespace {

// The session interval ran out without a refresh from the peer.
void sessionExpired(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->sessionOver)
        return;
    logLine("sip", about(*c) + "the session was not refreshed in " +
                       std::to_string(c->timer.seconds) + " s; hung up");
    c->owner->endSession(*c);
    c->owner->report(*c, callDisconnected, disconnectUnknown);
}

void refreshResponse(int err, const struct sip_msg* msg, void* arg) {
    stackcall* c = callOfToken(arg);
    dropToken(arg);
    if (!c || c->sessionOver || (msg && msg->scode < 200))
        return;
    int code = msg ? msg->scode : 0;
    // The peer no longer knows the dialog, or did not answer at all.
    if (code == 481 || code == 408 || (!msg && err)) {
        logLine("sip", about(*c) + "session refresh failed: " + reasonOf(err, msg) + "; hung up");
        c->owner->endSession(*c);
        c->owner->report(*c, callDisconnected, disconnectUnknown);
    }
}

void refreshDue(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->sessionOver || !c->sess)
        return;
    stackdevice& d = *c->dev;
    int err = 0;
    if (c->timer.peerUpdate) {
        struct sip_contact contact {};
        enum sip_transp tp = d.cfg.transport == siptransport::tls   ? SIP_TRANSP_TLS
                             : d.cfg.transport == siptransport::tcp ? SIP_TRANSP_TCP
                                                                    : SIP_TRANSP_UDP;
        sip_contact_set(&contact, d.cfg.user.c_str(), &d.laddr, tp);
        std::uintptr_t token = newToken(c->owner, c->handle);
        err = sip_drequestf(nullptr, d.sip, true, "UPDATE", sipsess_dialog(c->sess), 0, nullptr,
                            nullptr, refreshResponse, reinterpret_cast<void*>(token),
                            "%H%sSession-Expires: %u;refresher=%s\r\nContent-Length: 0\r\n\r\n",
                            sip_contact_print, &contact, allowHeader, c->timer.seconds,
                            c->outbound ? "uac" : "uas");
        if (err)
            dropToken(reinterpret_cast<void*>(token));
    } else {
        // A peer without UPDATE is refreshed by a re-INVITE of the same offer.
        struct mbuf* desc = nullptr;
        err = sdp_encode(&desc, c->sdp, true);
        if (!err)
            err = sipsess_modify(c->sess, desc);
        mem_deref(desc);
    }
    if (err)
        logLine("sip", about(*c) + "cannot refresh the session: " + std::strerror(err));
    startSessionTimer(*c);
}

} // namespace

void startSessionTimer(stackcall& c) {
    tmr_cancel(&c.sessionTmr);
    if (c.timer.seconds == 0 || c.sessionOver)
        return;
    std::uint64_t s = c.timer.seconds;
    // Refreshes go at half the interval; the peer's may come as late as the
    // interval less a third (at most 32 s) before we give up on it.
    if (c.timer.weRefresh)
        tmr_start(&c.sessionTmr, s * 500, refreshDue, &c);
    else
        tmr_start(&c.sessionTmr, (s - std::min<std::uint64_t>(32, s / 3)) * 1000, sessionExpired,
                  &c);
}

bool takeUpdate(stackdevice& d, const struct sip_msg* msg) {
    if (pl_strcmp(&msg->met, "UPDATE") != 0)
        return false;
    stack& s = *d.owner;
    stackcall* c = nullptr;
    for (auto& [h, call] : s.calls)
        if (call->dev == &d && call->sess && !call->sessionOver &&
            sip_dialog_cmp(sipsess_dialog(call->sess), msg))
            c = call.get();
    if (!c) {
        (void)sip_reply(d.sip, msg, 481, "Call/Transaction Does Not Exist");
        return true;
    }
    if (refuseUnsupported(d.sip, msg))
        return true;
    sessiontimer t;
    std::string minSe;
    if (!timerOfOffer(msg, t, minSe)) {
        (void)sip_replyf(d.sip, msg, 422, "Session Interval Too Small",
                         "%sContent-Length: 0\r\n\r\n", minSe.c_str());
        return true;
    }
    struct mbuf* desc = nullptr;
    if (mbuf_get_left(msg->mb)) {
        if (!msg_ctype_cmp(&msg->ctyp, "application", "sdp")) {
            (void)sip_reply(d.sip, msg, 415, "Unsupported Media Type");
            return true;
        }
        int err = sdp_decode(c->sdp, msg->mb, true);
        std::string why = err ? std::string() : s.keyOffer(*c);
        if (!why.empty()) {
            logLine("sip", about(*c) + "UPDATE's offer refused: " + why);
            err = EPROTO;
        }
        if (!err)
            err = sdp_encode(&desc, c->sdp, false);
        if (err) {
            mem_deref(desc);
            (void)sip_reply(d.sip, msg, 488, "Not Acceptable Here");
            return true;
        }
        c->haveRemoteSdp = true;
        if (s.applyRemoteSdp(*c) == 0 && c->established)
            s.startMedia(*c);
    }
    // An UPDATE that asks for an interval sets it anew; one without keeps
    // the call's (RFC 4028 section 9 lets the answer carry it on).
    if (t.seconds != 0) {
        t.peerUpdate = true;
        c->timer = t;
    }
    struct sip_contact contact {};
    sip_contact_set(&contact, d.cfg.user.c_str(), &msg->dst, msg->tp);
    std::string timer = timerAnswerHeaders(c->timer);
    std::size_t len = desc ? mbuf_get_left(desc) : 0;
    (void)sip_replyf(d.sip, msg, 200, "OK", "%H%s%s%sContent-Length: %zu\r\n\r\n%b",
                     sip_contact_print, &contact, allowHeader, timer.c_str(),
                     desc ? "Content-Type: application/sdp\r\n" : "", len,
                     desc ? mbuf_buf(desc) : nullptr, len);
    mem_deref(desc);
    if (c->established)
        startSessionTimer(*c);
    return true;
}

} // namespace platform::sip

// Calls on the stack thread: an incoming INVITE offered to the line, the
// commands of the loop thread (answer, drop, place a call, transfer, keys),
// and the SIP session's events (progress, established, INFO, closed) turned
// into the call states the service expects. The session timers and the
// UPDATEs that refresh a session are sipsessiontimer.cpp's.
//
// The library stops calling a session's handlers once the session is
// released, so their argument (the stackcall) stays valid. A REFER
// subscription may outlive the session: its handlers get a token that is
// looked up, never a pointer.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"
#include "platform/telephony/sip/sipmwi.h"

#include <cstring>

namespace platform::sip {

namespace {

// A transfer that has no final answer in this time has failed.
constexpr unsigned transferGuardMs = 60000;

// The library's text is a pointer and a length without a closing zero, so it is copied by length.
// A null pointer gives an empty string.
std::string text(const struct pl& p) {
    return p.p ? std::string(p.p, p.l) : std::string();
}

// Call tokens: (stack, call) by number. Several stacks may run in one
// process.
struct tokens {
    // Guards both the map and the counter. It is not recursive, and callOfToken holds it while it
    // calls find, so nothing reached from there may use the token functions.
    std::mutex mtx;
    std::map<std::uintptr_t, std::pair<stack*, callhandle>> map;
    // Counting from 1 keeps a token distinct from a null handler argument. Numbers are not handed
    // out again, so a late handler of a finished transfer cannot hit a newer call's entry.
    std::uintptr_t next = 1;
};
tokens& callTokens() {
    static tokens t;
    return t;
}

void dropTokens(stack* s, callhandle h) {
    tokens& t = callTokens();
    std::lock_guard<std::mutex> lock(t.mtx);
    for (auto it = t.map.begin(); it != t.map.end();) {
        if (it->second.first == s && (h == 0 || it->second.second == h))
            it = t.map.erase(it);
        else
            ++it;
    }
}

// Maps a SIP status to the disconnect detail. Code 0 means no response was there, so err decides:
// ETIMEDOUT gives disconnectUnreachable. With a response err is ignored: 404 is unreachable, 480
// no answer, and an unlisted code such as 403 is a reject.
std::uint32_t failureDetail(int code, int err) {
    switch (code) {
    case 0:
        return err == ETIMEDOUT || err == ECONNREFUSED ? disconnectUnreachable : disconnectUnknown;
    case 404:
    case 410:
    case 484:
    case 502:
    case 503:
    case 604:
        return disconnectUnreachable;
    case 408:
    case 480:
    case 487:
        return disconnectNoAnswer;
    case 486:
    case 600:
        return disconnectBusy;
    default:
        return disconnectReject;
    }
}

// ---- session handlers ----

int offerHandler(struct mbuf** descp, const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    bool got = mbuf_get_left(msg->mb) > 0;
    if (got) {
        int err = sdp_decode(c->sdp, msg->mb, true);
        if (err)
            return err;
        std::string why = c->owner->keyOffer(*c);
        if (!why.empty()) {
            logLine("sip", about(*c) + "re-offer refused: " + why);
            return EPROTO;
        }
    }
    int err = sdp_encode(descp, c->sdp, !got);
    if (!err && !c->outbound)
        c->owner->targetRefreshed(*c, msg);
    if (!err && got) {
        c->haveRemoteSdp = true;
        (void)c->owner->applyRemoteSdp(*c);
        c->lastRxMs = monoMs();
    }
    // A re-INVITE is a refresh of the session, whoever was to send it.
    if (!err && c->established)
        startSessionTimer(*c);
    return err;
}

int answerHandler(const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    int err = sdp_decode(c->sdp, msg->mb, false);
    if (!err)
        err = c->owner->keyAnswer(*c);
    if (err)
        return err;
    c->haveRemoteSdp = true;
    // The answer's source is the signalling host of a call we placed.
    c->rtp.latch.signallingFrom(rtpendpoint(&msg->src.u.sa, msg->src.len));
    err = c->owner->applyRemoteSdp(*c);
    if (!err)
        c->owner->startMedia(*c);
    return err;
}

void progressHandler(const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if ((msg->scode == 180 || msg->scode == 183) && c->state != callRingback)
        c->owner->report(*c, callRingback);
    // Early media: what the far end plays before it answers.
    if (mbuf_get_left(msg->mb) && sdp_decode(c->sdp, msg->mb, false) == 0 &&
        c->owner->keyAnswer(*c) == 0) {
        c->haveRemoteSdp = true;
        if (c->owner->applyRemoteSdp(*c) == 0)
            c->owner->startMedia(*c);
    }
}

void establishedHandler(const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    stack& s = *c->owner;
    c->established = true;
    // Ours: the 2xx settles the session timer; theirs: our answer did.
    if (c->outbound && msg)
        timerOfAnswer(msg, c->timer);
    startSessionTimer(*c);
    // The answer to our INVITE says where the rest of the dialog goes.
    if (c->outbound && c->scope)
        scopeFromDialog(*c->scope, msg, true);
    tmr_cancel(&c->noAnswerTimer);
    s.dialogAcked(*c);
    if (c->haveRemoteSdp && s.applyRemoteSdp(*c) == 0)
        s.startMedia(*c);
    c->lastRxMs = monoMs();
    c->establishedMs = c->lastRxMs;
    s.publishCounters(*c);
    std::uint32_t req = c->answerRequest;
    c->answerRequest = 0;
    s.complete(req, telOk);
    s.report(*c, callConnected);
}

void infoHandler(struct sip* sip, const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
    char key = 0;
    if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf-relay"))
        key = infoDigit("dtmf-relay", body);
    else if (msg_ctype_cmp(&msg->ctyp, "application", "dtmf"))
        key = infoDigit("dtmf", body);
    else {
        (void)sip_reply(sip, msg, 415, "Unsupported Media Type");
        return;
    }
    (void)sip_reply(sip, msg, 200, "OK");
    // The 200 has gone out even if the body held no key; only a recognised key goes on to the
    // line. "Signal=5" in a dtmf-relay body, for instance, ends as digit '5'.
    if (key)
        c->owner->digit(*c, key);
}

void closeHandler(int err, const struct sip_msg* msg, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    c->owner->sessionClosed(*c, err, msg);
}

// Counts rings while the call is offered and unanswered. onIncoming reports ring 1 itself, so with
// ringSeconds at 6 this reports ring 2 after 6 s and ring 3 after 12 s. Once the call is answered,
// over or in another state it returns without rearming, which ends the series.
void ringTimeout(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->answered || c->sessionOver || c->state != callOffering)
        return;
    ++c->rings;
    if (c->owner->sink && !c->owner->quitting)
        c->owner->sink->ringing(c->dev->index, c->rings);
    // The timer fires once per start, so each ring must start the next. The ull suffix makes the
    // multiplication 64 bits wide.
    tmr_start(&c->ringTimer, c->dev->cfg.ringSeconds * 1000ull, ringTimeout, c);
}

void noAnswerTimeout(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->established || c->sessionOver)
        return;
    logLine("sip", about(*c) + "the call we placed was not answered in " +
                       std::to_string(c->dev->cfg.noAnswerSeconds) + " s; given up");
    // Ending the session first marks it over, so a close event that still comes is ignored by
    // sessionClosed and the disconnect is reported once.
    c->owner->endSession(*c);
    c->owner->report(*c, callDisconnected, disconnectNoAnswer);
}

// After a transfer succeeded: our leg is no longer needed.
void transferHangup(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->sessionOver)
        return;
    c->owner->endSession(*c);
    // Reported as callIdle, as for a drop by the user, because our side chose to leave the call.
    c->owner->report(*c, callIdle);
}

void transferTimeout(void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    // Zero means the transfer has already been settled. Clearing it below makes a later NOTIFY
    // harmless: referNotify still answers it but finds nothing to complete. The call itself stays
    // up.
    std::uint32_t req = c->transferRequest;
    if (!req)
        return;
    c->transferRequest = 0;
    logLine("sip", about(*c) + "transfer: no final answer; failed");
    c->owner->complete(req, errOperationFailed);
}

// Follows the REFER by the status line in each NOTIFY. A 100 is acknowledged and waited on, a 200
// completes the request and hangs up our leg, and a 603 fails the request while the call stays
// connected.
void referNotify(struct sip* sip, const struct sip_msg* msg, void* arg) {
    std::string body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), mbuf_get_left(msg->mb));
    int code = sipfragStatus(body);
    if (code < 0) {
        (void)sip_reply(sip, msg, 400, "Bad sipfrag");
        return;
    }
    (void)sip_reply(sip, msg, 200, "OK");
    // Looked up only after the reply, since a NOTIFY deserves an answer even when the call is
    // gone.
    stackcall* c = callOfToken(arg);
    if (!c || !c->transferRequest || code < 200)
        return;
    std::uint32_t req = c->transferRequest;
    c->transferRequest = 0;
    // Stops the 60-second guard. On success the same timer is then started again with
    // transferHangup, so the two uses must not overlap.
    tmr_cancel(&c->transferTimer);
    if (code >= 300) {
        logLine("sip", about(*c) + "transfer refused by the target: " + std::to_string(code));
        c->owner->complete(req, errOperationFailed);
        return;
    }
    logLine("sip", about(*c) + "transfer accepted");
    c->transferDone = true;
    c->owner->complete(req, telOk);
    // Not from inside the subscription's handler: the session shares its dialog.
    tmr_start(&c->transferTimer, 0, transferHangup, c);
}

// Ends a transfer whose subscription closed before a final status. After a NOTIFY settled it,
// transferRequest is 0 and the close changes nothing.
void referClose(int err, const struct sip_msg* msg, const struct sipevent_substate* substate,
                void* arg) {
    (void)substate;
    stackcall* c = callOfToken(arg);
    if (!c || !c->transferRequest)
        return;
    std::uint32_t req = c->transferRequest;
    c->transferRequest = 0;
    tmr_cancel(&c->transferTimer);
    logLine("sip", about(*c) + "transfer failed: " + reasonOf(err, msg));
    c->owner->complete(req, errOperationFailed);
}

void watchGone(void* arg) {
    auto* w = static_cast<sessionwatch*>(arg);
    w->owner->watches.erase(w);
    w->scope = static_cast<authscope*>(mem_deref(w->scope));
}

int watchAuth(char** user, char** pass, const char* realm, void* arg) {
    return scopeAuth(user, pass, realm, static_cast<sessionwatch*>(arg)->scope);
}

void inbandHandler(char key, void* arg) {
    auto* c = static_cast<stackcall*>(arg);
    if (c->keys.take(key, keymerger::path::tone, monoMs()))
        c->owner->digit(*c, key);
}

} // namespace

// How a call's log lines begin: its device.
std::string about(const stackcall& c) {
    return "device " + std::to_string(c.dev->index) + ": ";
}

// A SIP message wins over the error number: a 486 reads as its code and reason phrase, and only
// without a message is err looked up. With neither, the session simply "ended".
std::string reasonOf(int err, const struct sip_msg* msg) {
    if (msg)
        return std::to_string(msg->scode) + " " + text(msg->reason);
    return err ? std::string(std::strerror(err)) : std::string("ended");
}

std::uintptr_t newToken(stack* s, callhandle h) {
    tokens& t = callTokens();
    std::lock_guard<std::mutex> lock(t.mtx);
    std::uintptr_t id = t.next++;
    t.map[id] = {s, h};
    return id;
}

stackcall* callOfToken(void* arg) {
    tokens& t = callTokens();
    std::lock_guard<std::mutex> lock(t.mtx);
    auto it = t.map.find(reinterpret_cast<std::uintptr_t>(arg));
    if (it == t.map.end())
        return nullptr;
    return it->second.first->find(it->second.second);
}

void dropToken(void* arg) {
    tokens& t = callTokens();
    std::lock_guard<std::mutex> lock(t.mtx);
    t.map.erase(reinterpret_cast<std::uintptr_t>(arg));
}

void stack::releaseLingering(const stackdevice* only) {
    // After the stack's transactions were ended, only a wait for an ACK can
    // still hold a session: it is let go of now (each wait holds it once).
    std::vector<sessionwatch*> left(watches.begin(), watches.end());
    for (sessionwatch* w : left) {
        if (!watches.count(w) || !w->released || (only && w->dev != only))
            continue;
        struct sipsess* sess = w->released;
        // Letting go of a connected session that waited (for the ACK of our
        // answer to a re-INVITE) makes it take hold of itself again for its
        // BYE, which can no longer go anywhere: a few rounds free it.
        for (int round = 0; round < 4 && watches.count(w); ++round)
            for (std::uint32_t n = mem_nrefs(sess); n > 0 && watches.count(w); --n)
                mem_deref(sess);
    }
}

void stack::digit(stackcall& c, char key) {
    // Keys of joined calls are the parties' own business.
    if (c.consult || c.relaying)
        return;
    if (sink && !quitting)
        sink->digitDetected(c.handle, key, digitDtmf);
}

// Decodes one channel at 8000 samples per second. The decoder keeps the address of c, so the
// stackcall must stay where it is until destroy releases the decoder.
int allocInband(stackcall& c) {
    return dtmf_dec_alloc(&c.inband, 8000, 1, inbandHandler, &c);
}

// Refusals go without a transaction (RFC 3261 8.2.7): one answer per
// request, never repeated toward an address the request may have forged.
void stack::refuseCall(stackdevice& d, const struct sip_msg* msg, std::uint16_t code,
                       const char* reason, const std::string& why) {
    (void)sip_reply(d.sip, msg, code, reason);
    logLine("sip", "device " + std::to_string(d.index) + ": call from \"" +
                       text(msg->from.uri.user).substr(0, 40) + "\" (" + sourceOf(msg).text() +
                       ") refused, " + why + " (" + std::to_string(code) + ")");
}

void stack::onIncoming(stackdevice& d, const struct sip_msg* msg) {
    if (quitting) {
        refuseCall(d, msg, 503, "Service Unavailable", "shutting down");
        return;
    }
    ipaddr source = sourceOf(msg);
    // Anyone can send a UDP datagram from the registrar's address: where the
    // servers are reached over TCP or TLS, only those connections speak
    // for them.
    bool asServer = d.cfg.transport == siptransport::udp || msg->tp != SIP_TRANSP_UDP;
    if (!d.policy.takesCallsFrom(source, asServer)) {
        refuseCall(d, msg, 403, "Forbidden", "not from the registrar, proxy or acceptfrom");
        return;
    }
    if (!sh.open[d.index].load()) {
        refuseCall(d, msg, 480, "Temporarily Unavailable", "no line watches the device");
        return;
    }
    // With a registrar, calls come for our user; without one, any user at our
    // address reaches the line.
    if (!d.cfg.registrar.empty() && pl_strcmp(&msg->uri.user, d.cfg.user.c_str()) != 0) {
        refuseCall(d, msg, 404, "Not Found", "not for our user");
        return;
    }
    if (d.current) {
        refuseCall(d, msg, 486, "Busy Here", "busy");
        return;
    }
    std::string unsupported = unsupportedOptions(msg);
    if (!unsupported.empty()) {
        (void)refuseUnsupported(d.sip, msg);
        logLine("sip", "device " + std::to_string(d.index) + ": call from " + source.text() +
                           " refused, it requires " + unsupported + " (420)");
        return;
    }
    sessiontimer timer;
    std::string minSe;
    if (!timerOfOffer(msg, timer, minSe)) {
        (void)sip_replyf(d.sip, msg, 422, "Session Interval Too Small",
                         "%sContent-Length: 0\r\n\r\n", minSe.c_str());
        logLine("sip", "device " + std::to_string(d.index) + ": call from " + source.text() +
                           " refused, its session interval is below " +
                           std::to_string(minSessionSeconds) + " s (422)");
        return;
    }
    auto c = std::make_unique<stackcall>(opts.playoutDelayMs * 8);
    c->owner = this;
    c->dev = &d;
    c->timer = timer;
    tmr_init(&c->ringTimer);
    tmr_init(&c->noAnswerTimer);
    tmr_init(&c->transferTimer);
    tmr_init(&c->targetTimer);
    tmr_init(&c->sessionTmr);
    c->signalPeer = source;
    c->hasSignalPeer = true;
    c->rtp.latch.signallingFrom(rtpendpoint(&msg->src.u.sa, msg->src.len));
    int err = setupSdp(*c);
    if (err) {
        refuseCall(d, msg, 500, "Server Internal Error", std::strerror(err));
        destroy(*c);
        return;
    }
    if (mbuf_get_left(msg->mb)) {
        err = sdp_decode(c->sdp, msg->mb, true);
        std::string why = err ? "the offer cannot be read: " + std::string(std::strerror(err))
                              : offerRefusal(*c, msg);
        if (!why.empty()) {
            refuseCall(d, msg, 488, "Not Acceptable Here", why);
            destroy(*c);
            return;
        }
        c->haveRemoteSdp = true;
    }
    // The session holds the watch until it is freed (see releaseLingering).
    auto* watch = static_cast<sessionwatch*>(mem_zalloc(sizeof(sessionwatch), watchGone));
    if (!watch) {
        refuseCall(d, msg, 500, "Server Internal Error", std::strerror(ENOMEM));
        destroy(*c);
        return;
    }
    watch->owner = this;
    watch->dev = &d;
    watches.insert(watch);
    c->scope = newAuthScope(d, "");
    if (c->scope) {
        scopeFromDialog(*c->scope, msg, false);
        watch->scope = static_cast<authscope*>(mem_ref(c->scope));
    }
    err = sipsess_accept(&c->sess, d.sock, msg, 180, "Ringing", d.cfg.user.c_str(),
                         "application/sdp", nullptr, watchAuth, watch, true, offerHandler,
                         answerHandler, establishedHandler, infoHandler, nullptr, closeHandler,
                         c.get(), "%s", allowHeader);
    c->watch = err ? nullptr : watch;
    mem_deref(watch); // the session's hold is the one that counts
    if (err) {
        refuseCall(d, msg, 500, "Server Internal Error", std::strerror(err));
        destroy(*c);
        return;
    }
    if (directDialog(d, msg)) {
        // Until our answer is ACKed, requests go back only where this one
        // came from (sipdialog.cpp).
        c->invite = static_cast<const struct sip_msg*>(mem_ref(const_cast<struct sip_msg*>(msg)));
        aimAtSource(*c, false);
    }

    // An asserted identity is believed only from the servers we trust
    // (RFC 3325); from anyone else it is ignored.
    std::vector<std::string> asserted;
    bool trusted = d.policy.trusts(source, asServer);
    for (struct le* le = list_head(&msg->hdrl); trusted && le; le = le->next) {
        auto* h = static_cast<const struct sip_hdr*>(le->data);
        if (h->id == SIP_HDR_P_ASSERTED_IDENTITY && asserted.size() < 4)
            asserted.push_back(text(h->val));
    }
    const struct sip_hdr* privacy = sip_msg_hdr(msg, SIP_HDR_PRIVACY);
    calleridentity caller =
        callerIdentity(text(msg->from.val), asserted, privacy ? text(privacy->val) : std::string());

    c->handle = sink->newCallHandle();
    c->audio = std::make_shared<callaudio>();
    {
        std::lock_guard<std::mutex> lock(sh.mtx);
        sharedcall& rec = sh.calls[c->handle];
        rec.device = d.index;
        rec.caller = caller;
        rec.audio = c->audio;
    }
    std::string who = caller.flags & callerIdBlocked     ? std::string("blocked")
                      : caller.flags & callerIdOutOfArea ? std::string("out of area")
                                                         : caller.number;
    logLine("sip", "device " + std::to_string(d.index) + ": call from " + who);
    stackcall& call = *c;
    d.current = c->handle;
    calls[c->handle] = std::move(c);
    report(call, callOffering);
    call.rings = 1;
    sink->ringing(d.index, 1);
    tmr_start(&call.ringTimer, d.cfg.ringSeconds * 1000ull, ringTimeout, &call);
}

void stack::sessionClosed(stackcall& c, int err, const struct sip_msg* msg) {
    if (c.sessionOver)
        return;
    c.sessionOver = true;
    tmr_cancel(&c.sessionTmr);
    tmr_cancel(&c.ringTimer);
    tmr_cancel(&c.noAnswerTimer);
    stopMedia(c);
    int code = msg ? msg->scode : 0;
    if (c.outbound && !c.established) {
        logLine("sip", about(c) + "the call we placed failed: " + reasonOf(err, msg));
        if (code == 486 || code == 600) {
            report(c, callBusy);
            report(c, callDisconnected, disconnectBusy);
        } else {
            report(c, callDisconnected, failureDetail(code, err));
        }
        return;
    }
    if (!c.outbound && !c.answered) {
        logLine("sip", about(c) + "the caller hung up before the answer");
        report(c, callDisconnected, disconnectNormal); // the caller gave up
        return;
    }
    if (!c.established) {
        std::uint32_t req = c.answerRequest;
        c.answerRequest = 0;
        complete(req, errOperationFailed);
        report(c, callDisconnected, disconnectUnknown);
        return;
    }
    report(c, callDisconnected, err == ECONNRESET ? disconnectNormal : disconnectUnknown);
}

void stack::endSession(stackcall& c) {
    tmr_cancel(&c.ringTimer);
    tmr_cancel(&c.noAnswerTimer);
    tmr_cancel(&c.sessionTmr);
    stopMedia(c);
    c.sender.stop();
    c.sendingDigits = false;
    tmr_cancel(&c.targetTimer);
    // Releasing the session sends what its state needs: 486 to an offered
    // call, CANCEL to one we are placing, BYE to a connected one (after the
    // ACK of our answer, which the library waits for).
    if (c.sess && c.watch)
        c.watch->released = c.sess;
    c.watch = nullptr;
    c.sess = static_cast<struct sipsess*>(mem_deref(c.sess));
    c.sessionOver = true;
}

void stack::destroy(stackcall& c) {
    dropTokens(this, c.handle);
    if (c.dev && c.dev->current == c.handle && c.handle != 0)
        c.dev->current = 0;
    tmr_cancel(&c.transferTimer);
    endSession(c);
    c.refer = static_cast<struct sipsub*>(mem_deref(c.refer));
    c.scope = static_cast<authscope*>(mem_deref(c.scope));
    c.inband = static_cast<struct dtmf_dec*>(mem_deref(c.inband));
    c.sdp = static_cast<struct sdp_session*>(mem_deref(c.sdp));
    c.sdpm = nullptr;
    c.invite = static_cast<const struct sip_msg*>(mem_deref(const_cast<struct sip_msg*>(c.invite)));
    if (c.rtpFd >= 0) {
        ::close(c.rtpFd);
        c.rtpFd = -1;
    }
}

int stack::placeCall(stackcall& c, const std::string& uri) {
    stackdevice& d = *c.dev;
    struct mbuf* desc = nullptr;
    int err = setupSdp(c);
    if (!err)
        err = sdp_encode(&desc, c.sdp, true);
    const char* routes[1] = {d.routeUri.c_str()};
    c.scope = err ? nullptr : newAuthScope(d, uri);
    if (!err && !c.scope)
        err = ENOMEM;
    if (!err)
        err = sipsess_connect(
            &c.sess, d.sock, uri.c_str(),
            d.cfg.displayName.empty() ? nullptr : d.cfg.displayName.c_str(), d.aor.c_str(),
            d.cfg.user.c_str(), d.routeUri.empty() ? nullptr : routes, d.routeUri.empty() ? 0 : 1,
            "application/sdp", desc, scopeAuth, c.scope, true, offerHandler, answerHandler,
            progressHandler, establishedHandler, infoHandler, nullptr, closeHandler, &c,
            "%sSession-Expires: %u\r\n", allowHeader, ourSessionSeconds);
    mem_deref(desc);
    if (!err)
        tmr_start(&c.noAnswerTimer, d.cfg.noAnswerSeconds * 1000ull, noAnswerTimeout, &c);
    return err;
}

void stack::onCommand(command* cmd) {
    if (cmd->what == command::kind::quit) {
        beginQuit();
        return;
    }
    if (quitting)
        return;
    stackcall* c = cmd->call ? find(cmd->call) : nullptr;
    switch (cmd->what) {
    case command::kind::quit:
        return;

    case command::kind::answer: {
        if (!c || c->outbound || c->answered || c->sessionOver) {
            complete(cmd->request, errInvalCallState);
            return;
        }
        struct mbuf* desc = nullptr;
        int err = sdp_encode(&desc, c->sdp, !c->haveRemoteSdp);
        if (!err)
            err = sipsess_answer(c->sess, 200, "OK", desc, "%s%s", allowHeader,
                                 timerAnswerHeaders(c->timer).c_str());
        mem_deref(desc);
        if (err) {
            logLine("sip", about(*c) + "cannot answer: " + std::strerror(err));
            complete(cmd->request, errOperationFailed);
            return;
        }
        c->answered = true;
        c->answerRequest = cmd->request; // completes when the ACK arrives
        capUnackedBye(*c, true);
        tmr_cancel(&c->ringTimer);
        if (c->haveRemoteSdp && applyRemoteSdp(*c) == 0)
            startMedia(*c);
        return;
    }

    case command::kind::drop: {
        if (!c || c->state == callIdle) {
            complete(cmd->request, errInvalCallState);
            return;
        }
        if (c->transferRequest) {
            complete(c->transferRequest, errOperationFailed);
            c->transferRequest = 0;
        }
        if (c->answerRequest) {
            complete(c->answerRequest, errOperationFailed);
            c->answerRequest = 0;
        }
        endSession(*c);
        complete(cmd->request, telOk);
        report(*c, callIdle);
        return;
    }

    case command::kind::makeCall: {
        // A failed placement leaves no call behind.
        auto refuse = [&](telresult why) {
            {
                std::lock_guard<std::mutex> lock(sh.mtx);
                sh.calls.erase(cmd->call);
            }
            complete(cmd->request, why);
        };
        if (cmd->device >= devs.size() || !devs[cmd->device].sip || devs[cmd->device].current) {
            refuse(errResourceUnavail);
            return;
        }
        stackdevice& d = devs[cmd->device];
        auto nc = std::make_unique<stackcall>(opts.playoutDelayMs * 8);
        nc->owner = this;
        nc->dev = &d;
        nc->handle = cmd->call;
        nc->outbound = true;
        nc->audio = cmd->audio;
        tmr_init(&nc->ringTimer);
        tmr_init(&nc->noAnswerTimer);
        tmr_init(&nc->transferTimer);
        tmr_init(&nc->targetTimer);
        tmr_init(&nc->sessionTmr);
        int err = placeCall(*nc, cmd->text);
        if (err) {
            logLine("sip", "device " + std::to_string(d.index) +
                               ": cannot place a call: " + std::strerror(err));
            nc->handle = 0;
            destroy(*nc);
            refuse(errOperationFailed);
            return;
        }
        stackcall& call = *nc;
        d.current = call.handle;
        calls[call.handle] = std::move(nc);
        complete(cmd->request, telOk);
        report(call, callProceeding);
        return;
    }

    case command::kind::transfer: {
        if (!c || !c->established || c->sessionOver) {
            complete(cmd->request, errInvalCallState);
            return;
        }
        if (c->transferRequest) {
            complete(cmd->request, errResourceUnavail);
            return;
        }
        stackdevice& d = *c->dev;
        c->refer = static_cast<struct sipsub*>(mem_deref(c->refer));
        std::uintptr_t token = newToken(this, c->handle);
        int err = sipevent_drefer(
            &c->refer, d.evsock, sipsess_dialog(c->sess), d.cfg.user.c_str(), scopeAuth, c->scope,
            true, referNotify, referClose, reinterpret_cast<void*>(token),
            "Refer-To: <%s>\r\nReferred-By: <%s>\r\n", cmd->text.c_str(), d.aor.c_str());
        if (err) {
            logLine("sip", about(*c) + "cannot transfer: " + std::strerror(err));
            complete(cmd->request, errOperationFailed);
            return;
        }
        c->transferRequest = cmd->request;
        tmr_start(&c->transferTimer, transferGuardMs, transferTimeout, c);
        return;
    }

    case command::kind::consult:
        startConsult(c, *cmd);
        return;

    case command::kind::digits:
        if (!c)
            return;
        if (!c->mediaOn || c->sessionOver) {
            // Nothing can be sent: it ends at once, as a refused dial does.
            if (sink)
                sink->digitsGenerated(c->handle, generateDone);
            return;
        }
        c->sender.start(cmd->text, cmd->value, c->txEventPt >= 0);
        c->sendingDigits = true;
        return;

    case command::kind::stopDigits:
        if (c) {
            c->sender.stop();
            c->sendingDigits = false;
        }
        return;

    case command::kind::monitorMedia:
        if (c)
            c->watchFax = (cmd->value & mediaG3Fax) != 0;
        return;

    case command::kind::forget:
        if (c) {
            stackdevice* d = c->dev;
            destroy(*c);
            calls.erase(cmd->call);
            if (d)
                callGone(*d);
        }
        return;

    case command::kind::messageSummary:
        if (mwi)
            mwi->update(std::move(cmd->summary));
        return;
    case command::kind::reconfigure:
        applyChanges(cmd->changes);
        if (cmd->done)
            cmd->done->set_value();
        return;
    }
}

} // namespace platform::sip

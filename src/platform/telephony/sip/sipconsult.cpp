// Transfers by a call of our own, on the stack thread.
//
// The caller's call stays the device's one call (its line still owns it, and
// the device stays busy with it). From the same device we place a second
// call to the destination, known only here: its states never reach the
// service, its keys are never reported. While it rings the caller hears a
// ringing tone. When it answers, the transfer request succeeds and from then on
// the media tick sends each call what the other last received (sipmedia.cpp),
// without the loop thread, until either side hangs up: then both end, and
// the caller's call reports its disconnection as any call does. When the
// destination is busy, does not answer or fails, the request fails and the
// caller's call goes on as it was.
//
// The two calls find each other by handle, never by pointer: either may be
// freed first. The placed call is freed from a 0 ms timer, never inside
// one of its own session's handlers.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"

#include <cstring>

namespace platform::sip {

namespace {

void reapConsult(void* arg) {
    auto* k = static_cast<stackcall*>(arg);
    stack& s = *k->owner;
    stackdevice* d = k->dev;
    callhandle h = k->handle;
    s.destroy(*k);
    s.calls.erase(h);
    if (d)
        s.callGone(*d);
}

} // namespace

void stack::startConsult(stackcall* c, const command& cmd) {
    if (!c || !c->established || c->sessionOver || c->consult) {
        complete(cmd.request, errInvalCallState);
        return;
    }
    if (c->transferRequest || c->partner) {
        complete(cmd.request, errResourceUnavail);
        return;
    }
    auto k = std::make_unique<stackcall>(opts.playoutDelayMs * 8);
    k->owner = this;
    k->dev = c->dev;
    k->handle = sink->newCallHandle();
    k->outbound = true;
    k->consult = true;
    k->partner = c->handle;
    tmr_init(&k->ringTimer);
    tmr_init(&k->noAnswerTimer);
    tmr_init(&k->transferTimer);
    tmr_init(&k->targetTimer);
    tmr_init(&k->sessionTmr);
    int err = placeCall(*k, cmd.text);
    if (err) {
        logLine("sip", about(*c) + "cannot place the transfer's call: " + std::strerror(err));
        destroy(*k);
        complete(cmd.request, errOperationFailed);
        return;
    }
    c->partner = k->handle;
    c->transferRequest = cmd.request;
    calls[k->handle] = std::move(k);
}

void stack::consultState(stackcall& k, std::uint32_t state, std::uint32_t detail) {
    stackcall* c = find(k.partner);
    if (state == callConnected) {
        if (!c || c->sessionOver) {
            endConsult(k);
            return;
        }
        c->relaying = true;
        k.relaying = true;
        std::uint32_t req = c->transferRequest;
        c->transferRequest = 0;
        logLine("sip", about(k) + "the transfer's call was answered; the two calls are joined");
        complete(req, telOk);
        return;
    }
    if (state != callDisconnected && state != callIdle)
        return;
    bool wasJoined = k.relaying;
    endConsult(k);
    if (!c)
        return;
    c->partner = 0;
    c->relaying = false;
    if (wasJoined) {
        logLine("sip", about(k) + "the transferred call ended: the called party hung up");
        endSession(*c);
        report(*c, callDisconnected, disconnectNormal);
        return;
    }
    std::uint32_t req = c->transferRequest;
    c->transferRequest = 0;
    logLine("sip", about(k) + "transfer failed: the called party " +
                       (detail == disconnectBusy       ? "is busy"
                        : detail == disconnectNoAnswer ? "did not answer"
                                                       : "cannot be reached"));
    complete(req, errOperationFailed);
}

void stack::partnerGone(stackcall& c) {
    stackcall* k = find(c.partner);
    bool wasJoined = c.relaying;
    c.partner = 0;
    c.relaying = false;
    if (c.transferRequest) {
        // The caller left while the transfer's call was being placed.
        complete(c.transferRequest, errOperationFailed);
        c.transferRequest = 0;
    }
    if (!k)
        return;
    if (wasJoined)
        logLine("sip", about(c) + "the transferred call ended: the caller hung up");
    k->partner = 0;
    endConsult(*k);
}

void stack::endConsult(stackcall& k) {
    k.relaying = false;
    if (!k.sessionOver)
        endSession(k);
    tmr_start(&k.transferTimer, 0, reapConsult, &k);
}

} // namespace platform::sip

// What a telephony provider ("driver") implements, and how it reports back.
//
// A provider serves a fixed set of line devices, numbered 0 .. deviceCount()-1
// inside it (the service maps them into its one device id space). The
// service does the bookkeeping every provider would need: applications,
// line handles, request ids, privileges, which events an application asked
// for (ringing status, digit and media monitoring), cancelling a digit
// generation, forgetting calls of closed lines. A provider only moves calls.
//
// Threads: every method of `provider` is called on the loop thread and must
// return quickly (queue the work to a thread of its own if it is slow). The
// `providersink` may be called from ANY thread, also from inside a provider
// method; the service moves each report to the loop thread (in the order of
// the reports) before acting on it. A provider must not call its sink after
// stop() has returned.
//
// Calls: the provider takes a handle for every call it creates (an incoming
// call) from sink.newCallHandle(); calls placed by the application come with
// their handle in makeCall(). A call lives until deallocateCall(); after its
// idle state it gets no request other than deallocateCall().
//
// A makeCall whose completion fails means the call never existed: report no
// call state for it (if some were reported, the service drops the call).
//
// Requests: answer, drop, makeCall and blindTransfer carry a request id. The
// provider returns 0 when it takes the request (and later reports
// requestCompleted with that id, exactly once) or a negative err* value to
// refuse it at once (then it reports nothing for it). A request id of 0
// means nobody waits for the outcome (the service dropping calls of a closed
// line): act, but report no completion. A drop of a call still being placed
// ends it: report its callIdle (and no failed makeCall completion is needed).
#pragma once

#include "platform/telephony/telephony.h"

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Reports from a provider to the service. Thread-safe; see above.
class providersink {
public:
    virtual ~providersink() = default;

    // A new, unused call handle (never 0).
    virtual callhandle newCallHandle() = 0;

    // A call on `localDevice` reached `state` (call*), with `detail`
    // (disconnect* for callDisconnected, else 0). An incoming call begins with
    // callOffering; every call ends with callIdle.
    virtual void callState(std::uint32_t localDevice, callhandle call, std::uint32_t state,
                           std::uint32_t detail = 0) = 0;
    // The line rings for the offered call; `ringCount` counts the rings of
    // this call (1, 2, ...).
    virtual void ringing(std::uint32_t localDevice, std::uint32_t ringCount) = 0;
    // A key was detected on a call (`digitMode` digitDtmf). Report every key;
    // the service passes on only what the application monitors.
    virtual void digitDetected(callhandle call, char digit, std::uint32_t digitMode) = 0;
    // The digits of the last generateDigits() have all been sent
    // (`termination` generateDone). A generation stopped by stopDigits() or by
    // the call ending needs no report: the service tells the application.
    virtual void digitsGenerated(callhandle call, std::uint32_t termination = generateDone) = 0;
    // The call's media mode was detected as `mediaMode` (one media* bit).
    virtual void mediaDetected(callhandle call, std::uint32_t mediaMode) = 0;
    // A request taken with 0 has its outcome: 0 success or an err* value.
    virtual void requestCompleted(std::uint32_t requestId, telresult result) = 0;
    // Asks for `done` to run on the loop thread once the reports given so far
    // and what the loop did in answer to them (the messages they posted) have
    // been handled: a provider about to send audio may wait a moment for an
    // application's answer to a key. False when this sink cannot tell (done
    // never runs).
    virtual bool settle(std::function<void()> done) {
        (void)done;
        return false;
    }
};

class provider {
public:
    virtual ~provider() = default;

    // The name in the provider list, e.g. "sip".
    virtual std::string name() const = 0;

    // Starts the provider (threads, sockets). Called once, before any other
    // method but name(). False: it serves no devices (the service goes on
    // without it).
    virtual bool start(providersink& sink) = 0;
    // Stops it: every call ends silently, threads are joined; nothing is
    // reported to the sink afterwards.
    virtual void stop() = 0;

    // The devices now. Read at each registration of an application.
    virtual std::uint32_t deviceCount() const = 0;
    // Fills name, providerInfo, mediaModes, bearerModes, digit modes and
    // maxActiveCalls (the service fills the permanent ids). errBadDeviceId
    // for an unknown device.
    virtual telresult deviceCaps(std::uint32_t localDevice, linedevcaps& caps) const = 0;

    // The first line on the device was opened / the last one closed. A
    // provider may refuse the open (errResourceUnavail, errAllocated).
    // Incoming calls are reported only while the device is open. Before
    // closeDevice the service has dropped (request id 0) every call of the
    // device that was not idle; those calls go on to their idle state as
    // usual and the service deallocates them.
    virtual telresult openDevice(std::uint32_t localDevice) = 0;
    virtual void closeDevice(std::uint32_t localDevice) = 0;

    // Asynchronous requests (see above).
    virtual telresult answer(callhandle call, std::uint32_t requestId) = 0;
    virtual telresult drop(callhandle call, std::uint32_t requestId) = 0;
    virtual telresult makeCall(std::uint32_t localDevice, callhandle call, std::uint32_t requestId,
                               const std::string& destination, const callparams& params) = 0;
    virtual telresult blindTransfer(callhandle call, std::uint32_t requestId,
                                    const std::string& destination) = 0;
    // Places a call of the provider's own to `destination` while `call`
    // waits, and joins the two once it answers; the joined call goes on as
    // `call` until either side hangs up. Completes with success when the
    // destination answered, with an error when it did not (busy, no answer,
    // failed: `call` stays as it was). Providers that cannot keep a second
    // call answer errOperationUnavail at once.
    virtual telresult transferByCall(callhandle call, std::uint32_t requestId,
                                     const std::string& destination) {
        (void)call;
        (void)requestId;
        (void)destination;
        return errOperationUnavail;
    }

    // Forgets an idle call (its call wave devices are unregistered).
    virtual void deallocateCall(callhandle call) = 0;

    // Starts sending `digits` (already checked) on a connected call (or a
    // connected call that went busy, if the provider reports that); report
    // digitsGenerated when done. A generation already in progress has been
    // stopped by the service first (stopDigits). `durationMs` 0: default.
    virtual telresult generateDigits(callhandle call, const std::string& digits,
                                     std::uint32_t durationMs) = 0;
    // Stops a generation in progress without reporting it.
    virtual void stopDigits(callhandle call) = 0;
    // What the application monitors now (a provider may detect only then,
    // or always: the service filters).
    virtual void monitorDigits(callhandle call, std::uint32_t digitModes) = 0;
    virtual void monitorMedia(callhandle call, std::uint32_t mediaModes) = 0;
    // Hands the call off for `mediaMode` to a program outside this process
    // (the service has found no taker among its own applications): 0 (taken;
    // the provider goes on reporting the call until it ends), errTargetSelf,
    // or errTargetNotFound (the service then drops the call).
    virtual telresult handoff(callhandle call, const std::string& fileName,
                              std::uint32_t mediaMode) = 0;

    // The mailboxes' message counts (telephonyservice::setMessageSummary);
    // a provider without message-waiting indication ignores them.
    virtual void messageSummary(const std::vector<mailboxsummary>& boxes) { (void)boxes; }

    // Caller identification and the like.
    virtual telresult callInfo(callhandle call, callinfo& info) const = 0;
    // The wave device ids of a call (registered with the wave layer) for
    // deviceClassWaveIn / deviceClassWaveOut; errInvalDeviceClass for another
    // class; errResourceUnavail when the call has no audio (yet).
    virtual telresult waveId(callhandle call, const std::string& deviceClass,
                             std::uint32_t& id) const = 0;
};

} // namespace platform

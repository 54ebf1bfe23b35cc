// The sim provider. The "network" is the test: each control reports what a
// telephone exchange would report, through the service's sink, and each
// request of the application is answered as the test decided beforehand.
//
// Timed things (digits being sent, an outgoing call ringing out) use one
// loop target with one-shot timers, so they run in the loop's time.
//
// Call audio: each call has an audiohub shared with its two wave devices
// (simaudio.h).
#include "platform/telephony/sim/simprovider.h"

#include "platform/telephony/sim/simaudio.h"

#include <functional>
#include <map>
#include <optional>

namespace platform {

namespace {

// What a line offers before refuseMediaModes() takes modes away; deviceCaps() does the masking.
constexpr std::uint32_t simMediaModes = mediaUnknown | mediaInteractiveVoice | mediaAutomatedVoice |
                                        mediaDataModem | mediaG3Fax | mediaTdd | mediaG4Fax |
                                        mediaDigitalData;

} // namespace

// Holds the configuration of the lines, the record of every call and the entries of the live ones.
// `calls` only grows and is a deque, so pointers to its records stay valid as calls are added;
// tests can read a record after its call is gone. `live` is a map, so a livecall reference holds
// until that entry is erased.
struct simprovider::state {
    state(eventloop& l, wavesystem& w) : loop(l), wave(w) {
        timerTarget = loop.createTarget([this](unsigned msg, std::uintptr_t id, std::intptr_t) {
            if (msg == msgTimer)
                fire(static_cast<unsigned>(id));
            return std::intptr_t{0};
        });
        devs.resize(1);
    }
    ~state() { loop.destroyTarget(timerTarget); }

    // The answers the test has chosen for one line. They are read when the request arrives, so a
    // change affects later requests only. `outcomeError` matters for `refused` and `failsLater`,
    // `transferError` likewise for transfers.
    struct devcfg {
        std::string name; // empty: "Sim line N"
        std::uint32_t refused = 0;
        bool open = false;
        simoutcome outcome = simoutcome::answered;
        telresult outcomeError = errOperationFailed;
        simtransfer transfer = simtransfer::succeeds;
        telresult transferError = errOperationFailed;
        telresult handoffResult = errTargetNotFound;
    };
    // What a call needs only while it is live. A timer id of 0 means no timer is running, which is
    // why `nextTimer` starts at 1.
    struct livecall {
        simcall* rec;
        std::shared_ptr<audiohub> hub;
        std::optional<std::uint32_t> answerRequest; // waiting for connect()
        bool generating = false;
        unsigned digitTimer = 0;
        unsigned noAnswerTimer = 0;
    };

    eventloop& loop;
    wavesystem& wave;
    providersink* sink = nullptr;
    std::vector<devcfg> devs;
    std::deque<simcall> calls;
    std::map<callhandle, livecall> live; // until deallocated
    bool autoConnect = true;
    unsigned noAnswerMs = 30000;
    unsigned digitMs = 200;
    bool manualDigits = false;

    targetid timerTarget = 0;
    std::map<unsigned, std::function<void()>> timers;
    unsigned nextTimer = 1;

    // Runs `f` once after `ms` of loop time and returns an id for cancel(). A delay of 0 becomes 1
    // ms, so `f` comes from the loop and not from inside this call.
    unsigned after(unsigned ms, std::function<void()> f) {
        unsigned id = nextTimer++;
        timers[id] = std::move(f);
        loop.setTimer(timerTarget, id, ms == 0 ? 1 : ms);
        return id;
    }
    // Takes the id by reference and clears it, so cancelling twice or with no timer set does
    // nothing.
    void cancel(unsigned& id) {
        if (id == 0)
            return;
        loop.killTimer(timerTarget, id);
        timers.erase(id);
        id = 0;
    }
    // Killing the timer first is what makes it one-shot. The function is moved out and its entry
    // erased before it runs, because it may start or cancel timers itself.
    void fire(unsigned id) {
        loop.killTimer(timerTarget, id);
        auto it = timers.find(id);
        if (it == timers.end())
            return;
        auto f = std::move(it->second);
        timers.erase(it);
        f();
    }

    devcfg* device(unsigned d) { return d < devs.size() ? &devs[d] : nullptr; }

    livecall* find(callhandle h) {
        auto it = live.find(h);
        return it == live.end() ? nullptr : &it->second;
    }
    // The device's call that is not idle yet.
    livecall* current(unsigned d) {
        for (auto& [h, lc] : live) {
            if (lc.rec->device == d && lc.rec->state != callIdle)
                return &lc;
        }
        return nullptr;
    }

    // Every state change goes through here. The record is updated and the timers stopped before
    // the sink hears of it, so a sink that asks back sees the new state. `connected` stays set
    // once the call has been connected; generateDigits() relies on that. Digits cut short by the
    // end of a call get no digitsGenerated report.
    void report(livecall& lc, std::uint32_t st, std::uint32_t detail = 0) {
        lc.rec->state = st;
        if (st == callConnected)
            lc.rec->connected = true;
        if (st == callDisconnected || st == callIdle) {
            lc.generating = false;
            cancel(lc.digitTimer);
            cancel(lc.noAnswerTimer);
        }
        if (sink)
            sink->callState(lc.rec->device, lc.rec->handle, st, detail);
    }
    // A request id of 0 means nobody waits for the result, so nothing is reported.
    void complete(std::uint32_t request, telresult result) {
        if (sink && request != 0)
            sink->requestCompleted(request, result);
    }

    // A new call with its two wave devices.
    livecall& create(unsigned d, callhandle h) {
        simcall& rec = calls.emplace_back();
        rec.handle = h;
        rec.device = d;
        livecall lc{&rec, std::make_shared<audiohub>(), std::nullopt, false, 0, 0};
        lc.hub->rec = &rec;
        std::string base = "Sim line " + std::to_string(d) + " call " + std::to_string(h);
        rec.waveOutId = wave.registerDevice(wavedir::output, base + " out",
                                            makeSimCallDevice(loop, lc.hub, wavedir::output));
        rec.waveInId = wave.registerDevice(wavedir::input, base + " in",
                                           makeSimCallDevice(loop, lc.hub, wavedir::input));
        return live.emplace(h, std::move(lc)).first->second;
    }
    // Ends the live part of a call and reports nothing to the sink. Open streams keep the hub
    // alive, so its `rec` is cleared to stop them writing to the record. The record itself stays
    // in `calls`, marked as deallocated. An unknown handle is ignored, so a second call does no
    // harm.
    void destroy(callhandle h) {
        auto it = live.find(h);
        if (it == live.end())
            return;
        livecall& lc = it->second;
        cancel(lc.digitTimer);
        cancel(lc.noAnswerTimer);
        wave.unregisterDevice(wavedir::output, lc.rec->waveOutId);
        wave.unregisterDevice(wavedir::input, lc.rec->waveInId);
        lc.hub->rec = nullptr;
        lc.rec->deallocated = true;
        live.erase(it);
    }

    // An answer still waiting for connect() fails: the call ended first.
    void failAnswer(livecall& lc) {
        if (lc.answerRequest)
            complete(*lc.answerRequest, errOperationFailed);
        lc.answerRequest.reset();
    }

    // The answer request completes before the connected state is reported. The ring-out timer has
    // to be cancelled here because report() does so only for ended calls: an outgoing call
    // connected after 5 s would otherwise be disconnected at 30 s.
    void connectCall(livecall& lc) {
        if (lc.answerRequest) {
            complete(*lc.answerRequest, telOk);
            lc.answerRequest.reset();
        }
        cancel(lc.noAnswerTimer);
        report(lc, callConnected);
    }

    // A comma is a pause of 2 s whatever the duration. Any other character takes twice
    // `durationMs`, or `digitMs` when that is 0. "12,3" with 50 ms gives 3 * 100 + 2000 = 2300 ms;
    // with 0 and the default of 200 it gives 2600 ms.
    unsigned digitTime(const std::string& digits, std::uint32_t durationMs) const {
        unsigned total = 0;
        for (char c : digits)
            total += c == ',' ? 2000u : (durationMs ? 2 * durationMs : digitMs);
        return total;
    }
};

simprovider::simprovider(eventloop& loop, wavesystem& wave)
    : s(std::make_unique<state>(loop, wave)) {}

simprovider::~simprovider() {
    // The handles are copied first because destroy() erases from the map that this loop walks.
    std::vector<callhandle> all;
    for (auto& [h, lc] : s->live)
        all.push_back(h);
    for (callhandle h : all)
        s->destroy(h);
}

// ---- test controls ---------------------------------------------------------

void simprovider::setDeviceCount(unsigned n) {
    s->devs.resize(n);
}

void simprovider::setDeviceName(unsigned device, std::string name) {
    if (auto* d = s->device(device))
        d->name = std::move(name);
}

// Modes add up over repeated calls; none is given back here.
void simprovider::refuseMediaModes(unsigned device, std::uint32_t mediaModes) {
    if (auto* d = s->device(device))
        d->refused |= mediaModes;
}

bool simprovider::isOpen(unsigned device) const {
    return device < s->devs.size() && s->devs[device].open;
}

// Returns 0 and creates nothing when the line is closed, the provider isn't started or a call is
// still current. The caller's details are stored before the call is reported, so callInfo() can
// answer from within that report.
callhandle simprovider::offerCall(unsigned device, std::uint32_t callerIdFlags,
                                  std::string callerIdNumber, std::string callerIdName) {
    auto* d = s->device(device);
    if (!d || !d->open || !s->sink || s->current(device))
        return 0;
    callhandle h = s->sink->newCallHandle();
    auto& lc = s->create(device, h);
    lc.rec->callerIdFlags = callerIdFlags;
    lc.rec->callerIdNumber = std::move(callerIdNumber);
    lc.rec->callerIdName = std::move(callerIdName);
    s->report(lc, callOffering);
    return h;
}

// Goes one past the last count, so after ring(device, 3) it reports ring 4.
void simprovider::ring(unsigned device) {
    auto* lc = s->current(device);
    if (lc)
        ring(device, lc->rec->rings + 1);
}

// Sets the count instead of adding to it. A call whose answer still waits for connect() is in the
// offering state, so it can go on ringing.
void simprovider::ring(unsigned device, unsigned count) {
    auto* lc = s->current(device);
    if (!lc || lc->rec->outbound || lc->rec->state != callOffering || !s->sink)
        return;
    lc->rec->rings = count;
    s->sink->ringing(device, count);
}

void simprovider::setAutoConnect(bool on) {
    s->autoConnect = on;
}

// Plays the far end picking up, or the exchange completing an answer. An outgoing call can connect
// from proceeding, ringback or busy.
void simprovider::connect(unsigned device) {
    auto* lc = s->current(device);
    if (!lc || lc->rec->state == callConnected || lc->rec->state == callDisconnected)
        return;
    if (!lc->rec->outbound && !lc->answerRequest)
        return; // an offered call connects only once it is answered
    s->connectCall(*lc);
}

// The call stays in the offering state with no request pending, so the application may answer it
// again.
void simprovider::failAnswer(unsigned device) {
    auto* lc = s->current(device);
    if (lc && lc->rec->state == callOffering)
        s->failAnswer(*lc);
}

// Keys are reported one by one in order, whatever the call's state or the digit modes being
// monitored.
void simprovider::pressKeys(unsigned device, std::string_view keys) {
    auto* lc = s->current(device);
    if (!lc || !s->sink)
        return;
    for (char k : keys)
        s->sink->digitDetected(lc->rec->handle, k, digitDtmf);
}

void simprovider::loseAudio(unsigned device) {
    if (auto* lc = s->current(device))
        lc->rec->noAudio = true;
}

void simprovider::busy(unsigned device) {
    if (auto* lc = s->current(device))
        s->report(*lc, callBusy);
}

// The waiting answer fails before the disconnect is reported. The call then stays current until
// the application drops it, and a second hang-up is ignored.
void simprovider::hangUpFarEnd(unsigned device, std::uint32_t detail) {
    auto* lc = s->current(device);
    if (!lc || lc->rec->state == callDisconnected)
        return;
    s->failAnswer(*lc);
    s->report(*lc, callDisconnected, detail);
}

void simprovider::detectMedia(unsigned device, std::uint32_t mediaMode) {
    auto* lc = s->current(device);
    if (lc && s->sink)
        s->sink->mediaDetected(lc->rec->handle, mediaMode);
}

void simprovider::setHandoffResult(unsigned device, telresult result) {
    if (auto* d = s->device(device))
        d->handoffResult = result;
}

void simprovider::setOutgoingOutcome(unsigned device, simoutcome outcome, telresult error) {
    if (auto* d = s->device(device)) {
        d->outcome = outcome;
        d->outcomeError = error;
    }
}

// With 0 an unanswered call rings until something else ends it. The value is read when the call is
// made, so a call already ringing keeps its time.
void simprovider::setNoAnswerMs(unsigned ms) {
    s->noAnswerMs = ms;
}

void simprovider::setTransferOutcome(unsigned device, simtransfer outcome, telresult error) {
    if (auto* d = s->device(device)) {
        d->transfer = outcome;
        d->transferError = error;
    }
}

void simprovider::setDigitMs(unsigned ms) {
    s->digitMs = ms;
}

// When on, a generation gets no timer and stays unfinished until finishDigits(), stopDigits() or
// the end of the call.
void simprovider::setManualDigits(bool on) {
    s->manualDigits = on;
}

// Also works with timed digits: cancelling the timer keeps the same generation from being reported
// twice. The state is cleared before the report, so the sink can start new digits from it.
void simprovider::finishDigits(unsigned device) {
    auto* lc = s->current(device);
    if (!lc || !lc->generating)
        return;
    lc->generating = false;
    s->cancel(lc->digitTimer);
    if (s->sink)
        s->sink->digitsGenerated(lc->rec->handle, generateDone);
}

bool simprovider::isGenerating(unsigned device) const {
    auto* lc = s->current(device);
    return lc && lc->generating;
}

// Samples queue behind those not yet taken, and may be fed before the input stream is open. At
// 8000 Hz, 4000 samples last half a second.
void simprovider::feedAudio(unsigned device, std::span<const std::int16_t> samples) {
    if (auto* lc = s->current(device))
        lc->hub->fed.insert(lc->hub->fed.end(), samples.begin(), samples.end());
}

// Reads into a local vector first, so a file that fails adds nothing to the queue.
bool simprovider::feedWav(unsigned device, const std::string& path) {
    auto* lc = s->current(device);
    std::vector<std::int16_t> samples;
    if (!lc || !readLineWav(path, samples))
        return false;
    lc->hub->fed.insert(lc->hub->fed.end(), samples.begin(), samples.end());
    return true;
}

std::size_t simprovider::audioPending(unsigned device) const {
    auto* lc = s->current(device);
    return lc ? lc->hub->fed.size() : 0;
}

bool simprovider::writeWav(const std::string& path, std::span<const std::int16_t> samples) {
    return writeLineWav(path, samples);
}

const std::deque<simcall>& simprovider::calls() const {
    return s->calls;
}

// Searches the records and not `live`, so deallocated and refused calls are found too.
const simcall* simprovider::call(callhandle handle) const {
    for (const auto& c : s->calls) {
        if (c.handle == handle)
            return &c;
    }
    return nullptr;
}

const simcall* simprovider::currentCall(unsigned device) const {
    auto* lc = s->current(device);
    return lc ? lc->rec : nullptr;
}

// Searches from the newest record back, so it returns a call that has ended or was refused, where
// currentCall() would give null.
const simcall* simprovider::lastCall(unsigned device) const {
    for (auto it = s->calls.rbegin(); it != s->calls.rend(); ++it) {
        if (it->device == device)
            return &*it;
    }
    return nullptr;
}

// ---- provider ----------------------------------------------------------------

std::string simprovider::name() const {
    return "sim";
}

bool simprovider::start(providersink& sink) {
    s->sink = &sink;
    return true;
}

// Live calls vanish without a state report or completed request. With the sink gone, offerCall()
// returns 0 until the next start(). The line settings and call records are kept.
void simprovider::stop() {
    std::vector<callhandle> all;
    for (auto& [h, lc] : s->live)
        all.push_back(h);
    for (callhandle h : all)
        s->destroy(h);
    for (auto& d : s->devs)
        d.open = false;
    s->sink = nullptr;
}

std::uint32_t simprovider::deviceCount() const {
    return static_cast<std::uint32_t>(s->devs.size());
}

telresult simprovider::deviceCaps(std::uint32_t localDevice, linedevcaps& caps) const {
    if (localDevice >= s->devs.size())
        return errBadDeviceId;
    const auto& d = s->devs[localDevice];
    caps.name = d.name.empty() ? "Sim line " + std::to_string(localDevice) : d.name;
    caps.providerInfo = "sim (test lines)";
    caps.mediaModes = simMediaModes & ~d.refused;
    caps.bearerModes = bearerVoice;
    caps.generateDigitModes = digitDtmf;
    caps.monitorDigitModes = digitDtmf;
    caps.maxActiveCalls = 1;
    return telOk;
}

telresult simprovider::openDevice(std::uint32_t localDevice) {
    auto* d = s->device(localDevice);
    if (!d)
        return errBadDeviceId;
    d->open = true;
    return telOk;
}

// Only stops new calls on the line; one in progress goes on.
void simprovider::closeDevice(std::uint32_t localDevice) {
    if (auto* d = s->device(localDevice))
        d->open = false;
}

// The request is stored first because connectCall() completes it from there. With autoConnect on,
// the sink hears the completion and the connected state before this returns; with it off, both
// wait for connect(). A second answer while one waits is refused.
telresult simprovider::answer(callhandle call, std::uint32_t requestId) {
    auto* lc = s->find(call);
    if (!lc || lc->rec->outbound || lc->rec->state != callOffering || lc->answerRequest)
        return errInvalCallState;
    lc->rec->answerRequested = true;
    lc->answerRequest = requestId;
    if (s->autoConnect)
        s->connectCall(*lc);
    return telOk;
}

// Reports in a fixed order: a waiting answer fails, the drop completes, then the call goes idle.
// It works on a disconnected call too. The entry and its wave devices remain until
// deallocateCall().
telresult simprovider::drop(callhandle call, std::uint32_t requestId) {
    auto* lc = s->find(call);
    if (!lc || lc->rec->state == callIdle)
        return errInvalCallState;
    lc->rec->droppedByApp = true;
    s->failAnswer(*lc);
    s->complete(requestId, telOk);
    s->report(*lc, callIdle);
    return telOk;
}

telresult simprovider::makeCall(std::uint32_t localDevice, callhandle call, std::uint32_t requestId,
                                const std::string& destination, const callparams& params) {
    (void)params;
    auto* d = s->device(localDevice);
    if (!d || !d->open)
        return errInvalLineHandle;
    if (s->current(localDevice))
        return errResourceUnavail;
    // The error is returned directly, so the request is never completed. Only a record is kept,
    // which lets the test see the attempt; there is no live entry and there are no wave devices.
    if (d->outcome == simoutcome::refused) {
        simcall& rec = s->calls.emplace_back();
        rec.handle = call;
        rec.device = localDevice;
        rec.outbound = true;
        rec.destination = destination;
        return d->outcomeError;
    }
    auto& lc = s->create(localDevice, call);
    lc.rec->outbound = true;
    lc.rec->destination = destination;
    // The request is accepted and then completed with the error. The call disappears without
    // having reported a state.
    if (d->outcome == simoutcome::failsLater) {
        s->complete(requestId, d->outcomeError);
        s->destroy(call);
        return telOk;
    }
    s->complete(requestId, telOk);
    s->report(lc, callProceeding);
    // The chosen outcome plays out before makeCall() returns, except for the ring-out timer.
    // `answered` reports proceeding, ringback and connected in a row; `busy` ends disconnected but
    // remains current until dropped. `manual` stops at proceeding and leaves the rest to the test
    // controls.
    switch (d->outcome) {
    case simoutcome::answered:
        s->report(lc, callRingback);
        s->report(lc, callConnected);
        break;
    case simoutcome::neverAnswered:
        s->report(lc, callRingback);
        if (s->noAnswerMs > 0) {
            // Captures the handle and looks the call up again, since the entry may have been
            // erased by the time the timer fires.
            lc.noAnswerTimer = s->after(s->noAnswerMs, [this, call]() {
                if (auto* c = s->find(call)) {
                    c->noAnswerTimer = 0;
                    s->report(*c, callDisconnected, disconnectNoAnswer);
                }
            });
        }
        break;
    case simoutcome::busy:
        s->report(lc, callBusy);
        s->report(lc, callDisconnected, disconnectBusy);
        break;
    case simoutcome::manual:
    // Both have returned above; they are listed to keep the switch complete.
    case simoutcome::refused:
    case simoutcome::failsLater:
        break;
    }
    return telOk;
}

// The destination is recorded even if the transfer fails. A refusal comes back as the return value
// with no completion; `failsLater` completes with the error and leaves the call connected; success
// takes the call to idle.
telresult simprovider::blindTransfer(callhandle call, std::uint32_t requestId,
                                     const std::string& destination) {
    auto* lc = s->find(call);
    if (!lc || lc->rec->state != callConnected)
        return errInvalCallState;
    lc->rec->transfers.push_back(destination);
    const auto& d = s->devs[lc->rec->device];
    switch (d.transfer) {
    case simtransfer::refused:
        return d.transferError;
    case simtransfer::failsLater:
        s->complete(requestId, d.transferError);
        return telOk;
    case simtransfer::succeeds:
        s->complete(requestId, telOk);
        s->report(*lc, callIdle);
        return telOk;
    }
    return telOk;
}

void simprovider::deallocateCall(callhandle call) {
    s->destroy(call);
}

// Allowed on a connected call, or on a busy one that was connected before. New digits replace a
// generation still running: its timer is cancelled and it gets no report of its own, though its
// digits stay in `digitsSent`. An empty string finishes after 1 ms.
telresult simprovider::generateDigits(callhandle call, const std::string& digits,
                                      std::uint32_t durationMs) {
    auto* lc = s->find(call);
    if (!lc ||
        !(lc->rec->state == callConnected || (lc->rec->state == callBusy && lc->rec->connected)))
        return errInvalCallState;
    lc->rec->digitsSent += digits;
    lc->rec->generations.push_back(digits);
    lc->generating = true;
    s->cancel(lc->digitTimer);
    if (!s->manualDigits) {
        lc->digitTimer = s->after(s->digitTime(digits, durationMs), [this, call]() {
            auto* c = s->find(call);
            if (!c)
                return;
            c->digitTimer = 0;
            c->generating = false;
            if (s->sink)
                s->sink->digitsGenerated(call, generateDone);
        });
    }
    return telOk;
}

// Unlike finishDigits(), tells the sink nothing.
void simprovider::stopDigits(callhandle call) {
    if (auto* lc = s->find(call)) {
        lc->generating = false;
        s->cancel(lc->digitTimer);
    }
}

void simprovider::monitorDigits(callhandle call, std::uint32_t digitModes) {
    if (auto* lc = s->find(call))
        lc->rec->monitoredDigitModes = digitModes;
}

void simprovider::monitorMedia(callhandle call, std::uint32_t mediaModes) {
    if (auto* lc = s->find(call))
        lc->rec->monitoredMediaModes = mediaModes;
}

// The mode is recorded whatever the result. The call itself doesn't change, even when the preset
// result is success.
telresult simprovider::handoff(callhandle call, const std::string& fileName,
                               std::uint32_t mediaMode) {
    (void)fileName;
    auto* lc = s->find(call);
    if (!lc)
        return errInvalCallHandle;
    lc->rec->handoffs.push_back(mediaMode);
    return s->devs[lc->rec->device].handoffResult;
}

telresult simprovider::callInfo(callhandle call, callinfo& info) const {
    auto* lc = s->find(call);
    if (!lc)
        return errInvalCallHandle;
    info.callerIdFlags = lc->rec->callerIdFlags;
    info.callerIdNumber = lc->rec->callerIdNumber;
    info.callerIdName = lc->rec->callerIdName;
    info.calledNumber = lc->rec->destination;
    info.mediaMode = mediaAutomatedVoice;
    info.bearerMode = bearerVoice;
    info.outbound = lc->rec->outbound;
    info.noAudio = lc->rec->connected && lc->rec->noAudio;
    return telOk;
}

// The ids stay available after the call has ended, until it is deallocated. `id` is left untouched
// on an error.
telresult simprovider::waveId(callhandle call, const std::string& deviceClass,
                              std::uint32_t& id) const {
    auto* lc = s->find(call);
    if (!lc)
        return errInvalCallHandle;
    if (deviceClass == deviceClassWaveOut) {
        id = lc->rec->waveOutId;
        return telOk;
    }
    if (deviceClass == deviceClassWaveIn) {
        id = lc->rec->waveInId;
        return telOk;
    }
    return errInvalDeviceClass;
}

} // namespace platform

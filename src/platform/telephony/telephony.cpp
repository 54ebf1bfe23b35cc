// The telephony service: the operations applications call.
//
// Every report of a provider is moved to the loop thread (postCall) and then
// mapped to the line and application it concerns (servicestate.cpp). Events
// the service makes itself (a cancelled generation, a hand-off to another
// application) go through the loop as well, so a callback never runs inside
// a call into the service.
#include "platform/telephony/telephony.h"

#include "platform/telephony/servicestate.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

// Every media bit the service knows, together 0x1FE. Callers test a mask with & ~allMediaModes, so
// bit 0x1 or anything above 0x100 is refused.
constexpr std::uint32_t allMediaModes = mediaUnknown | mediaInteractiveVoice | mediaAutomatedVoice |
                                        mediaDataModem | mediaG3Fax | mediaTdd | mediaG4Fax |
                                        mediaDigitalData;

// Subtracting 1 flips the lowest set bit and those below it, so the AND is zero only for a single
// bit: 0x20 & 0x1F is 0, but 0x24 & 0x23 leaves 0x20. Zero is excluded separately, as it would
// pass the test.
bool isOneBit(std::uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// Lower-case a to d are accepted as well and go to the provider unchanged; the comma is the pause.
bool isDialable(char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') ||
           (c >= 'a' && c <= 'd') || c == ',';
}

// Compares without regard to case, so "Wave/In" equals "wave/in". The cast to unsigned char
// matters because std::tolower is undefined for negative values other than EOF, which a plain char
// may hold.
bool sameClass(const std::string& a, const char* b) {
    std::string_view bv(b);
    if (a.size() != bv.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(bv[i])))
            return false;
    }
    return true;
}

} // namespace

// ---- the service ---------------------------------------------------------------

telephonyservice::telephonyservice(eventloop& loop) : s(std::make_shared<state>(loop)) {}

// Lines are closed while their applications and providers are still there; then the callbacks go,
// and only then are the providers stopped. The handles are copied first so that the loop calling
// closeLine does not walk the map of lines itself.
telephonyservice::~telephonyservice() {
    std::vector<linehandle> all;
    for (auto& [h, ol] : s->lines)
        all.push_back(h);
    for (linehandle h : all)
        s->closeLine(h);
    s->apps.clear();
    for (auto& p : s->providers) {
        if (p.p && p.running)
            p.p->stop();
        p.running = false;
    }
}

void telephonyservice::setMessageSummary(const std::vector<mailboxsummary>& boxes) {
    for (auto& ps : s->providers)
        if (ps.p) // kept by a stopped provider for its start
            ps.p->messageSummary(boxes);
}

// The new id is one above the highest in any slot. Removed providers keep their slot, so with ids
// 1 and 2 given out and 2 removed, the next is still 3 and an old permanent id never comes to mean
// another provider.
std::uint32_t telephonyservice::addProvider(provider& p) {
    std::uint32_t id = 1;
    for (auto& ps : s->providers)
        id = std::max(id, ps.id + 1);
    state::provslot ps;
    ps.p = &p;
    ps.id = id;
    s->providers.push_back(std::move(ps));
    // With an application already registered the first initialize() has passed, so the newcomer is
    // started now; otherwise it waits for that call.
    if (!s->apps.empty())
        s->startProviders();
    return id;
}

// The order counts: lines are closed while the provider can still be called, then it is stopped,
// and only then is the pointer cleared. The slot itself stays with a null provider, which keeps
// its id taken; getProviderList skips it and providerById returns null for it.
void telephonyservice::removeProvider(provider& p) {
    for (auto& ps : s->providers) {
        if (ps.p != &p)
            continue;
        std::vector<linehandle> mine;
        for (auto& [h, ol] : s->lines) {
            if (ol.providerId == ps.id)
                mine.push_back(h);
        }
        for (linehandle h : mine)
            s->closeLine(h);
        if (ps.running)
            p.stop();
        ps.running = false;
        ps.p = nullptr;
        // Takes out whatever calls and requests of this provider remain after its lines were
        // closed, so that none of these records refers to a provider that is gone. Continuing from
        // the iterator erase returns is what keeps the walk valid.
        for (auto c = s->calls.begin(); c != s->calls.end();) {
            if (c->second.providerId == ps.id)
                c = s->calls.erase(c);
            else
                ++c;
        }
        for (auto r = s->requests.begin(); r != s->requests.end();) {
            if (r->second.providerId == ps.id)
                r = s->requests.erase(r);
            else
                ++r;
        }
    }
}

provider* telephonyservice::providerById(std::uint32_t permanentProviderId) const {
    return s->slot(permanentProviderId) ? s->slot(permanentProviderId)->p : nullptr;
}

// The callback is checked first, so a refused registration starts nothing. Devices are numbered
// anew on each registration, after the providers were started, and numDevs is taken from that
// fresh list.
telresult telephonyservice::initialize(linecallback callback, lineapphandle& app,
                                       std::uint32_t& numDevs) {
    if (!callback)
        return errInvalParam;
    s->startProviders();
    s->rebuildDevices();
    app = s->nextApp++;
    s->apps[app] = state::app{std::move(callback)};
    numDevs = static_cast<std::uint32_t>(s->devices.size());
    return telOk;
}

// The application's entry is erased last, so it still exists while its lines are being closed.
telresult telephonyservice::shutdown(lineapphandle app) {
    if (!s->apps.count(app))
        return errInvalAppHandle;
    std::vector<linehandle> mine;
    for (auto& [h, ol] : s->lines) {
        if (ol.app == app)
            mine.push_back(h);
    }
    for (linehandle h : mine)
        s->closeLine(h);
    s->apps.erase(app);
    return telOk;
}

telresult telephonyservice::negotiateApiVersion(lineapphandle app, std::uint32_t deviceId,
                                                std::uint32_t lowVersion, std::uint32_t highVersion,
                                                std::uint32_t& apiVersion) {
    if (!s->apps.count(app))
        return errInvalAppHandle;
    if (!s->dev(deviceId))
        return errBadDeviceId;
    // Succeeds when low <= 0x00010004 <= high: the range 0x00010003 to 0x00020000 yields
    // 0x00010004, while a range starting at 0x00010005 is refused.
    if (lowVersion > telApiVersion || highVersion < telApiVersion)
        return errIncompatibleApiVersion;
    apiVersion = telApiVersion;
    return telOk;
}

telresult telephonyservice::getDevCaps(lineapphandle app, std::uint32_t deviceId,
                                       std::uint32_t apiVersion, linedevcaps& caps) {
    if (!s->apps.count(app))
        return errInvalAppHandle;
    const state::devref* d = s->dev(deviceId);
    if (!d)
        return errBadDeviceId;
    if (apiVersion != telApiVersion)
        return errIncompatibleApiVersion;
    // The provider fills a local copy, so the caller's caps stay untouched on failure. Both
    // permanent ids are then set here, whatever the provider wrote into them.
    linedevcaps c{};
    telresult r = s->prov(d->providerId)->deviceCaps(d->local, c);
    if (r != telOk)
        return r;
    c.permanentProviderId = d->providerId;
    // Provider id in the high half, local index in the low half: provider 2, local device 3 gives
    // 0x00020003.
    c.permanentLineId = (d->providerId << 16) | (d->local & 0xFFFF);
    caps = std::move(c);
    return telOk;
}

telresult telephonyservice::open(lineapphandle app, std::uint32_t deviceId, linehandle& line,
                                 std::uint32_t apiVersion, std::uintptr_t instance,
                                 std::uint32_t privileges, std::uint32_t mediaModes) {
    if (!s->apps.count(app))
        return errInvalAppHandle;
    const state::devref* d = s->dev(deviceId);
    if (!d)
        return errBadDeviceId;
    if (apiVersion != telApiVersion)
        return errIncompatibleApiVersion;
    // At least one privilege bit is required and no unknown one is allowed: 0x6 (monitor and
    // owner) passes, 0 and 0x8 do not.
    if (privileges == 0 || (privileges & ~(privilegeNone | privilegeMonitor | privilegeOwner)))
        return errInvalPrivilege;
    provider* p = s->prov(d->providerId);
    // Media modes are checked only for an owner, first against the known bits and then against
    // what the device reports. Lines without ownership keep whatever was passed; handoff() tests
    // the owner bit before it looks at a line's modes.
    if (privileges & privilegeOwner) {
        if (mediaModes == 0 || (mediaModes & ~allMediaModes))
            return errInvalMediaMode;
        linedevcaps caps{};
        telresult r = p->deviceCaps(d->local, caps);
        if (r != telOk)
            return r;
        if (mediaModes & ~caps.mediaModes)
            return errInvalMediaMode;
    }
    // The provider's device is opened once, for the first line on it; later lines share it. This
    // must be worked out before the new line is stored, or that line would count itself and the
    // device would never be opened. If openDevice fails, no handle is used up and no line is left
    // behind.
    bool first = std::none_of(s->lines.begin(), s->lines.end(), [&](const auto& kv) {
        return kv.second.providerId == d->providerId && kv.second.local == d->local;
    });
    if (first) {
        telresult r = p->openDevice(d->local);
        if (r != telOk)
            return r;
    }
    line = s->nextLine++;
    s->lines[line] =
        state::openline{app, d->providerId, d->local, instance, privileges, mediaModes};
    return telOk;
}

telresult telephonyservice::close(linehandle line) {
    if (!s->lines.count(line))
        return errInvalLineHandle;
    s->closeLine(line);
    return telOk;
}

telresult telephonyservice::setStatusMessages(linehandle line, std::uint32_t lineStates,
                                              std::uint32_t addressStates) {
    auto it = s->lines.find(line);
    if (it == s->lines.end())
        return errInvalLineHandle;
    // Only the ringing bit can be asked for; 0 turns reports off again. The address states are
    // accepted and ignored.
    if (lineStates & ~lineDevRinging)
        return errInvalParam;
    (void)addressStates;
    it->second.statusMask = lineStates;
    return telOk;
}

telresult telephonyservice::setNumRings(linehandle line, std::uint32_t addressId,
                                        std::uint32_t rings) {
    auto it = s->lines.find(line);
    if (it == s->lines.end())
        return errInvalLineHandle;
    // Address 0 is the only one a line has here. The ring count is just stored; no answering is
    // started by it.
    if (addressId != 0)
        return errInvalParam;
    it->second.numRings = rings;
    return telOk;
}

telresult telephonyservice::answer(callhandle call) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    // Only a call still waiting to be answered qualifies. The lambda is the provider's part of the
    // request and is given the request id under which the outcome is reported.
    if (rec->st != callOffering && rec->st != callAccepted)
        return errInvalCallState;
    return s->callRequest(rec, call, state::reqkind::answer,
                          [&](provider& p, std::uint32_t id) { return p.answer(call, id); });
}

telresult telephonyservice::drop(callhandle call) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    // Every state but idle may be dropped, so a call that is offered, dialing or already
    // disconnected can be hung up too.
    if (rec->st == callIdle)
        return errInvalCallState;
    return s->callRequest(rec, call, state::reqkind::drop,
                          [&](provider& p, std::uint32_t id) { return p.drop(call, id); });
}

telresult telephonyservice::deallocateCall(callhandle call) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    if (rec->st != callIdle)
        return errInvalCallState;
    // The provider is told first, because the record erased next holds the id by which it is
    // found.
    s->prov(rec->providerId)->deallocateCall(call);
    s->calls.erase(call);
    return telOk;
}

telresult telephonyservice::makeCall(linehandle line, callhandle* callOut,
                                     const std::string& destination, std::uint32_t countryCode,
                                     const callparams* params) {
    auto it = s->lines.find(line);
    if (it == s->lines.end())
        return errInvalLineHandle;
    (void)countryCode;
    callparams cp = params ? *params : callparams{};
    // Exactly one known media mode is required, unlike in open(), which takes a mask. Null params
    // give the defaults: voice bearer and mediaAutomatedVoice.
    if (cp.bearerMode != bearerVoice || !isOneBit(cp.mediaMode) || (cp.mediaMode & ~allMediaModes))
        return errInvalParam;
    provider* p = s->prov(it->second.providerId);
    if (!p)
        return errInvalLineHandle;
    callhandle c = s->nextCall.fetch_add(1);
    state::call rec{it->second.providerId, it->second.local};
    rec.line = line;
    rec.outbound = true;
    // Zero is none of the call* states, so answer(), generateDigits() and blindTransfer() refuse
    // the call until a state has been recorded for it.
    rec.st = 0;
    s->calls.emplace(c, rec);
    std::uint32_t id = s->newRequest();
    telresult r = p->makeCall(it->second.local, c, id, destination, cp);
    // A refusal takes the record out again, so the handle never becomes usable and no reply
    // follows.
    if (r < 0) {
        s->calls.erase(c);
        return r;
    }
    // Recorded only once the provider has accepted. Even a provider that reports at once cannot
    // overtake this, since its report has to pass through the loop first. The caller gets our
    // request id, not the provider's return value; callOut is kept to be written when the reply
    // comes.
    s->requests[id] = {it->second.providerId, line, c, state::reqkind::makeCall, callOut};
    return static_cast<telresult>(id);
}

telresult telephonyservice::generateDigits(callhandle call, std::uint32_t digitMode,
                                           const std::string& digits, std::uint32_t durationMs) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    // Pulse is a known mode that cannot be sent here, so it gets a different error from an unknown
    // value.
    if (digitMode != digitDtmf)
        return digitMode == digitPulse ? errOperationUnavail : errInvalDigitMode;
    // A connected call that went busy still carries the caller: the
    // extension it called through the switch is busy, and digits must bring
    // the caller back.
    if (rec->st != callConnected && !(rec->st == callBusy && rec->wasConnected))
        return errInvalCallState;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDialable))
        return errInvalDigits;
    provider* p = s->prov(rec->providerId);
    linehandle line = rec->line;
    // All checks come before this point, so a bad digit string leaves a running generation alone.
    // The old one is stopped and its cancelled event queued before the new one starts. If the
    // provider then refuses the new digits, the old generation stays cancelled and the flag stays
    // false.
    if (rec->generating) {
        p->stopDigits(call);
        rec->generating = false;
        s->deliverLater(line, call, linemsg::generate, generateCancelled, 0, s->nowMs());
    }
    telresult r = p->generateDigits(call, digits, durationMs);
    if (r < 0)
        return r;
    rec->generating = true;
    return telOk;
}

telresult telephonyservice::monitorDigits(callhandle call, std::uint32_t digitModes) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    if (digitModes & ~(digitPulse | digitDtmf))
        return errInvalDigitMode;
    if (rec->st == callIdle)
        return errInvalCallState;
    // Kept in the call's record as well as passed to the provider; 0 is valid and means stop.
    rec->digitModes = digitModes;
    s->prov(rec->providerId)->monitorDigits(call, digitModes);
    return telOk;
}

telresult telephonyservice::monitorMedia(callhandle call, std::uint32_t mediaModes) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    if (mediaModes & ~allMediaModes)
        return errInvalMediaMode;
    if (rec->st == callIdle)
        return errInvalCallState;
    rec->mediaModes = mediaModes;
    s->prov(rec->providerId)->monitorMedia(call, mediaModes);
    return telOk;
}

telresult telephonyservice::handoff(callhandle call, const std::string& fileName,
                                    std::uint32_t mediaMode) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    if (!isOneBit(mediaMode) || (mediaMode & ~allMediaModes))
        return errInvalMediaMode;
    const state::openline& mine = s->lines.at(rec->line);
    // Another application of this process takes it when it has the device
    // open as owner for that mode; our own application's lines only make it
    // the target "self".
    bool self = false;
    // The search goes on after finding one of our own lines, because another application may still
    // have a suitable one. If application 1 holds the call and has two fax lines, and application
    // 2 has one, a fax hand-off sets self and still ends with application 2's line as taker.
    linehandle taker = 0;
    for (auto& [h, ol] : s->lines) {
        if (ol.providerId != rec->providerId || ol.local != rec->local ||
            !(ol.privileges & privilegeOwner) || !(ol.mediaModes & mediaMode))
            continue;
        if (ol.app == mine.app) {
            self = true;
            continue;
        }
        taker = h;
        break;
    }
    if (taker != 0) {
        // The flag is cleared and no generate event is queued, as the application that sent the
        // digits is done with this call.
        if (rec->generating) {
            rec->generating = false;
            s->prov(rec->providerId)->stopDigits(call);
        }
        rec->line = taker;
        // The taker starts without monitoring and has to ask for digits and media itself.
        // ownerSent is set because the message queued below already carries privilegeOwner.
        rec->digitModes = 0;
        rec->mediaModes = 0;
        rec->ownerSent = true;
        // Open requests on this call were made by the previous owner and hold its line, so they
        // are forgotten and neither application gets a reply to them.
        for (auto r = s->requests.begin(); r != s->requests.end();) {
            if (r->second.call == call)
                r = s->requests.erase(r);
            else
                ++r;
        }
        s->deliverLater(taker, call, linemsg::callState, rec->st, 0, privilegeOwner);
        return telOk;
    }
    if (self)
        return errTargetSelf;
    // Only reached when no application of this process could take the call. errTargetSelf leaves
    // everything as it was; any other failure is reported as errTargetNotFound, whatever the
    // provider returned.
    telresult r = s->prov(rec->providerId)->handoff(call, fileName, mediaMode);
    if (r == errTargetSelf)
        return r;
    // The application gives up the call whether or not a program took it; the last argument is
    // true when none did. Since release works on the record, rec is not used afterwards.
    s->release(call, *rec, r != telOk);
    return r == telOk ? telOk : errTargetNotFound;
}

telresult telephonyservice::blindTransfer(callhandle call, const std::string& destination,
                                          std::uint32_t countryCode) {
    (void)countryCode;
    return s->transferRequest(call, destination, [&](provider& p, std::uint32_t id) {
        return p.blindTransfer(call, id, destination);
    });
}

telresult telephonyservice::transferByCall(callhandle call, const std::string& destination) {
    return s->transferRequest(call, destination, [&](provider& p, std::uint32_t id) {
        return p.transferByCall(call, id, destination);
    });
}

telresult telephonyservice::getCallInfo(callhandle call, callinfo& info) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    callinfo ci;
    telresult r = s->prov(rec->providerId)->callInfo(call, ci);
    if (r != telOk)
        return r;
    // The direction comes from the service's own record and overrides the provider's. The caller's
    // info is assigned only after success.
    ci.outbound = rec->outbound;
    info = std::move(ci);
    return telOk;
}

telresult telephonyservice::getId(callhandle call, const std::string& deviceClass,
                                  std::uint32_t& id) {
    state::call* rec = s->ownedCall(call);
    if (!rec)
        return errInvalCallHandle;
    const char* cls = nullptr;
    // The provider is handed the constant's own spelling, so it never sees the caller's variations
    // in case.
    if (sameClass(deviceClass, deviceClassWaveIn))
        cls = deviceClassWaveIn;
    else if (sameClass(deviceClass, deviceClassWaveOut))
        cls = deviceClassWaveOut;
    else
        return errInvalDeviceClass;
    return s->prov(rec->providerId)->waveId(call, cls, id);
}

telresult telephonyservice::configDialog(std::uint32_t deviceId, targetid parent,
                                         const std::string& deviceClass) {
    // Devices are otherwise numbered in initialize(), so a dialog asked for before that needs the
    // list built here.
    if (s->devices.empty())
        s->rebuildDevices();
    const state::devref* d = s->dev(deviceId);
    if (!d)
        return errBadDeviceId;
    if (!s->hook)
        return errOperationUnavail;
    configrequest req;
    req.what = configrequest::kind::device;
    req.deviceId = deviceId;
    req.localDevice = d->local;
    req.permanentProviderId = d->providerId;
    req.owner = s->prov(d->providerId);
    req.deviceClass = deviceClass;
    req.parent = parent;
    // A copy is called because the dialog may run for long and setConfigHook() could be called
    // meanwhile; replacing s->hook would otherwise destroy the function being executed.
    confighook hook = s->hook;
    telresult r = hook(req);
    // Done whatever the hook returned, so devices added before a dialog ended in an error are
    // announced too.
    s->announceNewDevices();
    return r;
}

telresult telephonyservice::configProvider(targetid parent, std::uint32_t permanentProviderId) {
    state::provslot* ps = s->slot(permanentProviderId);
    if (!ps)
        return errInvalParam;
    if (!s->hook)
        return errOperationUnavail;
    configrequest req;
    req.what = configrequest::kind::provider;
    req.permanentProviderId = permanentProviderId;
    req.owner = ps->p;
    req.parent = parent;
    confighook hook = s->hook;
    telresult r = hook(req);
    s->announceNewDevices();
    return r;
}

void telephonyservice::setConfigHook(confighook hook) {
    s->hook = std::move(hook);
}

telresult telephonyservice::getProviderList(std::uint32_t apiVersion,
                                            std::vector<providerentry>& list) const {
    if (apiVersion != telApiVersion)
        return errIncompatibleApiVersion;
    list.clear();
    for (auto& ps : s->providers) {
        if (ps.p)
            list.push_back({ps.id, ps.p->name()});
    }
    return telOk;
}

} // namespace platform

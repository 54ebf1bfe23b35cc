// The provider's loop-thread side: checks what the service asks, turns
// destinations into SIP addresses, hands the work to the stack thread, and
// keeps the call wave devices registered with the wave layer while a call
// lasts.
#include "platform/telephony/sip/sipprovider.h"

#include "platform/base/log.h"
#include "platform/telephony/sip/sipconfigcheck.h"
#include "platform/telephony/sip/sipstack.h"
#include "platform/wave/wave.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace platform::sip {

struct sipprovider::state {
    state(wavesystem& w, provideroptions o) : waves(w), opts(std::move(o)) {}

    wavesystem& waves;
    provideroptions opts;
    std::vector<sipdevice> devices; // as last loaded
    std::vector<bool> removed;      // per device: its section went away
    std::unique_ptr<shared> sh;
    std::unique_ptr<stack> st;
    bool running = false;
    std::vector<mailboxsummary> summary; // the mailboxes' lamps, as last given

    // Hands the lamps to the stack thread (which tells the subscribers).
    void sendSummary() {
        if (!st)
            return;
        auto c = std::make_unique<command>();
        c->what = command::kind::messageSummary;
        c->summary = summary;
        st->push(std::move(c));
    }

    // The call wave devices registered so far (loop thread).
    struct waveids {
        unsigned in = 0, out = 0;
    };
    std::map<callhandle, waveids> waves_;

    // Packs the arguments into one command; which of `text`, `value`, `audio` and `device` carry
    // anything depends on `what`. False when there is no stack (before start, after stop) or when
    // its queue does not take the command.
    bool send(command::kind what, callhandle call, std::uint32_t request = 0, std::string text = {},
              std::uint32_t value = 0, std::shared_ptr<callaudio> audio = nullptr,
              std::uint32_t device = 0) {
        if (!st)
            return false;
        auto c = std::make_unique<command>();
        c->what = what;
        c->call = call;
        c->request = request;
        c->text = std::move(text);
        c->value = value;
        c->audio = std::move(audio);
        c->device = device;
        return st->push(std::move(c));
    }

    bool knows(callhandle call) const {
        if (!sh)
            return false;
        std::lock_guard<std::mutex> lock(sh->mtx);
        return sh->calls.count(call) != 0;
    }

    // Copies the device index out under the lock, so the caller can go on to use it without
    // holding the mutex. `dev` is left alone when the call is unknown.
    bool device(callhandle call, std::uint32_t& dev) const {
        if (!sh)
            return false;
        std::lock_guard<std::mutex> lock(sh->mtx);
        auto it = sh->calls.find(call);
        if (it == sh->calls.end())
            return false;
        dev = it->second.device;
        return true;
    }

    const char* transportParam(const sipdevice& d) const {
        switch (d.transport) {
        case siptransport::udp:
            return "";
        case siptransport::tcp:
            return "tcp";
        case siptransport::tls:
            return "tls";
        }
        return "";
    }

    // A configured dial domain wins over the registrar's host. Callers take an empty result as a
    // destination that cannot be dialled.
    std::string uriFor(const sipdevice& d, const std::string& destination) const {
        std::string domain = d.dialDomain.empty() ? settingHost(d.registrar) : d.dialDomain;
        return dialUri(destination, domain, transportParam(d));
    }

    // Where a transfer of `call` to `destination` goes: the call's device
    // and the SIP address. errInvalCallHandle for a call not known;
    // errInvalParam, logged, for a destination that makes no address.
    telresult transferUri(callhandle call, const std::string& destination, std::uint32_t& dev,
                          std::string& uri) const {
        if (!device(call, dev))
            return errInvalCallHandle;
        uri = uriFor(devices[dev], destination);
        if (uri.empty()) {
            logLine("sip", "cannot transfer to \"" + destination + "\": not a SIP address, or no " +
                               "domain to call a number at (set dialdomain)");
            return errInvalParam;
        }
        return telOk;
    }

    // Removes both directions together, as waveId() registered them together. A call whose wave
    // ids were never asked for has no entry, and a second run for the same call finds nothing to
    // do.
    void unregisterWaves(callhandle call) {
        auto it = waves_.find(call);
        if (it == waves_.end())
            return;
        waves.unregisterDevice(wavedir::input, it->second.in);
        waves.unregisterDevice(wavedir::output, it->second.out);
        waves_.erase(it);
    }
};

sipprovider::sipprovider(wavesystem& waves, provideroptions options)
    : s(std::make_unique<state>(waves, std::move(options))) {}

sipprovider::~sipprovider() {
    stop();
}

bool sipprovider::start(providersink& sink) {
    if (s->running)
        return true;
    std::vector<std::string> problems;
    s->devices =
        s->opts.devices.empty() ? loadDevices(s->opts.configFile, &problems) : s->opts.devices;
    for (const std::string& p : problems)
        logLine("sip", p);
    s->removed.assign(s->devices.size(), false);
    s->sh = std::make_unique<shared>(std::max<std::size_t>(s->devices.size(), maxDeviceSections));
    s->st = std::make_unique<stack>(s->devices, s->opts, *s->sh);
    if (!s->st->start(sink)) {
        s->st.reset();
        s->devices.clear();
        return false;
    }
    s->running = true;
    s->sendSummary();
    return true;
}

void sipprovider::messageSummary(const std::vector<mailboxsummary>& boxes) {
    s->summary = boxes;
    s->sendSummary();
}

void sipprovider::stop() {
    if (!s->running)
        return;
    // The stack goes first, so nothing is left to work on the calls while their wave devices and
    // records are taken apart below.
    s->st->stop();
    s->st.reset();
    // The handles are copied first because unregisterWaves() erases from the very map this loop
    // walks.
    std::vector<callhandle> all;
    for (auto& [h, w] : s->waves_)
        all.push_back(h);
    for (callhandle h : all)
        s->unregisterWaves(h);
    {
        std::lock_guard<std::mutex> lock(s->sh->mtx);
        for (auto& [h, rec] : s->sh->calls)
            if (rec.audio)
                rec.audio->end();
        s->sh->calls.clear();
    }
    s->running = false;
}

void sipprovider::reload() {
    if (!s->running || !s->opts.devices.empty())
        return;
    std::vector<std::string> problems;
    std::vector<sipdevice> fresh = loadDevices(s->opts.configFile, &problems);
    for (const std::string& p : problems)
        logLine("sip", p);
    reload(std::move(fresh));
}

// Compares old and new lists by position and sends only the differences. With A, B, C loaded and
// A, B2 given, 0 is skipped, 1 is changed and 2 is marked removed, yet still counts as a device.
// If a third section comes back later, it takes index 2 again.
void sipprovider::reload(std::vector<sipdevice> fresh) {
    if (!s->running)
        return;
    // The shared table cannot grow while the stack uses it. Cutting from the end drops only new
    // devices, since the loaded ones never exceed the capacity.
    if (fresh.size() > s->sh->capacity()) {
        logLine("sip", "only " + std::to_string(s->sh->capacity()) + " devices can be added");
        fresh.resize(s->sh->capacity());
    }
    std::vector<devicechange> changes;
    const std::size_t n = std::max(fresh.size(), s->devices.size());
    for (std::size_t i = 0; i < n; ++i) {
        devicechange ch;
        ch.index = static_cast<std::uint32_t>(i);
        if (i >= fresh.size()) {
            // Already reported as removed by an earlier reload; the stack is not told twice.
            if (s->removed[i])
                continue;
            ch.remove = true;
            s->removed[i] = true;
        } else if (i >= s->devices.size()) {
            ch.cfg = fresh[i];
            s->devices.push_back(fresh[i]);
            s->removed.push_back(false);
        } else {
            // Equal settings are skipped only for a live device. A removed one that returns with
            // the same settings must still be sent, or it would stay down.
            if (!s->removed[i] && fresh[i] == s->devices[i])
                continue;
            // Unusable values are refused only when there are usable ones to keep. If the old
            // settings were invalid too, or the device had been removed, the new ones are taken
            // along with their reason.
            if (!s->removed[i] && !fresh[i].invalid.empty() && s->devices[i].invalid.empty()) {
                logLine("sip",
                        "device " + std::to_string(i) + " keeps its settings: " + fresh[i].invalid);
                continue;
            }
            ch.cfg = fresh[i];
            s->devices[i] = fresh[i];
            s->removed[i] = false;
        }
        changes.push_back(std::move(ch));
    }
    if (changes.empty())
        return;
    auto cmd = std::make_unique<command>();
    cmd->what = command::kind::reconfigure;
    cmd->changes = std::move(changes);
    cmd->done = std::make_shared<std::promise<void>>();
    // The future has to be taken before the push, which gives the command away. Only wait_for() is
    // used on it, never get(), so a promise dropped unfulfilled ends the wait without throwing
    // here.
    std::future<void> applied = cmd->done->get_future();
    if (!s->st->push(std::move(cmd)))
        return;
    // Binding takes a moment; a line opened right after finds the device
    // listening. The stack never waits for this thread, so this ends.
    if (applied.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        logLine("sip", "the changed devices are still being set up");
}

// Removed devices are included, which keeps the ids after them unchanged.
std::uint32_t sipprovider::deviceCount() const {
    return static_cast<std::uint32_t>(s->devices.size());
}

// Points into the device vector: a reload can overwrite the entry or move the whole vector, so the
// pointer should not be kept across one.
const sipdevice* sipprovider::deviceSettings(std::uint32_t localDevice) const {
    return localDevice < s->devices.size() ? &s->devices[localDevice] : nullptr;
}

// Returns a copy made under the lock. Before start, or for an unknown index, it is a default
// status, which reads as not listening.
devicestatus sipprovider::deviceStatus(std::uint32_t localDevice) const {
    if (!s->sh || localDevice >= s->devices.size())
        return {};
    std::lock_guard<std::mutex> lock(s->sh->mtx);
    return s->sh->status[localDevice];
}

telresult sipprovider::deviceCaps(std::uint32_t localDevice, linedevcaps& caps) const {
    if (localDevice >= s->devices.size())
        return errBadDeviceId;
    const sipdevice& d = s->devices[localDevice];
    devicestatus st = deviceStatus(localDevice);
    std::string name = d.name;
    if (name.empty()) {
        std::string where = d.registrar.empty() ? st.address : settingHost(d.registrar);
        name = d.user + "@" + where;
    }
    // Only one suffix is added, and not listening outranks the registration state. Registered
    // devices and those that do not register get none.
    if (!st.listening)
        name += " (not available)";
    else if (st.registration == devicestatus::reg::failed)
        name += " (not registered)";
    else if (st.registration == devicestatus::reg::registering)
        name += " (registering)";
    caps.name = name;
    caps.providerInfo = "SIP " + st.address + " " + transportName(d.transport);
    if (!st.problem.empty())
        caps.providerInfo += "; " + st.problem;
    caps.mediaModes = mediaUnknown | mediaInteractiveVoice | mediaAutomatedVoice | mediaG3Fax;
    caps.bearerModes = bearerVoice;
    caps.generateDigitModes = digitDtmf;
    caps.monitorDigitModes = digitDtmf;
    caps.maxActiveCalls = 1;
    return telOk;
}

telresult sipprovider::openDevice(std::uint32_t localDevice) {
    if (localDevice >= s->devices.size())
        return errBadDeviceId;
    if (!deviceStatus(localDevice).listening)
        return errResourceUnavail;
    s->sh->open[localDevice].store(true);
    return telOk;
}

// Unlike openDevice() this does not ask whether the device listens, so a line opened before its
// device was removed can still be closed.
void sipprovider::closeDevice(std::uint32_t localDevice) {
    if (s->sh && localDevice < s->devices.size())
        s->sh->open[localDevice].store(false);
}

telresult sipprovider::answer(callhandle call, std::uint32_t requestId) {
    if (!s->knows(call))
        return errInvalCallHandle;
    return s->send(command::kind::answer, call, requestId) ? telOk : errOperationFailed;
}

telresult sipprovider::drop(callhandle call, std::uint32_t requestId) {
    if (!s->knows(call))
        return errInvalCallHandle;
    return s->send(command::kind::drop, call, requestId) ? telOk : errOperationFailed;
}

telresult sipprovider::makeCall(std::uint32_t localDevice, callhandle call, std::uint32_t requestId,
                                const std::string& destination, const callparams& params) {
    (void)params;
    if (localDevice >= s->devices.size())
        return errBadDeviceId;
    if (!deviceStatus(localDevice).listening)
        return errResourceUnavail;
    std::string uri = s->uriFor(s->devices[localDevice], destination);
    if (uri.empty()) {
        logLine("sip", "cannot call \"" + destination + "\": not a SIP address, or no domain " +
                           "to call a number at (set dialdomain)");
        return errInvalParam;
    }
    auto audio = std::make_shared<callaudio>();
    {
        // The record is stored before the command is queued, so the call is already known when the
        // stack thread picks it up. Record and command share one audio object. If queueing fails,
        // the record is taken back below.
        std::lock_guard<std::mutex> lock(s->sh->mtx);
        sharedcall& rec = s->sh->calls[call];
        rec.device = localDevice;
        rec.destination = destination;
        rec.outbound = true;
        rec.audio = audio;
    }
    logLine("sip", "device " + std::to_string(localDevice) + ": calling " + uri);
    if (!s->send(command::kind::makeCall, call, requestId, uri, 0, audio, localDevice)) {
        std::lock_guard<std::mutex> lock(s->sh->mtx);
        s->sh->calls.erase(call);
        return errOperationFailed;
    }
    return telOk;
}

telresult sipprovider::blindTransfer(callhandle call, std::uint32_t requestId,
                                     const std::string& destination) {
    std::uint32_t dev = 0;
    std::string uri;
    if (telresult r = s->transferUri(call, destination, dev, uri); r != telOk)
        return r;
    logLine("sip", "device " + std::to_string(dev) + ": transferring to " + uri);
    return s->send(command::kind::transfer, call, requestId, uri) ? telOk : errOperationFailed;
}

telresult sipprovider::transferByCall(callhandle call, std::uint32_t requestId,
                                      const std::string& destination) {
    std::uint32_t dev = 0;
    std::string uri;
    if (telresult r = s->transferUri(call, destination, dev, uri); r != telOk)
        return r;
    logLine("sip", "device " + std::to_string(dev) + ": calling " + uri + " to transfer the call");
    return s->send(command::kind::consult, call, requestId, uri) ? telOk : errOperationFailed;
}

// Wave devices go first, while the record still holds the audio they came from; then the audio is
// ended and the record erased. The stack is told last, and without a stack that send simply does
// nothing.
void sipprovider::deallocateCall(callhandle call) {
    s->unregisterWaves(call);
    if (s->sh) {
        std::lock_guard<std::mutex> lock(s->sh->mtx);
        auto it = s->sh->calls.find(call);
        if (it != s->sh->calls.end()) {
            if (it->second.audio)
                it->second.audio->end();
            s->sh->calls.erase(it);
        }
    }
    s->send(command::kind::forget, call);
}

telresult sipprovider::generateDigits(callhandle call, const std::string& digits,
                                      std::uint32_t durationMs) {
    if (!s->knows(call))
        return errInvalCallHandle;
    // Request id 0 is sent because this method has none to pass on; the digits travel as the text
    // and the duration in milliseconds as the value.
    return s->send(command::kind::digits, call, 0, digits, durationMs) ? telOk : errOperationFailed;
}

void sipprovider::stopDigits(callhandle call) {
    s->send(command::kind::stopDigits, call);
}

void sipprovider::monitorDigits(callhandle call, std::uint32_t digitModes) {
    // Keys are always detected; the service passes on what is monitored.
    (void)call;
    (void)digitModes;
}

void sipprovider::monitorMedia(callhandle call, std::uint32_t mediaModes) {
    s->send(command::kind::monitorMedia, call, 0, {}, mediaModes);
}

telresult sipprovider::handoff(callhandle call, const std::string& fileName,
                               std::uint32_t mediaMode) {
    (void)fileName;
    if (!s->knows(call))
        return errInvalCallHandle;
    // No other application takes calls here. The service then lets go of the
    // call and drops it, which ends it here.
    logLine("sip", "no application takes calls of media mode " + std::to_string(mediaMode) +
                       "; the call is ended");
    return errTargetNotFound;
}

telresult sipprovider::callInfo(callhandle call, callinfo& info) const {
    if (!s->sh)
        return errInvalCallHandle;
    std::lock_guard<std::mutex> lock(s->sh->mtx);
    auto it = s->sh->calls.find(call);
    if (it == s->sh->calls.end())
        return errInvalCallHandle;
    const sharedcall& rec = it->second;
    info.callerIdFlags = rec.caller.flags;
    info.callerIdNumber = rec.caller.number;
    info.callerIdName = rec.caller.name;
    info.callerIdUri = rec.caller.uri;
    info.calledNumber = rec.destination;
    info.mediaMode = rec.mediaMode;
    info.bearerMode = bearerVoice;
    info.outbound = rec.outbound;
    info.noAudio = rec.connected && !rec.heard;
    return telOk;
}

// The first request for either direction registers both devices and remembers their ids. Asking
// for the output of call 7 registers "SIP call 7 in" and "SIP call 7 out"; asking for its input
// later just reads the stored id.
telresult sipprovider::waveId(callhandle call, const std::string& deviceClass,
                              std::uint32_t& id) const {
    bool in = deviceClass == deviceClassWaveIn;
    if (!in && deviceClass != deviceClassWaveOut)
        return errInvalDeviceClass;
    auto it = s->waves_.find(call);
    if (it == s->waves_.end()) {
        // Holding its own reference keeps the audio alive after the lock is released, so the wave
        // layer is called without the mutex held.
        std::shared_ptr<callaudio> audio;
        if (s->sh) {
            std::lock_guard<std::mutex> lock(s->sh->mtx);
            auto rec = s->sh->calls.find(call);
            if (rec == s->sh->calls.end())
                return errInvalCallHandle;
            audio = rec->second.audio;
        }
        // The call exists but has no audio yet. Nothing is remembered, so a later request can
        // succeed.
        if (!audio)
            return errResourceUnavail;
        state::waveids ids;
        std::string base = "SIP call " + std::to_string(call);
        ids.in = s->waves.registerDevice(wavedir::input, base + " in", audio->inputDevice());
        ids.out = s->waves.registerDevice(wavedir::output, base + " out", audio->outputDevice());
        it = s->waves_.emplace(call, ids).first;
    }
    id = in ? it->second.in : it->second.out;
    return telOk;
}

// The counters are copied as one set under the lock; `out` is unchanged when the result is false.
bool sipprovider::audioCounters(callhandle call, audiocounters& out) const {
    if (!s->sh)
        return false;
    std::lock_guard<std::mutex> lock(s->sh->mtx);
    auto it = s->sh->calls.find(call);
    if (it == s->sh->calls.end())
        return false;
    out = it->second.counters;
    return true;
}

} // namespace platform::sip

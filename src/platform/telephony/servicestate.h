// The inside of the telephony service, shared by its two sources: the
// public operations (telephony.cpp) and the bookkeeping and report handling
// (servicestate.cpp). Not for use outside this folder.
//
// The state lives in a shared object; queued reports hold it weakly, so a
// report that arrives after the service is gone does nothing. Loop thread
// only, except the sink's methods and nextCall.
#pragma once

#include "platform/telephony/provider.h"
#include "platform/telephony/telephony.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

struct telephonyservice::state : std::enable_shared_from_this<state> {
    explicit state(eventloop& l) : loop(l) {}

    enum class reqkind { answer, drop, makeCall, transfer };

    // The sink handed to one provider: every report goes through the loop.
    struct sink final : providersink {
        sink(std::weak_ptr<state> st, eventloop& l, std::uint32_t id,
             std::atomic<callhandle>& counter)
            : owner(std::move(st)), loop(l), providerId(id), nextCall(counter) {}

        callhandle newCallHandle() override { return nextCall.fetch_add(1); }
        void callState(std::uint32_t localDevice, callhandle call, std::uint32_t st,
                       std::uint32_t detail) override {
            later([=, id = providerId](state& self) {
                self.onCallState(id, localDevice, call, st, detail);
            });
        }
        void ringing(std::uint32_t localDevice, std::uint32_t ringCount) override {
            later(
                [=, id = providerId](state& self) { self.onRinging(id, localDevice, ringCount); });
        }
        void digitDetected(callhandle call, char digit, std::uint32_t digitMode) override {
            later([=, id = providerId](state& self) { self.onDigit(id, call, digit, digitMode); });
        }
        void digitsGenerated(callhandle call, std::uint32_t termination) override {
            later([=, id = providerId](state& self) { self.onGenerated(id, call, termination); });
        }
        void mediaDetected(callhandle call, std::uint32_t mediaMode) override {
            later([=, id = providerId](state& self) { self.onMedia(id, call, mediaMode); });
        }
        void requestCompleted(std::uint32_t requestId, telresult result) override {
            later([=, id = providerId](state& self) { self.onCompleted(id, requestId, result); });
        }

        // Runs `done` once no posted message waits: what the reports caused
        // (a key's message to its line, the line's to its script) has been
        // handled. Put back behind the queue at most this many times, so that
        // a loop kept busy by other work still answers.
        static constexpr unsigned settleRounds = 16;
        bool settle(std::function<void()> done) override {
            postnow now;
            return whenIdle(loop, std::move(done), settleRounds);
        }
        static bool whenIdle(eventloop& l, std::function<void()> done, unsigned rounds) {
            return l.postCall([&l, done = std::move(done), rounds]() mutable {
                if (rounds > 0 && l.isMessageWaiting())
                    (void)whenIdle(l, std::move(done), rounds - 1);
                else
                    done();
            });
        }

        // A report is a call event someone waits for: it wakes the loop at
        // once, even when it arises inside the media tick, whose finished
        // audio buffers may wait for a later wake-up.
        template <class F> void later(F f) {
            postnow now;
            loop.postCall([w = owner, f]() {
                if (auto self = w.lock())
                    f(*self);
            });
        }

        std::weak_ptr<state> owner;
        eventloop& loop;
        std::uint32_t providerId;
        std::atomic<callhandle>& nextCall;
    };

    struct provslot {
        provider* p = nullptr; // null once removed
        std::uint32_t id = 0;
        bool started = false;
        bool running = false; // started successfully and not stopped
        std::unique_ptr<sink> snk;
    };
    struct devref {
        std::uint32_t providerId;
        std::uint32_t local;
    };
    struct app {
        linecallback callback;
    };
    struct openline {
        lineapphandle app;
        std::uint32_t providerId;
        std::uint32_t local;
        std::uintptr_t instance;
        std::uint32_t privileges;
        std::uint32_t mediaModes;
        std::uint32_t statusMask = 0;
        std::uint32_t numRings = 0;
    };
    struct call {
        std::uint32_t providerId;
        std::uint32_t local;
        linehandle line = 0;  // 0: no application has it (orphan or released)
        std::uint32_t st = 0; // last state
        std::uint32_t digitModes = 0;
        std::uint32_t mediaModes = 0;
        bool generating = false;
        bool ownerSent = false; // the owner privilege has been delivered
        bool outbound = false;
        bool wasConnected = false; // it has reached callConnected at least once
    };
    struct pending {
        std::uint32_t providerId;
        linehandle line;
        callhandle call;
        reqkind kind;
        callhandle* out;
    };

    eventloop& loop;
    std::vector<provslot> providers;
    std::vector<devref> devices;
    std::map<lineapphandle, app> apps;
    std::map<linehandle, openline> lines;
    std::map<callhandle, call> calls;
    std::map<std::uint32_t, pending> requests;
    std::atomic<callhandle> nextCall{1};
    lineapphandle nextApp = 1;
    linehandle nextLine = 1;
    std::uint32_t nextRequest = 1;
    confighook hook;

    provslot* slot(std::uint32_t providerId) {
        for (auto& p : providers) {
            if (p.id == providerId && p.p)
                return &p;
        }
        return nullptr;
    }
    provider* prov(std::uint32_t providerId) {
        provslot* ps = slot(providerId);
        return ps && ps->running ? ps->p : nullptr;
    }
    const devref* dev(std::uint32_t deviceId) {
        if (deviceId >= devices.size() || !prov(devices[deviceId].providerId))
            return nullptr;
        return &devices[deviceId];
    }
    call* findCall(callhandle c) {
        auto it = calls.find(c);
        return it == calls.end() ? nullptr : &it->second;
    }
    // A call the application may act on: known, and held by an open line.
    call* ownedCall(callhandle c) {
        call* rec = findCall(c);
        if (!rec || rec->line == 0 || !lines.count(rec->line) || !prov(rec->providerId))
            return nullptr;
        return rec;
    }

    std::uint32_t newRequest() {
        std::uint32_t id = nextRequest;
        nextRequest = nextRequest >= 0x7FFFFFFFu ? 1 : nextRequest + 1;
        return id;
    }

    // Issues a request on an owned call: a new id, `send(provider, id)` (the
    // provider's operation), and, when the provider took it, the record its
    // later reply is matched with. The id, or the provider's immediate error.
    template <class F> telresult callRequest(call* rec, callhandle c, reqkind kind, F send) {
        std::uint32_t id = newRequest();
        telresult r = send(*prov(rec->providerId), id);
        if (r < 0)
            return r;
        requests[id] = {rec->providerId, rec->line, c, kind, nullptr};
        return static_cast<telresult>(id);
    }

    // A transfer of owned call `c` to `destination` (connected calls only,
    // a destination not empty), issued as callRequest does.
    template <class F>
    telresult transferRequest(callhandle c, const std::string& destination, F send) {
        call* rec = ownedCall(c);
        if (!rec)
            return errInvalCallHandle;
        if (rec->st != callConnected)
            return errInvalCallState;
        if (destination.empty())
            return errInvalParam;
        return callRequest(rec, c, reqkind::transfer, send);
    }

    // Starts the providers not started yet (at the first registration).
    void startProviders();
    // The device id table: every running provider's devices. While
    // applications are registered the ids they hold stay: devices a provider
    // gained are added after all others. With none registered it is laid
    // out afresh, in provider order.
    void rebuildDevices();
    // After a configuration dialog: devices the providers gained get ids,
    // and every application hears linemsg::create for each, before this
    // returns.
    void announceNewDevices();

    // Calls the application's callback now (loop thread, from a queued call).
    void deliver(linehandle line, std::uint32_t device, linemsg msg, std::uint32_t p1,
                 std::uint32_t p2, std::uint32_t p3);

    // Delivers later, through the loop, unless the line is closed by then.
    void deliverLater(linehandle line, std::uint32_t device, linemsg msg, std::uint32_t p1,
                      std::uint32_t p2, std::uint32_t p3);

    std::uint32_t nowMs() const { return static_cast<std::uint32_t>(loop.now().count()); }

    // The application lets go of a call: it hears nothing more of it; the
    // service drops it when `dropIt` (unless it is idle already) and
    // releases the handle at its idle state.
    void release(callhandle c, call& rec, bool dropIt);

    // Forgets a line: its requests, its calls (dropped, released); the
    // device is closed with its last line.
    void closeLine(linehandle line);

    // The first line open as owner on a device, for a new call.
    linehandle ownerLine(std::uint32_t providerId, std::uint32_t local);

    // ---- reports, on the loop thread (one per providersink method) ----
    void onCallState(std::uint32_t providerId, std::uint32_t local, callhandle c, std::uint32_t st,
                     std::uint32_t detail);
    void onRinging(std::uint32_t providerId, std::uint32_t local, std::uint32_t count);
    void onDigit(std::uint32_t providerId, callhandle c, char digit, std::uint32_t mode);
    void onGenerated(std::uint32_t providerId, callhandle c, std::uint32_t term);
    void onMedia(std::uint32_t providerId, callhandle c, std::uint32_t mode);
    void onCompleted(std::uint32_t providerId, std::uint32_t id, telresult result);
};

} // namespace platform

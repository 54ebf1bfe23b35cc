// The telephony service's bookkeeping: which line owns which call, the
// event rules every provider gets (the owner privilege on an application's
// first event of a call, only what is monitored, a generation cancelled by
// the call ending, nothing for closed lines or released calls), and the
// handling of each report once it has reached the loop thread.
#include "platform/telephony/servicestate.h"

#include <algorithm>

namespace platform {

// The started flag is set before the attempt and stays set when start() returns false, so a later
// call skips that provider. From then on running alone decides whether prov() hands it out.
void telephonyservice::state::startProviders() {
    for (auto& p : providers) {
        if (!p.p || p.started)
            continue;
        p.started = true;
        // The sink must exist before start() runs, because the provider may report through it from
        // inside that call. The slot owns it.
        p.snk = std::make_unique<sink>(weak_from_this(), loop, p.id, nextCall);
        p.running = p.p->start(*p.snk);
    }
}

// A device id is an index into devices, so while applications are registered entries are only
// appended. Example: provider A has 2 devices and B has 1, giving ids 0, 1 and 2. If A gains a
// third, the pair (A, 2) is not known yet and gets id 3, while B keeps 2.
void telephonyservice::state::rebuildDevices() {
    if (apps.empty())
        devices.clear();
    for (auto& p : providers) {
        if (!p.p || !p.running)
            continue;
        std::uint32_t n = p.p->deviceCount();
        for (std::uint32_t i = 0; i < n; ++i) {
            bool known = std::any_of(devices.begin(), devices.end(), [&](const devref& d) {
                return d.providerId == p.id && d.local == i;
            });
            if (!known)
                devices.push_back({p.id, i});
        }
    }
}

void telephonyservice::state::announceNewDevices() {
    if (apps.empty())
        return;
    const std::size_t before = devices.size();
    rebuildDevices();
    // Callbacks are copied out first, since one that registers or shuts down an application would
    // change apps during the walk.
    std::vector<linecallback> callbacks;
    for (auto& [h, a] : apps)
        if (a.callback)
            callbacks.push_back(a.callback);
    for (std::size_t id = before; id < devices.size(); ++id)
        for (const linecallback& cb : callbacks)
            cb(0, linemsg::create, 0, static_cast<std::uint32_t>(id), 0, 0);
}

// Line and application are looked up at the moment of delivery, so a caller may pass a handle that
// an earlier callback has closed: the event is then dropped silently.
void telephonyservice::state::deliver(linehandle line, std::uint32_t device, linemsg msg,
                                      std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
    auto l = lines.find(line);
    if (l == lines.end())
        return;
    auto a = apps.find(l->second.app);
    if (a == apps.end() || !a->second.callback)
        return;
    // A copy: the callback may shut its application down while it runs.
    linecallback cb = a->second.callback;
    cb(device, msg, l->second.instance, p1, p2, p3);
}

void telephonyservice::state::deliverLater(linehandle line, std::uint32_t device, linemsg msg,
                                           std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
    loop.postCall([w = weak_from_this(), line, device, msg, p1, p2, p3]() {
        if (auto self = w.lock())
            self->deliver(line, device, msg, p1, p2, p3);
    });
}

// Clearing the line first makes the call an orphan that later reports deliver nothing for. An idle
// call is deallocated and erased here; otherwise the record stays until onCallState sees callIdle.
void telephonyservice::state::release(callhandle c, call& rec, bool dropIt) {
    rec.line = 0;
    provider* p = prov(rec.providerId);
    if (rec.generating) {
        rec.generating = false;
        if (p)
            p->stopDigits(c);
    }
    if (rec.st == callIdle) {
        if (p)
            p->deallocateCall(c);
        // rec refers into this map, so neither this function nor its caller may use it after the
        // erase.
        calls.erase(c);
        return;
    }
    if (dropIt && p)
        p->drop(c, 0);
}

void telephonyservice::state::closeLine(linehandle line) {
    auto it = lines.find(line);
    if (it == lines.end())
        return;
    openline ol = it->second;
    // The line goes before its calls are released, so nothing more can be delivered to it and the
    // search for other lines on the device below does not count it.
    lines.erase(it);
    for (auto r = requests.begin(); r != requests.end();) {
        if (r->second.line == line)
            r = requests.erase(r);
        else
            ++r;
    }
    // Handles are gathered first because release() may erase from calls, which would break a loop
    // running over the map.
    std::vector<callhandle> mine;
    for (auto& [h, rec] : calls) {
        if (rec.line == line)
            mine.push_back(h);
    }
    for (callhandle h : mine) {
        if (call* rec = findCall(h))
            release(h, *rec, true);
    }
    bool last = std::none_of(lines.begin(), lines.end(), [&](const auto& kv) {
        return kv.second.providerId == ol.providerId && kv.second.local == ol.local;
    });
    // This comes after the releases because a provider expects the drops of a device's calls
    // before closeDevice.
    if (last) {
        if (provider* p = prov(ol.providerId))
            p->closeDevice(ol.local);
    }
}

linehandle telephonyservice::state::ownerLine(std::uint32_t providerId, std::uint32_t local) {
    for (auto& [h, ol] : lines) {
        if (ol.providerId == providerId && ol.local == local && (ol.privileges & privilegeOwner))
            return h;
    }
    return 0;
}

void telephonyservice::state::onCallState(std::uint32_t providerId, std::uint32_t local,
                                          callhandle c, std::uint32_t st, std::uint32_t detail) {
    provider* p = prov(providerId);
    if (!p || c == 0)
        return;
    call* rec = findCall(c);
    if (!rec) {
        // A call the service does not know yet must be a new incoming one;
        // anything else is a report about a call already released.
        if (st != callOffering)
            return;
        call fresh{providerId, local};
        fresh.line = ownerLine(providerId, local);
        rec = &calls.emplace(c, fresh).first->second;
        if (rec->line == 0) {
            // Nobody to offer it to (the device was closed meanwhile).
            rec->st = st;
            p->drop(c, 0);
            return;
        }
    }
    if (rec->providerId != providerId)
        return;
    rec->st = st;
    if (st == callConnected)
        rec->wasConnected = true;
    if (rec->line == 0) {
        // Released: end it and forget it.
        if (st == callIdle) {
            p->deallocateCall(c);
            calls.erase(c);
        } else if (st == callDisconnected) {
            p->drop(c, 0);
        }
        return;
    }
    // Copied because the callback below may release the call and leave rec dangling; for the same
    // reason the call is looked up again before ownerSent is touched.
    linehandle line = rec->line;
    // A cancelled generation is told before the state that ended it. Clearing the flag makes
    // onGenerated ignore a completion still queued.
    if (rec->generating && (st == callDisconnected || st == callIdle)) {
        rec->generating = false;
        p->stopDigits(c);
        deliver(line, c, linemsg::generate, generateCancelled, 0, nowMs());
    }
    std::uint32_t priv = 0;
    if (call* again = findCall(c); again && !again->ownerSent) {
        again->ownerSent = true;
        priv = privilegeOwner;
    }
    deliver(line, c, linemsg::callState, st, detail, priv);
}

void telephonyservice::state::onRinging(std::uint32_t providerId, std::uint32_t local,
                                        std::uint32_t count) {
    if (!prov(providerId))
        return;
    // Handles are collected first, as a callback may open or close lines; deliver() skips those
    // closed meanwhile.
    std::vector<linehandle> targets;
    for (auto& [h, ol] : lines) {
        if (ol.providerId == providerId && ol.local == local && (ol.statusMask & lineDevRinging))
            targets.push_back(h);
    }
    for (linehandle h : targets)
        deliver(h, h, linemsg::lineDevState, lineDevRinging, 0, count);
}

void telephonyservice::state::onDigit(std::uint32_t providerId, callhandle c, char digit,
                                      std::uint32_t mode) {
    call* rec = findCall(c);
    if (!rec || rec->providerId != providerId || rec->line == 0 || !(rec->digitModes & mode))
        return;
    // The cast avoids sign extension where char is signed: byte 0xE9 arrives as 233, not
    // 4294967273.
    deliver(rec->line, c, linemsg::monitorDigits, static_cast<unsigned char>(digit), mode, nowMs());
}

void telephonyservice::state::onGenerated(std::uint32_t providerId, callhandle c,
                                          std::uint32_t term) {
    call* rec = findCall(c);
    if (!rec || rec->providerId != providerId || rec->line == 0 || !rec->generating)
        return;
    rec->generating = false;
    deliver(rec->line, c, linemsg::generate, term, 0, nowMs());
}

void telephonyservice::state::onMedia(std::uint32_t providerId, callhandle c, std::uint32_t mode) {
    call* rec = findCall(c);
    if (!rec || rec->providerId != providerId || rec->line == 0 || !(rec->mediaModes & mode))
        return;
    deliver(rec->line, c, linemsg::monitorMedia, mode, 0, 0);
}

void telephonyservice::state::onCompleted(std::uint32_t providerId, std::uint32_t id,
                                          telresult result) {
    auto it = requests.find(id);
    if (it == requests.end() || it->second.providerId != providerId)
        return;
    pending pr = it->second;
    // The entry is copied and removed before the reply, so a repeated completion finds nothing and
    // the callback may issue new requests.
    requests.erase(it);
    std::uint32_t p3 = 0;
    if (pr.kind == reqkind::makeCall) {
        call* rec = findCall(pr.call);
        if (result == telOk && rec && rec->line == pr.line) {
            // The handle is stored before the reply is delivered, so the callback can already read
            // it there.
            if (pr.out)
                *pr.out = pr.call;
            p3 = pr.call;
        } else if (rec && rec->line == pr.line) {
            // No call exists after a failed placement; if the provider
            // reported some state anyway, end it.
            if (rec->st == 0)
                calls.erase(pr.call);
            else
                release(pr.call, *rec, true);
        }
    }
    // A negative error travels as its unsigned 32-bit pattern: -5 becomes 4294967291.
    deliver(pr.line, 0, linemsg::reply, id, static_cast<std::uint32_t>(result), p3);
}

} // namespace platform

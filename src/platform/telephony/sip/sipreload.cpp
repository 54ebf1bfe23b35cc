// The stack thread's side of live changes to the devices: a new device is
// bound and registers, a changed one registers again (or, when it needs
// other transports, is bound again once its calls have ended), a removed one
// closes its transports. Devices keep their index, so the device ids of the
// others never change, and no call is dropped by a change.
#include "platform/telephony/sip/sipstack.h"

#include "platform/telephony/sip/sipmwi.h"

#include "platform/base/log.h"

namespace platform::sip {

namespace {

// Whether new settings can keep the transports the old ones opened. A
// device on the any-address orders its contacts by the route toward its
// registrar: a new registrar binds it again. The TLS transport loads the
// `tlsca` file when it is made.
bool sameTransports(const sipdevice& a, const sipdevice& b) {
    bool any = a.bind.host == "0.0.0.0" || a.bind.host == "::";
    return a.bind == b.bind && a.transport == b.transport && (!any || a.registrar == b.registrar) &&
           (a.transport != siptransport::tls || a.tlsCa == b.tlsCa);
}

} // namespace

bool stack::hasCalls(const stackdevice& d) const {
    for (const auto& [h, c] : calls)
        if (c->dev == &d)
            return true;
    return false;
}

void stack::applyChanges(std::vector<devicechange>& changes) {
    for (devicechange& ch : changes) {
        if (ch.index >= sh.capacity())
            continue; // the loop side never asks for more
        while (devs.size() <= ch.index) {
            stackdevice& d = devs.emplace_back();
            d.owner = this;
            d.index = static_cast<std::uint32_t>(devs.size() - 1);
            d.closed = true; // nothing started yet
        }
        applyChange(devs[ch.index], std::move(ch));
    }
}

void stack::applyChange(stackdevice& d, devicechange change) {
    const std::string name = "device " + std::to_string(d.index);
    d.pending.reset();
    if (!d.sip) {
        // Not running (new, removed, or never started): start it as at
        // start-up.
        if (change.remove) {
            std::lock_guard<std::mutex> lock(sh.mtx);
            sh.status[d.index] = devicestatus{};
            sh.status[d.index].problem = "removed from the configuration";
            return;
        }
        d.cfg = std::move(change.cfg);
        setupDevice(d);
        return;
    }
    if (change.rebind) {
        if (hasCalls(d)) {
            d.pending = std::make_unique<devicechange>(std::move(change));
            return;
        }
        rebindDevice(d);
        return;
    }
    if (!change.remove && sameTransports(d.cfg, change.cfg)) {
        logLine("sip", name + ": new settings");
        reregister(d, std::move(change.cfg));
        return;
    }
    if (hasCalls(d)) {
        logLine("sip", name + (change.remove ? " is removed" : " is set up again") +
                           " when its call has ended");
        d.pending = std::make_unique<devicechange>(std::move(change));
        return;
    }
    stopDevice(d);
    if (change.remove) {
        logLine("sip", name + " removed: it takes no more calls");
        std::lock_guard<std::mutex> lock(sh.mtx);
        sh.status[d.index] = devicestatus{};
        sh.status[d.index].problem = "removed from the configuration";
        return;
    }
    sipdevice old = d.cfg;
    d.cfg = std::move(change.cfg);
    setupDevice(d);
    if (!d.sip && old.invalid.empty()) {
        // The new address cannot be had: back to where it was, so that the
        // line keeps working.
        logLine("sip", name + " keeps its old settings");
        d.cfg = std::move(old);
        setupDevice(d);
    }
}

void stack::callGone(stackdevice& d) {
    if (d.pending && !hasCalls(d)) {
        std::unique_ptr<devicechange> change = std::move(d.pending);
        applyChange(d, std::move(*change));
    }
}

void stack::reregister(stackdevice& d, sipdevice cfg) {
    // Un-REGISTERs at the old registrar (the library sends it as the
    // registration goes).
    d.reg = static_cast<struct sipreg*>(mem_deref(d.reg));
    // Message-waiting subscribers were taken under the old rules of who may
    // subscribe: they are ended, and subscribe again under the new ones.
    if (mwi && (cfg.mwiPassword != d.cfg.mwiPassword || cfg.acceptFrom != d.cfg.acceptFrom ||
                cfg.registrar != d.cfg.registrar || cfg.outboundProxy != d.cfg.outboundProxy ||
                cfg.user != d.cfg.user))
        mwi->deviceClosing(d);
    d.cfg = std::move(cfg);
    {
        std::lock_guard<std::mutex> lock(sh.mtx);
        devicestatus& st = sh.status[d.index];
        st.registration = devicestatus::reg::none;
        st.problem.clear();
    }
    deriveAddresses(d);
    startRegistration(d);
}

void stack::stopDevice(stackdevice& d) {
    if (mwi)
        mwi->deviceClosing(d);
    d.reg = static_cast<struct sipreg*>(mem_deref(d.reg)); // un-REGISTER
    d.lsnr = static_cast<struct sip_lsnr*>(mem_deref(d.lsnr));
    d.gate = static_cast<struct sip_lsnr*>(mem_deref(d.gate));
    d.evsock = static_cast<struct sipevent_sock*>(mem_deref(d.evsock));
    d.sock = static_cast<struct sipsess_sock*>(mem_deref(d.sock));
    if (d.sip) {
        // At once: the address may be bound again right after.
        sip_close(d.sip, true);
        d.sip = static_cast<struct sip*>(mem_deref(d.sip));
    }
    d.tls = static_cast<struct tls*>(mem_deref(d.tls));
    releaseLingering(&d);
    d.cappedSockets.clear(); // went with the transports
    d.byeCaps.clear();
    d.laddr = {};
    d.listening.clear();
    d.contactHost.clear();
    d.aor.clear();
    d.routeUri.clear();
    d.current = 0;
    d.closed = true;
    std::lock_guard<std::mutex> lock(sh.mtx);
    sh.status[d.index].listening = false;
    sh.status[d.index].registration = devicestatus::reg::none;
}

} // namespace platform::sip

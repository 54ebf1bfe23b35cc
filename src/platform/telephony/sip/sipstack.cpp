// The stack thread: start-up, the line devices (transports, registration),
// the command queue and shut-down. Calls are in sipcall.cpp, their media in
// sipmedia.cpp.
#include "platform/telephony/sip/sipstack.h"

#include "platform/eventloop/eventloop.h"

#include "platform/base/fdlimit.h"
#include "platform/base/log.h"
#include "platform/telephony/sip/sipmwi.h"

#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::sip {

namespace {

// libre's global set-up is done once per process. A second stack skips it and reads the stored
// result, so a failure the first time also stops every later start.
std::once_flag libreOnce;
int libreInitResult = 0;

// How long shut-down waits for the last transactions (BYE, un-REGISTER).
constexpr unsigned quitGraceMs = 1500;
// Registration lifetime asked for; the library renews it before it ends.
constexpr std::uint32_t registerSeconds = 600;
// Ports tried above the previous device's for a device without a port.
constexpr unsigned portTries = 200;

// %J is the SIP library's own conversion for a socket address with its port, which is why this
// goes through re_snprintf and not snprintf.
std::string addrText(const struct sa* a) {
    char buf[80];
    re_snprintf(buf, sizeof buf, "%J", a);
    return buf;
}

// A device's stack has finished its last transactions after sip_close().
void exitHandler(void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    d->owner->onStackClosed(*d);
}

// The msg argument is null when no answer came at all, and err then says why.
void registerResponse(int err, const struct sip_msg* msg, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    d->owner->onRegistration(*d, err, msg);
}

// Returning true tells the library that the request is dealt with, so the session and event
// sockets never see it.
bool gateHandler(const struct sip_msg* msg, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    return d->owner->screenRequest(*d, msg);
}

void connHandler(const struct sip_msg* msg, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    d->owner->onIncoming(*d, msg);
}

// Out-of-dialog requests the session socket does not take (OPTIONS pings).
// A SUBSCRIBE outside any dialog (message-waiting, sipmwi.h).
bool mwiSubscribe(const struct sip_msg* msg, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    return d->owner->mwi ? d->owner->mwi->onSubscribe(*d, msg) : false;
}

bool requestHandler(const struct sip_msg* msg, void* arg) {
    auto* d = static_cast<stackdevice*>(arg);
    if (pl_strcmp(&msg->met, "OPTIONS") == 0) {
        (void)sip_replyf(d->sip, msg, 200, "OK",
                         "%s"
                         "Allow-Events: message-summary\r\n"
                         "Accept: application/sdp\r\n"
                         "Content-Length: 0\r\n\r\n",
                         allowHeader);
        return true;
    }
    if (takeUpdate(*d, msg))
        return true;
    // A line is not a registrar: a phone pointed at it by mistake is told so
    // (and logged once, however often it retries).
    if (pl_strcmp(&msg->met, "REGISTER") == 0) {
        (void)sip_replyf(d->sip, msg, 405, "Method Not Allowed", "%sContent-Length: 0\r\n\r\n",
                         allowHeader);
        std::string from = sourceOf(msg).text();
        if (d->registerSources.size() < 256 && d->registerSources.insert(from).second)
            logLine("sip", "device " + std::to_string(d->index) + ": REGISTER from " + from +
                               " refused (405): this line is not a registrar");
        return true;
    }
    // An ACK that no call wants (one for a refusal sent without a
    // transaction) ends there without a word.
    return pl_strcmp(&msg->met, "ACK") == 0;
}

// The packet is not null-terminated, so its length has to travel with the pointer.
void traceHandler(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                  const std::uint8_t* pkt, std::size_t len, void* arg) {
    (void)arg;
    char head[200];
    re_snprintf(head, sizeof head, "%s %s %J -> %J", tx ? "out" : "in", sip_transp_name(tp), src,
                dst);
    logBlock("sip trace", head,
             traceText(std::string_view(reinterpret_cast<const char*>(pkt), len)));
}

void queueHandler(int id, void* data, void* arg) {
    (void)id;
    // Takes back the ownership that push() released: the command is freed when onCommand()
    // returns, which therefore only borrows it.
    std::unique_ptr<command> c(static_cast<command*>(data));
    static_cast<stack*>(arg)->onCommand(c.get());
}

// Ends re_main() in run() when the grace time is over, even if some peer never answered.
void quitTimeout(void* arg) {
    (void)arg;
    re_cancel();
}

} // namespace

stack::stack(std::vector<sipdevice> devices, const provideroptions& options, shared& state)
    : opts(options), sh(state), devs(devices.size()),
      mediaTimer([](void* self) { static_cast<stack*>(self)->tick(); }, this) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devs[i].owner = this;
        devs[i].index = static_cast<std::uint32_t>(i);
        devs[i].cfg = std::move(devices[i]);
    }
    tmr_init(&quitTimer);
    tmr_init(&connTimer);
    mwi = std::make_unique<mwinotifier>(*this);
}

stack::~stack() {
    stop();
}

// Blocks until run() has tried every device. The sink is stored before the thread is created, so
// the thread sees it without a lock.
bool stack::start(providersink& s) {
    sink = &s;
    thread = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lock(startMtx);
    // The predicate covers the case where run() notifies before this thread has begun to wait.
    startCv.wait(lock, [this] { return started; });
    if (!startOk) {
        lock.unlock();
        // run() still tears down after reporting the failure. Joining waits for that and leaves
        // the thread not joinable, so a later stop() returns at once.
        thread.join();
        return false;
    }
    return true;
}

// A second call, such as the destructor's after an explicit stop(), finds nothing to join and does
// nothing.
void stack::stop() {
    if (!thread.joinable())
        return;
    auto c = std::make_unique<command>();
    c->what = command::kind::quit;
    push(std::move(c));
    thread.join();
}

bool stack::push(std::unique_ptr<command> c) {
    // run() clears the queue pointer under this same lock, so the queue cannot go away between the
    // check and the push.
    std::lock_guard<std::mutex> lock(queueMtx);
    if (!queue)
        return false;
    // The queue carries a raw pointer. If the push fails, c still owns the command and frees it on
    // return.
    if (mqueue_push(queue, 0, c.get()) != 0)
        return false;
    c.release(); // the queue handler owns it now
    return true;
}

bool stack::bindDevice(stackdevice& d, std::uint16_t port, std::string& why) {
    struct sa addr {};
    std::string host = d.cfg.bind.host;
    int err = sa_set_str(&addr, host.c_str(), port);
    if (err) {
        why = "bind address " + host + " is not an IP address";
        return false;
    }
    // The any-address listens on every interface's address, one transport
    // each, so that each Contact names an address the peer reached.
    struct sa registrar {};
    bool haveRegistrar = !d.cfg.registrar.empty() && settingAddress(d.cfg.registrar, registrar);
    d.toward = registrar;
    d.haveToward = haveRegistrar;
    std::vector<struct sa> addrs = listenAddresses(addr, haveRegistrar ? &registrar : nullptr);
    if (addrs.empty()) {
        why = "no interface has an address for " + host;
        return false;
    }
    addr = addrs.front();
    struct sip* sip = nullptr;
    err = sip_alloc(&sip, dnsc, 32, 32, 32, "Kepora/0.1", exitHandler, &d);
    if (err) {
        why = std::string("cannot start SIP: ") + std::strerror(err);
        return false;
    }
    // First in line after the library's transactions: it sees every new
    // request before the session and event sockets do.
    err = sip_listen(&d.gate, sip, true, gateHandler, &d);
    if (err) {
        why = std::string("cannot start SIP: ") + std::strerror(err);
        mem_deref(sip);
        return false;
    }
    auto fail = [&](const char* what, int e) {
        why = std::string(what) + " " + addrText(&addr) + ": " + std::strerror(e);
        d.gate = static_cast<struct sip_lsnr*>(mem_deref(d.gate));
        sip_close(sip, true);
        mem_deref(sip);
        d.tls = static_cast<struct tls*>(mem_deref(d.tls));
        return false;
    };
    err = sip_transp_add(sip, SIP_TRANSP_UDP, &addr);
    if (err)
        return fail("cannot listen (udp) on", err);
    if (port == 0) {
        // The port the system chose; the other transport takes the same.
        struct sa bound {};
        if (sip_transp_laddr(sip, &bound, SIP_TRANSP_UDP, nullptr) == 0)
            sa_set_port(&addr, sa_port(&bound));
    }
    if (d.cfg.transport == siptransport::tls) {
        err = tls_alloc(&d.tls, TLS_METHOD_SSLV23, nullptr, nullptr);
        if (!err)
            err = tls_set_selfsigned_rsa(d.tls, "kepora", 2048);
        if (err)
            return fail("cannot set up TLS on", err);
        std::string tlsWhy;
        if (!setupTlsChecks(d, tlsWhy)) {
            fail("cannot set up TLS on", EINVAL);
            why = tlsWhy;
            return false;
        }
        err = sip_transp_add(sip, SIP_TRANSP_TLS, &addr, d.tls);
        if (err)
            return fail("cannot listen (tls) on", err);
    } else {
        err = sip_transp_add(sip, SIP_TRANSP_TCP, &addr);
        if (err)
            return fail("cannot listen (tcp) on", err);
    }
    d.listening = {addr};
    for (std::size_t k = 1; k < addrs.size(); ++k) {
        struct sa more = addrs[k];
        sa_set_port(&more, sa_port(&addr));
        int e = sip_transp_add(sip, SIP_TRANSP_UDP, &more);
        if (!e)
            e = d.cfg.transport == siptransport::tls
                    ? sip_transp_add(sip, SIP_TRANSP_TLS, &more, d.tls)
                    : sip_transp_add(sip, SIP_TRANSP_TCP, &more);
        if (e)
            logLine("sip", "device " + std::to_string(d.index) + ": cannot listen on " +
                               addrText(&more) + ": " + std::strerror(e));
        else
            d.listening.push_back(more);
    }
    err = sipsess_listen(&d.sock, sip, 32, connHandler, &d);
    if (!err)
        err = sipevent_listen(&d.evsock, sip, 32, 32, mwiSubscribe, &d);
    if (!err)
        err = sip_listen(&d.lsnr, sip, true, requestHandler, &d);
    if (err) {
        d.lsnr = static_cast<struct sip_lsnr*>(mem_deref(d.lsnr));
        d.gate = static_cast<struct sip_lsnr*>(mem_deref(d.gate));
        if (mwi)
            mwi->deviceClosing(d);
        d.evsock = static_cast<struct sipevent_sock*>(mem_deref(d.evsock));
        d.sock = static_cast<struct sipsess_sock*>(mem_deref(d.sock));
        return fail("cannot take calls on", err);
    }
    if (opts.traceSip)
        sip_set_trace_handler(sip, traceHandler);
    d.sip = sip;
    d.laddr = addr;
    return true;
}

void stack::setupDevice(stackdevice& d) {
    if (!d.cfg.invalid.empty()) {
        std::lock_guard<std::mutex> lock(sh.mtx);
        devicestatus& st = sh.status[d.index];
        st = devicestatus{};
        st.problem = d.cfg.invalid;
        logLine("sip", "device " + std::to_string(d.index) + " is not started: " + d.cfg.invalid);
        return;
    }
    std::string why;
    bool ok = false;
    if (d.cfg.bind.port != 0) {
        ok = bindDevice(d, d.cfg.bind.port, why);
    } else if (d.rebindPort != 0) {
        ok = bindDevice(d, d.rebindPort, why);
    } else if (d.index == 0) {
        ok = bindDevice(d, 0, why);
    } else {
        for (unsigned i = 0; i < portTries && !ok && nextPort + i <= 65535; ++i)
            ok = bindDevice(d, static_cast<std::uint16_t>(nextPort + i), why);
    }
    {
        std::lock_guard<std::mutex> lock(sh.mtx);
        devicestatus& st = sh.status[d.index];
        st = devicestatus{};
        st.listening = ok;
        st.address =
            ok ? addrText(&d.laddr) : d.cfg.bind.host + ":" + std::to_string(d.cfg.bind.port);
        st.problem = ok ? std::string() : why;
    }
    if (!ok) {
        logLine("sip", "device " + std::to_string(d.index) + ": " + why);
        return;
    }
    nextPort = static_cast<std::uint16_t>(sa_port(&d.laddr) + 1);
    // A TCP listening socket made now gets the longer queue at the next scan.
    backlogRaised = false;
    d.contactHost = addrText(&d.laddr);
    deriveAddresses(d);
    struct sa written {};
    bool every = sa_set_str(&written, d.cfg.bind.host.c_str(), 0) == 0 && sa_is_any(&written);
    logLine("sip", "device " + std::to_string(d.index) + " listens on " +
                       (every ? "every interface, port " + std::to_string(sa_port(&d.laddr)) +
                                    ", contact " + d.contactHost
                              : d.contactHost) +
                       " (" + transportName(d.cfg.transport) + ") as " + d.aor);
    startRegistration(d);
}

// Rebuilds everything that follows from cfg, so it serves both a fresh bind and a re-registration
// on transports that stay open.
void stack::deriveAddresses(stackdevice& d) {
    const char* tp = d.cfg.transport == siptransport::udp   ? ""
                     : d.cfg.transport == siptransport::tcp ? "tcp"
                                                            : "tls";
    if (d.cfg.registrar.empty())
        d.aor = "sip:" + d.cfg.user + "@" + d.contactHost;
    else
        d.aor = "sip:" + d.cfg.user + "@" + settingHost(d.cfg.registrar);
    d.routeUri.clear();
    if (!d.cfg.outboundProxy.empty()) {
        d.routeUri = settingUri(d.cfg.outboundProxy, tp);
        // The lr parameter marks a loose route. It is added only to a usable URI, so an empty
        // routeUri keeps meaning that there is no proxy.
        if (!d.routeUri.empty())
            d.routeUri += ";lr";
    }
    sourcelist accept;
    std::string bad;
    (void)sourcelist::parse(d.cfg.acceptFrom, accept, bad); // checked when it was read
    // This replaces the policy and with it the servers learned so far, so learnServers() has to
    // run after it.
    d.policy = callpolicy(!d.cfg.registrar.empty() || !d.cfg.outboundProxy.empty(), accept);
    learnServers(d);
}

void stack::startRegistration(stackdevice& d) {
    d.lastReg = devicestatus::reg::none;
    d.lastRegCode = -1;
    if (d.cfg.registrar.empty())
        return;
    const char* tp = d.cfg.transport == siptransport::udp   ? ""
                     : d.cfg.transport == siptransport::tcp ? "tcp"
                                                            : "tls";
    struct sa registrar {};
    if (sa_is_loopback(&d.laddr) && settingAddress(d.cfg.registrar, registrar) &&
        !sa_is_loopback(&registrar))
        logLine("sip", "device " + std::to_string(d.index) + ": warning: it listens on " +
                           d.contactHost + ", a loopback address the registrar " + d.cfg.registrar +
                           " cannot reach; bind=0.0.0.0:" + std::to_string(sa_port(&d.laddr)) +
                           " listens on every interface");
    std::string regUri = settingUri(d.cfg.registrar, tp);
    const char* routes[1] = {d.routeUri.c_str()};
    int err =
        regUri.empty()
            ? EINVAL
            : sipreg_register(&d.reg, d.sip, regUri.c_str(), d.aor.c_str(),
                              d.cfg.displayName.empty() ? nullptr : d.cfg.displayName.c_str(),
                              d.aor.c_str(), registerSeconds, d.cfg.user.c_str(),
                              d.routeUri.empty() ? nullptr : routes, d.routeUri.empty() ? 0 : 1, 0,
                              registerAuth, &d, false, registerResponse, &d, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(sh.mtx);
    devicestatus& st = sh.status[d.index];
    if (err) {
        st.registration = devicestatus::reg::failed;
        st.problem = "cannot register at \"" + d.cfg.registrar + "\"";
        logLine("sip", "device " + std::to_string(d.index) + ": " + st.problem);
    } else {
        st.registration = devicestatus::reg::registering;
        logLine("sip",
                "device " + std::to_string(d.index) + " (" + d.aor + ") registering at " + regUri);
    }
}

void stack::onRegistration(stackdevice& d, int err, const struct sip_msg* msg) {
    // Only the registrar (or the proxy on the way) answers our REGISTER: its
    // address is one calls may come from.
    if (msg)
        d.policy.learnServer(sourceOf(msg));
    if (msg && msg->scode < 200)
        return;
    bool ok = !err && msg && msg->scode < 300;
    int code = msg ? msg->scode : 0;
    std::string why;
    if (!ok)
        why = msg ? std::to_string(msg->scode) + " " +
                        std::string(msg->reason.p ? msg->reason.p : "", msg->reason.l)
                  : std::string(std::strerror(err));
    // A refused certificate ends the connection before any answer: the
    // reason is the check's, not the socket's.
    if (!ok && !msg && !d.tlsProblem.empty())
        why = d.tlsProblem;
    if (ok || msg)
        d.tlsProblem.clear();
    auto now = ok ? devicestatus::reg::registered : devicestatus::reg::failed;
    {
        std::lock_guard<std::mutex> lock(sh.mtx);
        devicestatus& st = sh.status[d.index];
        st.registration = now;
        st.problem = ok ? std::string() : "registration failed: " + why;
    }
    // One log line per change (renewals and retries repeat silently).
    if (now != d.lastReg || code != d.lastRegCode) {
        logLine("sip", "device " + std::to_string(d.index) + " (" + d.aor + ") " +
                           (ok ? std::string("registered") : "not registered: " + why));
    }
    d.lastReg = now;
    d.lastRegCode = code;
}

void stack::run() {
    // So that top -H and /proc/PID/task/*/comm tell it from the loop thread.
    pthread_setname_np(pthread_self(), "kepora-sip");
    std::call_once(libreOnce, [] { libreInitResult = libre_init(); });
    int err = libreInitResult;
    bool threadInit = false;
    if (!err) {
        err = re_thread_init();
        threadInit = !err;
    }
    if (!err) {
        // As many connections as the process may hold (the library's own
        // default is 1024, whatever the limit).
        std::size_t limit = raiseDescriptorLimit();
        if (limit > 1024)
            (void)fd_setsize(static_cast<int>(limit));
        reserveDescriptor();
        // What the library prints reaches the log, cleaned and limited.
        captureLibraryOutput();
    }
    if (!err) {
        // Only IP literals are looked up; the resolver never leaves the host.
        struct sa ns {};
        sa_set_str(&ns, "127.0.0.1", 53);
        err = dnsc_alloc(&dnsc, nullptr, &ns, 1);
    }
    struct mqueue* mq = nullptr;
    if (!err)
        err = mqueue_alloc(&mq, queueHandler, this);
    if (!err) {
        io = std::make_unique<rtpio>(
            opts.batchedIo,
            [](void* ctx, void* owner, const rtpdatagram& d) {
                static_cast<stack*>(ctx)->rtpPacket(*static_cast<stackcall*>(owner), d);
            },
            this);
        if (opts.batchedIo && !io->batched())
            logLine("sip", "io_uring is not available: RTP goes one system call per packet");
        for (stackdevice& d : devs)
            setupDevice(d);
        startConnectionWatch();
        startNetworkWatch();
        std::lock_guard<std::mutex> lock(queueMtx);
        queue = mq;
    }
    {
        std::lock_guard<std::mutex> lock(startMtx);
        started = true;
        startOk = !err;
    }
    if (err)
        logLine("sip", std::string("the SIP stack cannot start: ") + std::strerror(err));
    startCv.notify_all();
    if (!err)
        re_main(nullptr);

    {
        std::lock_guard<std::mutex> lock(queueMtx);
        queue = nullptr;
    }
    // No command is left in the queue: stop() queues quit last and then waits
    // here, and nothing else pushes meanwhile (provider methods run on the
    // thread that waits).
    mem_deref(mq);
    shutdownAll();
    tmr_cancel(&quitTimer);
    mediaTimer.close();
    tmr_cancel(&connTimer);
    stopNetworkWatch();
    io.reset();
    {
        // Wakes the loop for whatever the last ticks left queued.
        platform::postbatch release;
    }
    for (stackdevice& d : devs) {
        if (d.sip) {
            sip_close(d.sip, true);
            d.sip = static_cast<struct sip*>(mem_deref(d.sip));
        }
        d.tls = static_cast<struct tls*>(mem_deref(d.tls));
    }
    releaseLingering();
    dnsc = static_cast<struct dnsc*>(mem_deref(dnsc));
    if (threadInit)
        re_thread_close();
}

void stack::shutdownAll() {
    quitting = true;
    for (auto& [h, c] : calls)
        destroy(*c);
    calls.clear();
    mwi.reset(); // its subscriptions' notifiers belong to the devices' stacks
    for (stackdevice& d : devs) {
        d.reg = static_cast<struct sipreg*>(mem_deref(d.reg)); // un-REGISTER
        d.lsnr = static_cast<struct sip_lsnr*>(mem_deref(d.lsnr));
        d.gate = static_cast<struct sip_lsnr*>(mem_deref(d.gate));
        d.evsock = static_cast<struct sipevent_sock*>(mem_deref(d.evsock));
        d.sock = static_cast<struct sipsess_sock*>(mem_deref(d.sock));
    }
}

void stack::beginQuit() {
    shutdownAll();
    // The BYEs and un-REGISTERs just sent get a moment to be answered; each
    // stack ends itself once its transactions are done, and the timer ends
    // the loop either way.
    closing = 0;
    // Counted in full before any stack is closed. A stack without open transactions may finish
    // inside sip_close(), and counting along the way could then reach zero with others still to
    // come. With three devices of which one never bound, closing starts at 2.
    for (stackdevice& d : devs)
        if (d.sip)
            ++closing;
    if (closing == 0) {
        re_cancel();
        return;
    }
    tmr_start(&quitTimer, quitGraceMs, quitTimeout, nullptr);
    for (stackdevice& d : devs) {
        if (d.sip) {
            // A device that was added or bound again while running still carries true from before,
            // and onStackClosed() would then not count it.
            d.closed = false;
            sip_close(d.sip, false);
        }
    }
}

void stack::onStackClosed(stackdevice& d) {
    // Closing a stack outside shut-down must not count, and neither must one that was counted
    // already.
    if (!quitting || d.closed || d.sip == nullptr)
        return;
    d.closed = true;
    // The check for zero keeps the unsigned counter from wrapping.
    if (closing > 0 && --closing == 0)
        re_cancel();
}

// Null for a handle that is unknown or already forgotten. The pointer is good only as long as the
// entry stays in `calls`.
stackcall* stack::find(callhandle h) {
    auto it = calls.find(h);
    return it == calls.end() ? nullptr : it->second.get();
}

// Request 0 means that nobody waits for a result.
void stack::complete(std::uint32_t request, telresult result) {
    if (request != 0 && sink && !quitting)
        sink->requestCompleted(request, result);
}

void stack::report(stackcall& c, std::uint32_t state, std::uint32_t detail) {
    if (c.state == callIdle || quitting)
        return;
    c.state = state;
    if (c.consult) {
        consultState(c, state, detail);
        return;
    }
    if (state == callIdle && c.dev->current == c.handle)
        c.dev->current = 0;
    if (sink)
        sink->callState(c.dev->index, c.handle, state, detail);
    if ((state == callDisconnected || state == callIdle) && c.partner)
        partnerGone(c);
}

} // namespace platform::sip

// The media of calls on the stack thread: the SDP offer and answer, one RTP
// socket per call, and one 20 ms tick for all calls together.
//
// The tick keeps a schedule on the monotonic clock and wakes at each
// deadline to the microsecond (ticktimer.h). Each tick first takes what
// every call's socket received (the sockets are not watched by the library's
// poll: waking once per tick for all calls costs far less than once per
// packet), then queues one packet per call: a telephone-event, a key's
// tones, or what the call's output device holds (silence when nothing); the
// queued packets go out together at the end of the tick. One frame goes from the
// playout buffer to the call's input device, to the in-band key detector
// (for a peer without telephone-event) and to the fax tone detector.
#include "platform/telephony/sip/sipstack.h"

#include "platform/base/log.h"
#include "platform/eventloop/eventloop.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace platform::sip {

namespace {

constexpr unsigned frameSamples = 160;
constexpr std::uint64_t frameUs = 20000;
// Behind by more than this many frames (the thread was stalled): skip ahead
// rather than send a burst.
constexpr unsigned maxCatchUp = 10;
// What reached a call's port before the answer is read and dropped, up to
// this many datagrams (the latch keeps out whatever comes after them).
constexpr unsigned maxDrained = 4096;
// The loop thread is woken for the ticks' posts once in this many ticks.
constexpr unsigned wakeEveryTicks = 5;
// A tick that received a key waits at most this long for the loop to answer
// it (a script stopping the greeting or starting another sound) before it
// builds the packets, so that the very next packet carries the new sound.
// Bounded: the stack thread never waits on a busy loop for longer.
constexpr std::chrono::microseconds keyAnswerWait{3000};
// A source that is neither the SDP's address nor the signalling host is
// learnt only when neither of those has sent anything this long after the
// ACK: a phone that can be reached starts its media at once, and a stranger
// spraying the port must not be learnt in the moment before it does.
constexpr std::uint64_t learnAfterMs = 2000;

const char* ruleText(medialatch::rule r) {
    switch (r) {
    case medialatch::rule::signalled:
        return "the address and port its SDP names";
    case medialatch::rule::signalling:
        return "the host its signalling comes from";
    case medialatch::rule::learnt:
        return "learnt from packets in sequence";
    case medialatch::rule::none:
        break;
    }
    return "none";
}
// A call's receive buffer: room for well over 10 s of its packets (50 a
// second, each costing the kernel up to a few KiB), so that a stall of the
// program loses none of what the caller says.
constexpr int rtpReceiveBufferBytes = 2 * 1024 * 1024;
// Received audio more than this far beyond the playout delay (packets that
// waited out a stall) is handed to the call's input this many frames a tick
// beyond the tick's own, until it is back at the delay.
constexpr std::uint32_t backlogSamples = 10 * frameSamples;
constexpr unsigned backlogFramesPerTick = 3;
// The log has said that the system keeps receive buffers smaller.
std::atomic<bool> smallReceiveBufferTold{false};

// Frame `n` of the ringing tone a waiting caller hears: 440 + 480 Hz, 2 s
// on and 4 s off, about -12 dBFS.
void ringTone(std::int16_t* out, std::uint32_t n) {
    constexpr double twoPi = 6.283185307179586;
    std::uint64_t t0 = static_cast<std::uint64_t>(n % 300) * frameSamples;
    for (unsigned i = 0; i < frameSamples; ++i) {
        std::uint64_t t = t0 + i;
        double v = t < 16000 ? 4000.0 * (std::sin(twoPi * 440.0 * static_cast<double>(t) / 8000.0) +
                                         std::sin(twoPi * 480.0 * static_cast<double>(t) / 8000.0))
                             : 0.0;
        out[i] = static_cast<std::int16_t>(v);
    }
}

} // namespace

const codectag tagPcmu{"PCMU", mediacodec::pcmu}, tagPcma{"PCMA", mediacodec::pcma},
    tagEvent{"telephone-event", mediacodec::event};

int stack::bindRtp(stackcall& c, const struct sa& laddr) {
    c.rtpFd = ::socket(sa_af(&laddr), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.rtpFd < 0)
        return errno;
    // Beyond net.core.rmem_max only with the right to force it; said once.
    int want = rtpReceiveBufferBytes;
    if (::setsockopt(c.rtpFd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
        ::setsockopt(c.rtpFd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    int got = 0;
    socklen_t gotLen = sizeof got;
    if (::getsockopt(c.rtpFd, SOL_SOCKET, SO_RCVBUF, &got, &gotLen) == 0 && got < want &&
        !smallReceiveBufferTold.exchange(true)) {
        logLine("sip", "the system allows RTP receive buffers of " + std::to_string(got / 1024) +
                           " KiB only: a stall of the program longer than a few seconds loses "
                           "callers' audio (raise net.core.rmem_max to " +
                           std::to_string(want / 1024) + " KiB or more)");
    }
    // The line's own range (rtpports), else the provider's: even ports
    // whose odd neighbour is in the range too.
    const sipdevice& cfg = c.dev->cfg;
    unsigned lo = ((cfg.rtpPortMin ? cfg.rtpPortMin : opts.rtpPortMin) + 1u) & ~1u;
    unsigned span =
        std::max(1u, rtpPortPairs(lo, cfg.rtpPortMin ? cfg.rtpPortMax : opts.rtpPortMax));
    unsigned start = span ? (rand_u32() % span) : 0;
    bool bound = false;
    for (unsigned i = 0; i < span && i < 512 && !bound; ++i) {
        auto port = static_cast<std::uint16_t>(lo + 2 * ((start + i) % span));
        struct sa a = laddr;
        sa_set_port(&a, port);
        if (::bind(c.rtpFd, &a.u.sa, a.len) == 0) {
            bound = true;
            c.rtpPort = port;
        }
    }
    return bound ? 0 : EADDRINUSE;
}

int stack::setupSdp(stackcall& c) {
    const struct sa& laddr = c.dev->laddr;
    std::vector<rtpendpoint> locals;
    for (int af : {AF_INET, AF_INET6})
        for (const struct sa& a : interfaceAddresses(af))
            locals.emplace_back(&a.u.sa, a.len);
    c.rtp.latch.localHosts(std::move(locals));
    int err = sdp_session_alloc(&c.sdp, &laddr);
    if (!err)
        err = bindRtp(c, laddr);
    if (err)
        return err;
    bool savp = c.outbound && effectiveMediaEnc(c.dev->cfg) == mediaencryption::mandatory;
    err = sdp_media_add(&c.sdpm, c.sdp, "audio", c.rtpPort, savp ? "RTP/SAVP" : "RTP/AVP");
    if (err)
        return err;
    auto* pcmu = const_cast<codectag*>(&tagPcmu);
    auto* pcma = const_cast<codectag*>(&tagPcma);
    auto* event = const_cast<codectag*>(&tagEvent);
    err |= sdp_format_add(nullptr, c.sdpm, false, "0", "PCMU", 8000, 1, nullptr, nullptr, pcmu,
                          false, nullptr);
    err |= sdp_format_add(nullptr, c.sdpm, false, "8", "PCMA", 8000, 1, nullptr, nullptr, pcma,
                          false, nullptr);
    err |= sdp_format_add(nullptr, c.sdpm, false, "101", "telephone-event", 8000, 1, nullptr,
                          nullptr, event, false, "0-15");
    err |= sdp_media_set_lattr(c.sdpm, true, "ptime", "20");
    return err ? err : offerKeys(c);
}

int stack::applyRemoteSdp(stackcall& c) {
    if (!c.sdpm)
        return EINVAL;
    const struct sa* ra = sdp_media_raddr(c.sdpm);
    int txPt = -1;
    bool alaw = false;
    for (struct le* le = list_head(sdp_media_format_lst(c.sdpm, false)); le; le = le->next) {
        auto* f = static_cast<const struct sdp_format*>(le->data);
        if (!f->sup || !f->data || f->data == &tagEvent)
            continue;
        txPt = f->pt;
        alaw = f->data == &tagPcma;
        break;
    }
    if (txPt < 0)
        return ENOENT;
    c.txPt = txPt;
    c.txAlaw = alaw;
    const struct sdp_format* te = sdp_media_rformat(c.sdpm, "telephone-event");
    c.txEventPt = te ? te->pt : -1;
    // Events may come with our payload type or with the peer's.
    using enc = rtpreceiver::encoding;
    c.rtp.clearTypes();
    c.rtp.take(c.txEventPt, enc::event);
    for (struct le* le = list_head(sdp_media_format_lst(c.sdpm, true)); le; le = le->next) {
        auto* f = static_cast<const struct sdp_format*>(le->data);
        if (f->data == &tagEvent)
            c.rtp.take(f->pt, enc::event);
    }
    learnPayloadTypes(c);
    // Held (no address): nothing is heard and nothing sent. Only an address
    // that moved opens the latch again, not the same one in an ACK or a
    // re-INVITE.
    rtpendpoint signalled;
    if (ra && sa_isset(ra, SA_ALL))
        signalled = rtpendpoint(&ra->u.sa, ra->len);
    if (c.rtp.latch.signal(signalled))
        unlatch(c);
    // Keys may come as tones whatever the offer says (many phones and
    // gateways offer telephone-event and send tones in the audio).
    if (!c.inband)
        (void)allocInband(c);
    return 0;
}

void stack::startMedia(stackcall& c) {
    if (c.mediaOn || c.rtpFd < 0)
        return;
    c.mediaOn = true;
    c.ssrc = rand_u32();
    c.seq = static_cast<std::uint16_t>(rand_u32());
    c.ts = rand_u32();
    c.marker = true;
    c.lastRxMs = monoMs();
    // What came before the answer was sent by someone who could not know
    // that the call would be answered: none of it is the call's.
    std::uint8_t drop[1];
    for (unsigned i = 0; i < maxDrained; ++i)
        if (::recv(c.rtpFd, drop, sizeof drop, MSG_DONTWAIT | MSG_TRUNC) < 0)
            break;
    if (!io || !io->add(c.rtpFd, &c))
        logLine("sip", "device " + std::to_string(c.dev->index) +
                           ": the call's RTP socket cannot be read");
    media.push_back(&c);
    if (media.size() == 1) {
        nextTickUs = monoUs();
        mediaTimer.at(nextTickUs);
    }
}

void stack::stopMedia(stackcall& c) {
    if (!c.mediaOn)
        return;
    c.mediaOn = false;
    if (io)
        io->remove(c.rtpFd);
    publishCounters(c);
    const rtpreceiver::counters& k = c.rtp.stats();
    if (c.established && k.taken == 0) {
        const rtpendpoint& sdp = c.rtp.latch.signalledAddress();
        std::string why = k.strangers == 0
                              ? "nothing arrived at port " + std::to_string(c.rtpPort)
                              : std::to_string(k.strangers) + " packets refused, the first from " +
                                    k.firstStranger.text();
        logLine("sip", "device " + std::to_string(c.dev->index) +
                           ": no audio received on the call (its SDP names " +
                           (sdp.empty() ? std::string("no address") : sdp.text()) + "; " + why +
                           ")");
    }
    media.erase(std::remove(media.begin(), media.end(), &c), media.end());
    if (media.empty())
        mediaTimer.cancel();
}

void stack::publishCounters(stackcall& c) {
    std::lock_guard<std::mutex> lock(sh.mtx);
    auto it = sh.calls.find(c.handle);
    if (it == sh.calls.end())
        return;
    const playout::counters& k = c.rtp.audio.stats();
    sipprovider::audiocounters& out = it->second.counters;
    out.packets = k.packets;
    out.received = k.received;
    out.delivered = k.delivered;
    out.dropped = k.dropped;
    out.concealed = k.concealed;
    out.sentPackets = c.sentPackets;
    it->second.connected = c.established;
    it->second.heard = c.rtp.stats().taken > 0;
}

void stack::tick() {
    // The finished buffers the calls' frames hand to the loop thread wake it
    // once every few ticks: buffers last hundreds of milliseconds, so they
    // can wait, and every wake-up of the loop thread has its cost. Call
    // events (keys, a silent far end, digits sent) wake it at once (the
    // telephony sink posts them with postnow), taking the held buffers along.
    platform::postbatch batch;
    std::uint64_t now = monoUs();
    std::uint64_t nowMs = now / 1000;
    tickMs = nowMs;
    if (io)
        io->receive();
    if (keyReceived)
        awaitKeyAnswer();
    // A frame may end its call's media (a silent far end): work on a copy.
    std::vector<stackcall*> active = media;
    unsigned n = 0;
    while (nextTickUs <= now) {
        for (stackcall* c : active)
            if (c->mediaOn)
                frame(*c, nowMs);
        nextTickUs += frameUs;
        if (++n >= maxCatchUp) {
            nextTickUs = now + frameUs;
            break;
        }
    }
    // What the caller said during a stall follows the packets' timestamps,
    // not the wall time that passed.
    for (stackcall* c : active)
        if (c->mediaOn && c->audio)
            for (unsigned k = 0; k < backlogFramesPerTick && c->rtp.audio.ahead() > backlogSamples;
                 ++k) {
                std::int16_t in[frameSamples];
                c->rtp.audio.take(in);
                if (c->inband && !c->rtp.events.seen())
                    dtmf_dec_probe(c->inband, in, frameSamples);
                c->audio->giveInput(in);
            }
    if (io)
        io->flush();
    // A call event woke the loop thread, which took the held posts along:
    // the next batched wake-up is due a full period later.
    if (batch.postedNow())
        ticksHeld = 0;
    // Once the last call's media ended, nothing may stay held.
    if (!media.empty() && ++ticksHeld < wakeEveryTicks)
        batch.defer();
    else
        ticksHeld = 0;
    if (media.empty())
        return;
    // On the schedule itself, to the microsecond: the packets leave on time.
    mediaTimer.at(nextTickUs);
}

void stack::awaitKeyAnswer() {
    keyReceived = false;
    if (!sink || quitting)
        return;
    std::uint64_t ask = ++keysAsked;
    std::shared_ptr<keyanswer> a = keysAnswer;
    bool queued = sink->settle([a, ask] {
        {
            std::lock_guard<std::mutex> lock(a->mtx);
            a->answered = std::max(a->answered, ask);
        }
        a->cv.notify_all();
    });
    if (!queued)
        return;
    std::unique_lock<std::mutex> lock(a->mtx);
    a->cv.wait_for(lock, keyAnswerWait, [&] { return a->answered >= ask; });
}

void stack::rtpPacket(stackcall& c, const rtpdatagram& d) {
    // Encrypted media is checked before anything else sees it: a packet
    // that is not authentic is dropped, and never latches.
    std::uint8_t clear[maxRtpDatagram];
    rtpdatagram plain = d;
    if (c.srtp && !d.truncated && d.size <= sizeof clear) {
        std::memcpy(clear, d.data, d.size);
        plain.data = clear;
        if (!(plain.size = c.srtp->open(clear, d.size)))
            return;
    }
    unsigned latchedBefore = c.rtp.latch.generation();
    bool heardBefore = c.rtp.stats().taken > 0;
    rtpendpoint from(d.from, d.fromLen);
    char key = 0;
    switch (c.rtp.datagram(from, plain.data, plain.size, plain.truncated, key)) {
    case rtpreceiver::verdict::oversized:
        if (c.rtp.stats().oversized == 1)
            logLine("sip", "device " + std::to_string(c.dev->index) +
                               ": RTP datagram larger than " + std::to_string(maxRtpDatagram) +
                               " bytes from " + from.text() +
                               " refused (further ones on this call are not logged)");
        return;
    case rtpreceiver::verdict::stranger:
        if (c.rtp.stats().strangers == 1)
            logLine("sip", "device " + std::to_string(c.dev->index) + ": RTP from " + from.text() +
                               ", not the far end, refused (further ones on this call are not "
                               "logged)");
        return;
    case rtpreceiver::verdict::malformed:
        return;
    case rtpreceiver::verdict::taken:
    case rtpreceiver::verdict::ignored:
        break;
    }
    c.lastRxMs = tickMs;
    if (!heardBefore)
        publishCounters(c); // the call is heard: the loop thread may ask
    if (latchedBefore != c.rtp.latch.generation()) {
        const rtpendpoint& peer = c.rtp.latch.peer();
        logLine("sip", "device " + std::to_string(c.dev->index) + ": media from " + peer.text() +
                           " taken: " + ruleText(c.rtp.latch.latchedBy()) +
                           " (SDP: " + c.rtp.latch.signalledAddress().text() + ")");
        // The SDP's own address is never taken over: a socket connected to
        // it takes only its packets and sends without a route look-up. A
        // source latched by a lesser rule stays open to the SDP's address.
        if (c.rtp.latch.latchedBy() == medialatch::rule::signalled)
            c.connected = ::connect(c.rtpFd, peer.sockaddr(), peer.length()) == 0;
    }
    if (key && c.keys.take(key, keymerger::path::event, monoMs())) {
        digit(c, key);
        keyReceived = true;
    }
}

void stack::unlatch(stackcall& c) {
    if (c.connected) {
        struct sockaddr none {};
        none.sa_family = AF_UNSPEC;
        (void)::connect(c.rtpFd, &none, sizeof none);
        c.connected = false;
    }
}

void stack::sendRtp(stackcall& c, int pt, bool mark, std::uint32_t ts, const std::uint8_t* payload,
                    std::size_t size) {
    // Before the ACK, the address in an INVITE's SDP is only what a caller
    // claims (it may be anyone's): nothing is sent to it yet.
    if (!c.outbound && !c.established)
        return;
    const rtpendpoint& peer = c.rtp.latch.peer();
    if (peer.empty() || c.rtpFd < 0 || pt < 0 || !io)
        return;
    std::uint8_t pkt[12 + 2 * frameSamples + 16]; // 16: room for an SRTP tag
    if (size > 2 * frameSamples)
        return;
    pkt[0] = 0x80;
    pkt[1] = static_cast<std::uint8_t>((mark ? 0x80 : 0) | (pt & 0x7F));
    pkt[2] = static_cast<std::uint8_t>(c.seq >> 8);
    pkt[3] = static_cast<std::uint8_t>(c.seq);
    for (int i = 0; i < 4; ++i) {
        pkt[4 + i] = static_cast<std::uint8_t>(ts >> (24 - 8 * i));
        pkt[8 + i] = static_cast<std::uint8_t>(c.ssrc >> (24 - 8 * i));
    }
    std::memcpy(pkt + 12, payload, size);
    ++c.seq;
    std::size_t length = 12 + size;
    if (c.srtp && !(length = c.srtp->seal(pkt, length, sizeof pkt)))
        return;
    // A connected socket needs no address (and sends without a route lookup).
    io->send(c.rtpFd, pkt, length, c.connected ? nullptr : peer.sockaddr(), peer.length(),
             &c.sentPackets);
}

void stack::frame(stackcall& c, std::uint64_t nowMs) {
    std::int16_t out[frameSamples];
    bool sent = false;
    auto sendAudio = [&](const std::int16_t* s) {
        std::uint8_t enc[frameSamples];
        for (unsigned i = 0; i < frameSamples; ++i)
            enc[i] = c.txAlaw ? g711_pcm2alaw(s[i]) : g711_pcm2ulaw(s[i]);
        sendRtp(c, c.txPt, c.marker, c.ts, enc, frameSamples);
        c.marker = false;
    };
    if (c.sendingDigits) {
        std::uint8_t ev[4];
        bool newEvent = false;
        switch (c.sender.next(out, ev, newEvent)) {
        case digitsender::output::event:
            if (newEvent)
                c.eventTs = c.ts;
            sendRtp(c, c.txEventPt, newEvent, c.eventTs, ev, sizeof ev);
            sent = true;
            break;
        case digitsender::output::tone:
            sendAudio(out);
            sent = true;
            break;
        case digitsender::output::silence:
            std::memset(out, 0, sizeof out);
            sendAudio(out);
            sent = true;
            break;
        case digitsender::output::idle:
            break;
        }
        if (c.sender.finished()) {
            c.sendingDigits = false;
            if (sink && !quitting)
                sink->digitsGenerated(c.handle, generateDone);
        }
    }
    // Joined calls hear each other: the partner's last frame, 20 ms late at most.
    const stackcall* joined = c.relaying ? find(c.partner) : nullptr;
    if (!sent && joined) {
        sendAudio(joined->lastHeard);
    } else if (!sent && c.partner && !c.consult) {
        // The caller waits for the number we called: it hears it ring.
        ringTone(out, c.ringbackFrames++);
        sendAudio(out);
    } else if (!sent) {
        if (c.audio)
            c.audio->takeOutput(out);
        else
            std::memset(out, 0, sizeof out);
        sendAudio(out);
    }
    c.ts += frameSamples;

    std::int16_t in[frameSamples];
    c.rtp.audio.take(in);
    if (c.relaying)
        std::memcpy(c.lastHeard, in, sizeof in);
    if (c.inband)
        dtmf_dec_probe(c.inband, in, frameSamples);
    if (c.watchFax && !c.relaying && c.cng.frame(in)) {
        {
            std::lock_guard<std::mutex> lock(sh.mtx);
            auto it = sh.calls.find(c.handle);
            if (it != sh.calls.end())
                it->second.mediaMode = mediaG3Fax;
        }
        logLine("sip", "device " + std::to_string(c.dev->index) + ": fax calling tone heard");
        if (sink && !quitting)
            sink->mediaDetected(c.handle, mediaG3Fax);
    }
    if (c.audio)
        c.audio->giveInput(in);
    if ((++c.frames & 63) == 0)
        publishCounters(c);
    if (c.established && !c.learning && nowMs >= c.establishedMs + learnAfterMs) {
        c.learning = true;
        c.rtp.latch.allowLearning();
    }

    if (c.established && nowMs > c.lastRxMs + opts.rtpTimeoutSeconds * 1000ull) {
        logLine("sip", "device " + std::to_string(c.dev->index) +
                           ": no audio from the far end for " +
                           std::to_string(opts.rtpTimeoutSeconds) + " s; call ended");
        endSession(c);
        report(c, callDisconnected, disconnectUnknown);
    }
}

} // namespace platform::sip

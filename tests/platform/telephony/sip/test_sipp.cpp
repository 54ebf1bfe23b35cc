// Calls with sipp peers on loopback, for what baresip cannot show: SIP INFO
// keys, caller identities (display name, asserted tel: number, anonymous),
// in-band keys, a fax calling tone, a silent far end, refusals of calls we
// place, registration with digest authentication, and the RTP we send
// (pacing, RFC 4733 events, in-band tones) captured packet by packet.
#include "sipfixture.h"

#include <poll.h>

#include <atomic>
#include <mutex>

namespace siptest {
namespace {

// A UDP socket on 127.0.0.1 that keeps every packet with its arrival time.
class rtpcapture {
public:
    // The accessors index the fixed 12-byte RTP header without bounds checks. That holds because
    // the reader keeps no datagram shorter than 12 bytes, so size() cannot wrap below zero either.
    struct packet {
        std::chrono::steady_clock::time_point at;
        std::vector<std::uint8_t> bytes;
        int pt() const { return bytes[1] & 0x7F; }
        bool marker() const { return (bytes[1] & 0x80) != 0; }
        // The timestamp is the big-endian 32-bit word at bytes 4 to 7, so the bytes 00 00 03 20
        // give 800.
        std::uint32_t ts() const {
            return (std::uint32_t(bytes[4]) << 24) | (std::uint32_t(bytes[5]) << 16) |
                   (std::uint32_t(bytes[6]) << 8) | bytes[7];
        }
        // The payload is taken to start right after the fixed header, so a packet with
        // contributing sources or a header extension would be misread here.
        const std::uint8_t* payload() const { return bytes.data() + 12; }
        std::size_t size() const { return bytes.size() - 12; }
    };

    // The socket is bound before the thread starts, and port stays 0 unless the bind succeeded.
    // The thread starts in the constructor body, when the mutex and the vector, though declared
    // after it, already exist.
    rtpcapture() {
        std::uint16_t lo = 0;
        freeRange(2, lo);
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(lo);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            port = lo;
        reader = std::thread([this] {
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                // The 50 ms limit lets the loop look at done again even when no packet comes,
                // which bounds how long the destructor waits.
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                std::uint8_t b[2048];
                ssize_t n = ::recv(fd, b, sizeof b, 0);
                // This also catches the -1 of a failed recv, which must not reach the vector
                // constructor as a length.
                if (n < 12)
                    continue;
                std::lock_guard<std::mutex> lock(mtx);
                got.push_back(
                    {std::chrono::steady_clock::now(), std::vector<std::uint8_t>(b, b + n)});
            }
        });
    }
    ~rtpcapture() {
        // The order matters: raise the flag, join the thread, and only then close the descriptor
        // it is polling.
        done = true;
        reader.join();
        ::close(fd);
    }
    // Returns a copy taken under the lock, so a caller can walk the packets while the reader goes
    // on adding more.
    std::vector<packet> packets() {
        std::lock_guard<std::mutex> lock(mtx);
        return got;
    }

    std::uint16_t port = 0;

private:
    int fd = -1;
    std::atomic<bool> done{false};
    std::thread reader;
    std::mutex mtx;
    std::vector<packet> got;
};

// Decodes µ-law.
std::int16_t unulaw(std::uint8_t u) {
    // µ-law bytes travel inverted. After the inversion the low four bits are the mantissa, the
    // next three the shift and the top bit the sign; 0x84 is the bias added before the shift and
    // removed after it. For example 0xFF becomes 0x00 and decodes to 0, while 0x00 becomes 0xFF:
    // 252 shifted by 7 is 32256, giving -32124.
    u = static_cast<std::uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

class sippcalls : public sipside {
protected:
    // Writes the samples into the test directory and returns the bare name, the form in which the
    // tests pass a file to the peer as AUDIO.
    std::string ulawFile(const std::string& name, const std::vector<std::int16_t>& s) {
        std::string path = dir.path(name);
        writeUlaw(path, s);
        return name;
    }

    // Keys as a phone's keypad sends them in the audio: 100 ms tone, 100 ms gap.
    static std::vector<std::int16_t> keyTones(const std::string& keys) {
        // Only the keys the tests use are listed; freq.at() throws std::out_of_range for another
        // one.
        static const std::map<char, std::pair<int, int>> freq = {
            {'7', {852, 1209}}, {'3', {697, 1477}}, {'#', {941, 1477}}};
        // Silence leads and trails the keys. For "73#" that makes 1.5 s, three times 0.25 s and 3
        // s, 5.25 s in all.
        std::vector<std::int16_t> s = tone(0, 1.5, 0);
        for (char k : keys) {
            auto [lo, hi] = freq.at(k);
            append(s, tone(lo, 0.1, 6000, hi));
            append(s, tone(0, 0.15, 0));
        }
        append(s, tone(0, 3, 0));
        return s;
    }

    // A call from the line to a sipp `callee` playing `scenario`, whose SDP
    // sends our RTP to `cap`; `c` is the call, connected.
    void callIntoCapture(sipp& callee, const rtpcapture& cap, const std::string& scenario,
                         callhandle& c) {
        ASSERT_TRUE(callee.listen(scenario, {{"PORT", std::to_string(cap.port)}}));
        ASSERT_GT(svc->makeCall(line, &c, "sip:callee@" + callee.address(), 0, nullptr), 0);
        ASSERT_TRUE(waitFor(linemsg::callState, callConnected));
    }
};

TEST_F(sippcalls, InfoKeysAndTheCallersNameAndNumber) {
    start();
    sipp caller(dir.root);
    ulawFile("a440.ulaw", tone(440, 20, 6000));
    // The peer has to be calling before answerCall() can find an offered call to answer.
    ASSERT_TRUE(caller.call("uac_info_keys.xml", address(), {{"AUDIO", "a440.ulaw"}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    EXPECT_EQ(info.callerIdNumber, "+4930123456");
    EXPECT_EQ(info.callerIdName, "Alice Example");
    // Compared for equality, not bit by bit, so an extra flag would fail as well.
    EXPECT_EQ(info.callerIdFlags, callerIdAddress | callerIdHasName);

    std::vector<std::int16_t> heard = record(c, 0.8);
    // The first 2000 samples are skipped so that the start of the audio does not count against the
    // tone's share.
    EXPECT_GT(toneShare(heard, 2000, 3000, 440), 0.8);
    ASSERT_TRUE(pump([&] { return keys().size() >= 3; }, 8s));
    EXPECT_EQ(keys(), "42#");
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

TEST_F(sippcalls, AnonymousCallerWhoGivesUpWhileItRings) {
    start();
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_anonymous_cancel.xml", address()));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callhandle c = firstCall();
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    // Equality means that neither the address flag nor the name flag may accompany the blocked
    // one.
    EXPECT_EQ(info.callerIdFlags, callerIdBlocked);
    EXPECT_EQ(info.callerIdNumber, "");
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 6s));
    EXPECT_EQ(find(linemsg::callState, callDisconnected, false)->p2, disconnectNormal);
    // The call was never answered, so it must go from offering to disconnected without passing
    // through connected.
    EXPECT_FALSE(has(linemsg::callState, callConnected));
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

// Keys as tones count whether or not the caller offered telephone-event
// (many phones and gateways offer it and send tones all the same).
TEST_F(sippcalls, AssertedNumberAndKeysHeardAsTones) {
    // The asserted identity counts from a source the device trusts.
    sip::sipdevice d = localDevice();
    d.acceptFrom = "127.0.0.1";
    startWith({d});
    ulawFile("keys.ulaw", keyTones("73#"));
    for (const char* offer : {"", " 101"}) {
        SCOPED_TRACE(*offer ? "telephone-event offered" : "no telephone-event");
        sipp caller(dir.root);
        ASSERT_TRUE(caller.call("uac_tones.xml", address(),
                                {{"AUDIO", "keys.ulaw"}, {"WAIT", "15000"}, {"EVENTS", offer}}));
        callhandle c = answerCall();
        ASSERT_NE(c, 0u);
        callinfo info;
        ASSERT_EQ(svc->getCallInfo(c, info), telOk);
        EXPECT_EQ(info.callerIdNumber, "+61299990000");
        ASSERT_TRUE(pump([&] { return keys().size() >= 3; }, 8s)) << keys();
        EXPECT_EQ(keys(), "73#");
        hangUp(c);
        EXPECT_EQ(caller.finish(), 0) << caller.log();
        events.clear();
    }
}

TEST_F(sippcalls, FaxCallingToneIsReportedAndHandOffEndsTheCall) {
    start();
    sipp caller(dir.root);
    std::vector<std::int16_t> cng;
    for (int i = 0; i < 3; ++i) {
        append(cng, tone(1100, 0.5, 8000));
        append(cng, tone(0, 3, 0));
    }
    ulawFile("cng.ulaw", cng);
    ASSERT_TRUE(caller.call("uac_tones.xml", address(),
                            {{"AUDIO", "cng.ulaw"}, {"WAIT", "15000"}, {"EVENTS", ""}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    ASSERT_EQ(svc->monitorMedia(c, 0x1FC), telOk);
    ASSERT_TRUE(pump([&] { return find(linemsg::monitorMedia) != nullptr; }, 5s));
    EXPECT_EQ(find(linemsg::monitorMedia)->p1, mediaG3Fax);
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    EXPECT_EQ(info.mediaMode, mediaG3Fax);

    // Nobody else takes fax calls: the line lets go and the call ends.
    EXPECT_EQ(svc->handoff(c, "", mediaG3Fax), errTargetNotFound);
    EXPECT_EQ(caller.finish(10s), 0) << caller.log();
}

TEST_F(sippcalls, FarEndThatFallsSilentIsHungUp) {
    sip::provideroptions o;
    o.rtpTimeoutSeconds = 2;
    start(o);
    sipp caller(dir.root);
    ulawFile("short.ulaw", tone(440, 0.5, 6000));
    ASSERT_TRUE(caller.call("uac_tones.xml", address(),
                            {{"AUDIO", "short.ulaw"}, {"WAIT", "15000"}, {"EVENTS", ""}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 8s));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms);
    hangUp(c);
    EXPECT_EQ(caller.finish(), 0) << caller.log();
}

TEST_F(sippcalls, SecondCallToABusyLineIsTurnedAway) {
    start();
    sipp first(dir.root), second(dir.root);
    ulawFile("a440.ulaw", tone(440, 20, 6000));
    ASSERT_TRUE(first.call("uac_info_keys.xml", address(), {{"AUDIO", "a440.ulaw"}}));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    // The first call must be connected by now, and stays up until the second peer has finished, so
    // that the line is busy throughout.
    ASSERT_TRUE(second.call("uac_expect_busy.xml", address()));
    EXPECT_EQ(second.finish(10s), 0) << second.log();
    hangUp(c);
    first.finish();
}

TEST_F(sippcalls, OfferedCallThatWeDropIsRefusedBusy) {
    start();
    sipp caller(dir.root);
    ASSERT_TRUE(caller.call("uac_expect_busy.xml", address()));
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callhandle c = firstCall();
    // Dropping a call that was never answered refuses it. A positive result is a request id; the
    // outcome comes later as a reply.
    telresult id = svc->drop(c);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor(linemsg::callState, callIdle));
    EXPECT_EQ(replyOf(id), telOk);
    // Only an idle call can be deallocated, hence the wait for callIdle above.
    svc->deallocateCall(c);
    EXPECT_EQ(caller.finish(10s), 0) << caller.log();
}

// One row per status code: the code the far end answers with, whether a busy state must show, and
// the detail the disconnected state must carry in p2.
struct refusal {
    const char* code;
    bool busy;
    std::uint32_t detail;
};

class refusals : public sippcalls, public ::testing::WithParamInterface<refusal> {};

TEST_P(refusals, PlacedCallThatTheFarEndRefuses) {
    start();
    sipp callee(dir.root);
    ASSERT_TRUE(callee.listen("uas_reject.xml", {{"CODE", GetParam().code}}));
    callhandle c = 0;
    telresult id = svc->makeCall(line, &c, "sip:someone@" + callee.address(), 0, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected));
    // The request to place the call succeeds even though the call is refused: the refusal is
    // reported through call states, not through the reply.
    EXPECT_EQ(replyOf(id), telOk);
    EXPECT_TRUE(has(linemsg::callState, callRingback));
    EXPECT_EQ(has(linemsg::callState, callBusy), GetParam().busy);
    EXPECT_EQ(find(linemsg::callState, callDisconnected, false)->p2, GetParam().detail);
    hangUp(c);
    EXPECT_EQ(callee.finish(), 0) << callee.log();
}

// 486 and 600 both mean busy in SIP and must look the same to the application. The name generator
// prefixes the code, giving names such as code486.
INSTANTIATE_TEST_SUITE_P(codes, refusals,
                         ::testing::Values(refusal{"486", true, disconnectBusy},
                                           refusal{"600", true, disconnectBusy},
                                           refusal{"404", false, disconnectUnreachable},
                                           refusal{"603", false, disconnectReject}),
                         [](const auto& p) { return std::string("code") + p.param.code; });

// The errors come straight back as negative results, so there is no request id and no reply to
// wait for.
TEST_F(sippcalls, DestinationsThatAreNoSipAddressAreRefusedAtOnce) {
    start();
    callhandle c = 0;
    // A bare number with no domain to call it at, and header injection.
    EXPECT_LT(svc->makeCall(line, &c, "0301234", 0, nullptr), 0);
    EXPECT_LT(svc->makeCall(line, &c, "sip:a@b\r\nX-Evil: 1", 0, nullptr), 0);
}

TEST_F(sippcalls, RegistrationWithDigestSucceedsOrShowsInTheName) {
    for (const char* password : {"s3cret-pw", "wrong-pw"}) {
        SCOPED_TRACE(password);
        bool right = std::string(password) == "s3cret-pw";
        sipp registrar(dir.root);
        // The registrar expects the same password in both rounds; only the one given to the device
        // changes.
        ASSERT_TRUE(registrar.listen("uas_register.xml", {{"PASS", "s3cret-pw"}}));
        sip::sipdevice d = localDevice();
        d.registrar = registrar.address();
        d.password = password;
        std::string logPath = dir.path(std::string("log-") + password);
        {
            // The capture covers the start and the whole registration, and ends with this block,
            // before the log is read below.
            stderrcapture cap(logPath);
            startWith({d});
            // Waits for either outcome; which of the two it was is checked afterwards.
            ASSERT_TRUE(pump([&] {
                return prov->deviceStatus(0).registration != sip::devicestatus::reg::registering;
            }));
        }
        EXPECT_EQ(registrar.finish(), 0) << registrar.log();
        linedevcaps caps;
        ASSERT_EQ(svc->getDevCaps(app, 0, telApiVersion, caps), telOk);
        if (right) {
            EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::registered);
            EXPECT_EQ(caps.name, "kepora@127.0.0.1");
        } else {
            EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::failed);
            EXPECT_EQ(caps.name, "kepora@127.0.0.1 (not registered)");
            EXPECT_NE(readText(logPath).find("not registered: 403"), std::string::npos);
        }
        EXPECT_EQ(readText(logPath).find(password), std::string::npos) << "password logged";
        // The service is destroyed before the provider it works with. Clearing the events keeps
        // the first round's from being found in the second.
        svc.reset();
        prov.reset();
        events.clear();
    }
}

TEST_F(sippcalls, KeysWeSendAreTelephoneEventsPacedAt20Ms) {
    start();
    rtpcapture cap;
    sipp callee(dir.root);
    callhandle c = 0;
    ASSERT_NO_FATAL_FAILURE(callIntoCapture(callee, cap, "uas_capture.xml", c));
    pumpFor(500ms);
    ASSERT_EQ(svc->generateDigits(c, digitDtmf, "1,2", 0), telOk);
    auto sentAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump([&] { return find(linemsg::generate) != nullptr; }, 6s));
    auto doneAt = std::chrono::steady_clock::now();
    EXPECT_GE(doneAt - sentAt, 2200ms) << "the ',' pause is 2 s";
    pumpFor(300ms);
    hangUp(c);
    EXPECT_EQ(callee.finish(), 0) << callee.log();

    std::vector<rtpcapture::packet> got = cap.packets();
    ASSERT_GT(got.size(), 100u);
    // One packet every 20 ms. (The gap bound leaves room for a loaded test
    // machine; the benchmark holds the strict figures.)
    double worst = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
        double gap = std::chrono::duration<double, std::milli>(got[i].at - got[i - 1].at).count();
        worst = std::max(worst, gap);
    }
    auto span = std::chrono::duration<double, std::milli>(got.back().at - got.front().at).count();
    EXPECT_NEAR(span / double(got.size() - 1), 20.0, 0.5);
    EXPECT_LT(worst, 50.0);

    // Events: two presses, each starting with the marker and ending with three
    // end packets, all packets of a press carrying its first timestamp.
    std::string pressed;
    std::vector<std::chrono::steady_clock::time_point> starts;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& p = got[i];
        if (p.pt() != 101)
            continue;
        ASSERT_EQ(p.size(), 4u);
        if (p.marker()) {
            pressed.push_back("0123456789*#"[p.payload()[0]]);
            starts.push_back(p.at);
            int ends = 0;
            for (std::size_t k = i; k < got.size() && got[k].pt() == 101; ++k) {
                EXPECT_EQ(got[k].ts(), p.ts());
                ends += (got[k].payload()[1] & 0x80) != 0;
            }
            EXPECT_EQ(ends, 3);
        }
    }
    EXPECT_EQ(pressed, "12");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - starts[0], 2000ms);
}

TEST_F(sippcalls, KeysToAPeerWithoutTelephoneEventGoAsTones) {
    start();
    rtpcapture cap;
    sipp callee(dir.root);
    callhandle c = 0;
    ASSERT_NO_FATAL_FAILURE(callIntoCapture(callee, cap, "uas_capture_noevents.xml", c));
    pumpFor(300ms);

    ASSERT_EQ(svc->generateDigits(c, digitDtmf, "5", 0), telOk);
    ASSERT_TRUE(pump([&] { return find(linemsg::generate) != nullptr; }, 6s));
    pumpFor(200ms);
    hangUp(c);
    callee.finish();

    std::vector<std::int16_t> audio;
    for (const auto& p : cap.packets()) {
        ASSERT_EQ(p.pt(), 0) << "no events to this peer";
        for (std::size_t i = 0; i < p.size(); ++i)
            audio.push_back(unulaw(p.payload()[i]));
    }
    // Somewhere the two tones of '5' (770 Hz and 1336 Hz) stand together.
    bool found = false;
    for (std::size_t at = 0; at + 640 < audio.size() && !found; at += 160)
        found = toneShare(audio, at, 640, 770) > 0.3 && toneShare(audio, at, 640, 1336) > 0.3;
    EXPECT_TRUE(found);
}

TEST_F(sippcalls, TransferThatTheTargetRefusesFailsAndKeepsTheCall) {
    start();
    std::string wav = dir.path("caller.wav");
    writeWav(wav, tone(440, 60, 6000));
    baresip caller(dir.path("caller"), wav, false);
    ASSERT_TRUE(caller.start());
    sipp target(dir.root);
    ASSERT_TRUE(target.listen("uas_reject.xml", {{"CODE", "486"}}));
    ASSERT_TRUE(caller.command("dial", uri()));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    ASSERT_FALSE(caller.waitEvent("CALL_ESTABLISHED", 5s).empty());

    telresult id = svc->blindTransfer(c, "sip:busy@" + target.address(), 0);
    ASSERT_GT(id, 0);
    // The wait treats 1 as "no reply yet", so it ends on success and on failure alike.
    ASSERT_TRUE(pump([&] { return replyOf(id) != 1; }, 15s));
    EXPECT_NE(replyOf(id), telOk);
    // Gives a wrongly sent disconnect time to arrive before its absence is checked.
    pumpFor(300ms);
    EXPECT_FALSE(has(linemsg::callState, callDisconnected));
    hangUp(c);
    caller.quit();
    target.finish();
}

// A phone that expects to be told without subscribing gets a NOTIFY when
// its mailbox's counts change, and none while they stay.
TEST_F(sippcalls, UnsolicitedMessageWaitingNotifyOnEachChange) {
    start();
    const std::string out = dir.root + "/told.txt";
    sipp phone(dir.root);
    mailboxsummary b;
    b.mailbox = 2;
    b.notifyTo = {"sip:201@" + phone.address()};
    b.newCount = 2;
    b.oldCount = 1;
    ASSERT_TRUE(phone.listen("uas_notify.xml", {{"OUT", out}}));
    svc->setMessageSummary({b});
    svc->setMessageSummary({b}); // unchanged: not told again
    std::vector<std::string> got = fileLinesOnce(out, 1);
    EXPECT_EQ(
        got, (std::vector<std::string>{"message-summary Messages-Waiting: yes Voice-Message: 2/1"}))
        << phone.log();
    EXPECT_EQ(phone.finish(), 0) << phone.log();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(fileLinesOnce(out, 2, 0ms).size(), 1u) << "told once";
}

} // namespace
} // namespace siptest

namespace siptest {
namespace {

mailboxsummary generalBox(int fresh, int old) {
    mailboxsummary b;
    b.anySubscriber = true;
    b.newCount = fresh;
    b.oldCount = old;
    return b;
}

// A phone's lamp follows the counts: told at once, on each change, on its
// refresh, and told the end when it unsubscribes.
TEST_F(sippcalls, MessageWaitingSubscriberFollowsTheCounts) {
    start();
    // A numbered mailbox open to another phone only is not summed in.
    mailboxsummary other;
    other.mailbox = 3;
    other.subscribers = {"sip:202@pbx.example.org"};
    other.newCount = 5;
    svc->setMessageSummary({generalBox(1, 0), other});
    const std::string out = dir.root + "/notified.txt";
    sipp phone(dir.root);
    ASSERT_TRUE(phone.call("uac_subscribe_mwi.xml", address(), {{"OUT", out}}));
    ASSERT_EQ(fileLinesOnce(out, 1),
              (std::vector<std::string>{"Messages-Waiting: yes Voice-Message: 1/0 (0/0) "
                                        "application/simple-message-summary"}))
        << phone.log();
    svc->setMessageSummary({generalBox(0, 1), other}); // played
    std::vector<std::string> got = fileLinesOnce(out, 2);
    ASSERT_EQ(got.size(), 2u) << phone.log();
    EXPECT_EQ(got[1], "Messages-Waiting: no Voice-Message: 0/1");
    other.newCount = 6; // a change it does not see: no NOTIFY
    svc->setMessageSummary({generalBox(0, 1), other});
    svc->setMessageSummary({generalBox(0, 0), other}); // deleted
    ASSERT_EQ(fileLinesOnce(out, 3).size(), 3u) << phone.log();
    svc->setMessageSummary({generalBox(1, 0), other}); // a new one
    got = fileLinesOnce(out, 6);
    ASSERT_EQ(got.size(), 6u) << phone.log();
    EXPECT_EQ(got[2], "Messages-Waiting: no Voice-Message: 0/0");
    EXPECT_EQ(got[3], "Messages-Waiting: yes Voice-Message: 1/0");
    EXPECT_EQ(got[4].substr(0, 23), "refresh active;expires=") << got[4];
    EXPECT_NE(got[4].find(" Messages-Waiting: yes Voice-Message: 1/0"), std::string::npos);
    EXPECT_EQ(got[5], "end terminated");
    EXPECT_EQ(phone.finish(), 0) << phone.log();
}

TEST_F(sippcalls, MessageWaitingSubscriptionsTheMailboxesDoNotOpenAreRefused) {
    start();
    mailboxsummary only;
    only.subscribers = {"sip:201@pbx.example.org"};
    svc->setMessageSummary({only});
    struct row {
        const char* from;
        const char* event;
        const char* code;
    } const rows[] = {
        {"sip:999@pbx.example.org", "message-summary", "403"},
        {"sip:201@pbx.example.org", "presence", "489"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.from + std::string(" ") + r.event);
        sipp phone(dir.root);
        ASSERT_TRUE(phone.call("uac_subscribe_refused.xml", address(),
                               {{"FROM", r.from}, {"EVENT", r.event}, {"CODE", r.code}}));
        EXPECT_EQ(phone.finish(), 0) << phone.log();
    }
}

} // namespace
} // namespace siptest

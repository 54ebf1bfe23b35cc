// Calls with a real baresip peer with its package's default network settings,
// on a computer with an interface besides loopback (a network namespace of
// the test's own): an incoming call from ring to hang-up with audio and keys
// both ways, a call we place, and a blind transfer to a third party.
#include "sipfixture.h"

namespace siptest {
namespace {

class baresipcalls : public sipside {
protected:
    void SetUp() override {
        // Unpinned, baresip takes the machine's interfaces: only ours may be it.
        if (!std::getenv("KEPORA_TEST_NETNS"))
            GTEST_SKIP() << "runs inside network namespaces of its own: ctest -R sip_calls_netns";
    }
    // A peer speaking a steady 440 Hz.
    std::unique_ptr<baresip> peer(const std::string& name, bool autoAnswer) {
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, tone(440, 60, 6000));
        auto p = std::make_unique<baresip>(dir.path(name), wav, autoAnswer, baresipnet{true, {}});
        EXPECT_TRUE(p->start()) << "baresip did not start";
        return p;
    }
    // `p`, once it has ended, heard our 1.5 s tone of 1000 Hz somewhere in
    // the first seconds of its call.
    static void expectHeardOurTone(baresip& p) {
        p.quit();
        std::vector<std::int16_t> dump = readWav(p.heardFile());
        ASSERT_FALSE(dump.empty()) << "baresip recorded nothing";
        double best = 0;
        for (std::size_t at = 0; at + 4000 < dump.size() && at < 8000 * 10; at += 800)
            best = std::max(best, toneShare(dump, at, 4000, 1000));
        EXPECT_GT(best, 0.8);
    }
};

TEST_F(baresipcalls, IncomingCallRingsAnswersCarriesAudioAndKeysBothWays) {
    sip::sipdevice d = localDevice();
    d.ringSeconds = 1;
    startWith({d});
    auto caller = peer("caller", false);
    ASSERT_TRUE(caller->command("dial", uri()));

    // Offered, with the caller's user part; ring 1 at once, ring 2 a second later.
    ASSERT_TRUE(waitFor(linemsg::callState, callOffering));
    callhandle c = firstCall();
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    EXPECT_EQ(info.callerIdFlags & callerIdAddress, callerIdAddress);
    EXPECT_EQ(info.callerIdNumber, "peer");
    ASSERT_TRUE(pump(
        [&] {
            int rings = 0;
            for (const auto& e : events)
                rings += e.msg == linemsg::lineDevState;
            return rings >= 2;
        },
        4s));
    const lineevent* ring = find(linemsg::lineDevState);
    EXPECT_EQ(ring->p3, 1u);

    ASSERT_EQ(answerCall(), c);
    ASSERT_FALSE(caller->waitEvent("CALL_ESTABLISHED", 5s).empty());

    // What we play reaches the caller; what the caller says reaches us.
    ASSERT_TRUE(play(c, tone(1000, 1.5, 8000)));
    std::vector<std::int16_t> heard = record(c, 1.0);
    ASSERT_GE(heard.size(), 8000u);
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.8);

    // Keys from the caller (RFC 4733), keys to the caller.
    ASSERT_TRUE(caller->command("sndcode", "159"));
    ASSERT_TRUE(pump([&] { return keys().size() >= 3; }, 5s));
    EXPECT_EQ(keys(), "159");
    ASSERT_EQ(svc->generateDigits(c, digitDtmf, "23", 0), telOk);
    ASSERT_TRUE(pump([&] { return find(linemsg::generate) != nullptr; }, 5s));
    EXPECT_EQ(find(linemsg::generate)->p1, generateDone);
    pumpFor(300ms);
    std::string got;
    for (const std::string& e : caller->events("CALL_DTMF_START")) {
        std::size_t p = e.find("\"param\":\"");
        if (p != std::string::npos)
            got.push_back(e[p + 9]);
    }
    EXPECT_EQ(got, "23");

    // The caller hangs up: disconnected, then idle once we drop.
    ASSERT_TRUE(caller->command("hangup"));
    ASSERT_TRUE(waitFor(linemsg::callState, callDisconnected, 5s));
    EXPECT_EQ(find(linemsg::callState, callDisconnected, false)->p2, disconnectNormal);
    hangUp(c);
    EXPECT_TRUE(has(linemsg::callState, callIdle));
    expectHeardOurTone(*caller);
}

TEST_F(baresipcalls, CallWePlaceConnectsAndOurHangUpEndsIt) {
    start();
    auto callee = peer("callee", true);
    callhandle c = 0;
    // A positive result is only the id of the request. Its outcome comes later as a reply with
    // that id, so the reply and the handle in c are checked after the wait for the connection.
    telresult id = svc->makeCall(line, &c, callee->uri(), 0, nullptr);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(waitFor(linemsg::callState, callConnected));
    EXPECT_EQ(replyOf(id), telOk);
    EXPECT_NE(c, 0u);
    // The events are kept as they come, so the earlier proceeding state can still be looked up
    // once the call is connected.
    EXPECT_TRUE(has(linemsg::callState, callProceeding));
    callinfo info;
    ASSERT_EQ(svc->getCallInfo(c, info), telOk);
    EXPECT_TRUE(info.outbound);
    ASSERT_FALSE(callee->waitEvent("CALL_ESTABLISHED", 5s).empty());
    hangUp(c);
    EXPECT_FALSE(callee->waitEvent("CALL_CLOSED", 5s).empty());
    callee->quit();
}

TEST_F(baresipcalls, AudioBothWaysWithOneSystemCallPerPacket) {
    // The way RTP goes where the kernel gives no io_uring.
    sip::provideroptions o;
    o.batchedIo = false;
    start(o);
    auto callee = peer("callee", true);
    callhandle c = 0;
    ASSERT_GT(svc->makeCall(line, &c, callee->uri(), 0, nullptr), 0);
    ASSERT_TRUE(waitFor(linemsg::callState, callConnected));
    ASSERT_TRUE(play(c, tone(1000, 1.5, 8000)));
    std::vector<std::int16_t> heard = record(c, 1.0);
    ASSERT_GE(heard.size(), 8000u);
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.8);
    hangUp(c);
    expectHeardOurTone(*callee);
}

TEST_F(baresipcalls, BlindTransferHandsTheCallerToTheTarget) {
    start();
    auto caller = peer("caller", false);
    auto target = peer("target", true);
    ASSERT_TRUE(caller->command("dial", uri()));
    // No separate wait for the offer is needed: answerCall is used straight after the dial and
    // gives 0 when there was no call to answer.
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    ASSERT_FALSE(caller->waitEvent("CALL_ESTABLISHED", 5s).empty());

    telresult id = svc->blindTransfer(c, target->uri(), 0);
    ASSERT_GT(id, 0);
    // replyOf stays at 1 while no reply has come, so the wait ends on success and on an error
    // alike, and the next line tells them apart.
    ASSERT_TRUE(pump([&] { return replyOf(id) != 1; }, 15s));
    EXPECT_EQ(replyOf(id), telOk);
    // Either state is accepted as the end of our part in the call; the test does not depend on
    // which is seen first.
    EXPECT_TRUE(pump([&] {
        return has(linemsg::callState, callIdle) || has(linemsg::callState, callDisconnected);
    }));
    // The target answers by itself, so this event shows that the caller really reached it, which
    // the reply to our request alone would not.
    std::string in = target->waitEvent("CALL_ESTABLISHED", 5s);
    EXPECT_FALSE(in.empty()) << "the target was not called";
    hangUp(c);
    caller->quit();
    target->quit();
}

TEST_F(baresipcalls, CallOverTls) {
    sip::sipdevice d = localDevice();
    d.transport = sip::siptransport::tls;
    startWith({d});
    auto caller = peer("caller", false);
    // Both ends have to agree: the device is set to TLS above, and the URI parameter asks the
    // caller to dial that way too.
    ASSERT_TRUE(caller->command("dial", uri() + ";transport=tls"));
    callhandle c = answerCall();
    ASSERT_NE(c, 0u);
    ASSERT_FALSE(caller->waitEvent("CALL_ESTABLISHED", 5s).empty());
    ASSERT_TRUE(caller->command("sndcode", "7"));
    ASSERT_TRUE(pump([&] { return keys() == "7"; }, 5s));
    ASSERT_TRUE(caller->command("hangup"));
    EXPECT_TRUE(waitFor(linemsg::callState, callDisconnected, 5s));
    hangUp(c);
    caller->quit();
}

TEST_F(baresipcalls, StoppingTheProviderHangsUpItsCalls) {
    start();
    auto caller = peer("caller", false);
    ASSERT_TRUE(caller->command("dial", uri()));
    ASSERT_NE(answerCall(), 0u);
    ASSERT_FALSE(caller->waitEvent("CALL_ESTABLISHED", 5s).empty());
    std::size_t before = events.size();
    svc.reset(); // stops the provider
    prov.reset();
    EXPECT_FALSE(caller->waitEvent("CALL_CLOSED", 5s).empty()) << "no BYE reached the caller";
    // Runs whatever is still queued on the loop; without this, a late event would stay unseen and
    // the count below would match for the wrong reason.
    loop.runUntilIdle();
    EXPECT_EQ(events.size(), before) << "nothing is reported after stop";
    caller->quit();
}

TEST_F(baresipcalls, EachDeviceIsAnEndpointOfItsOwn) {
    sip::sipdevice second = localDevice();
    second.name = "Second line";
    startWith({localDevice(), second});
    std::string a0 = address(0), a1 = address(1);
    ASSERT_FALSE(a1.empty());
    EXPECT_NE(a0, a1);
    linedevcaps caps;
    ASSERT_EQ(svc->getDevCaps(app, 1, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Second line");
    ASSERT_EQ(svc->getDevCaps(app, 0, telApiVersion, caps), telOk);
    // The test names only the second device. For the first, the name is expected to be built from
    // the address it listens on.
    EXPECT_EQ(caps.name, "kepora@" + a0);

    // Device 1 is not open: its caller is turned away; device 0 takes calls.
    auto caller = peer("caller", false);
    ASSERT_TRUE(caller->command("dial", "sip:kepora@" + a1));
    EXPECT_FALSE(caller->waitEvent("CALL_CLOSED", 5s).empty());
    // The refused call must not have reached the application at all, not even as an offer that was
    // then withdrawn.
    EXPECT_EQ(find(linemsg::callState), nullptr);
    // The user part differs from the one dialled above on purpose: the device takes the call
    // whatever user is asked for.
    ASSERT_TRUE(caller->command("dial", "sip:anyone@" + a0));
    EXPECT_NE(answerCall(), 0u);
    caller->quit();
}

} // namespace
} // namespace siptest

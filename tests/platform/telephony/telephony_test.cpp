// The telephony service: registration, devices, the event rules it keeps
// for every provider (privilege, monitoring filters, cancelled generations,
// closed lines, hand-off), requests and their replies, reports from other
// threads. The sim provider plays the network's part.
#include "telfixture.h"

#include "platform/telephony/provider.h"

#include <atomic>
#include <memory>
#include <string>

namespace teltest {
namespace {

using telephony = telfixture;

TEST_F(telephony, DevicesNamesVersionsAndProviders) {
    sim.setDeviceName(1, "Modem on COM2");
    ASSERT_EQ(init(), 2u);

    std::uint32_t v = 0;
    // Asking for a range holding only telApiVersion must settle on exactly that version; the next
    // call offers only higher ones and finds no overlap.
    EXPECT_EQ(svc.negotiateApiVersion(app, 0, telApiVersion, telApiVersion, v), telOk);
    EXPECT_EQ(v, 0x00010004u);
    EXPECT_EQ(svc.negotiateApiVersion(app, 0, 0x00010005, 0x00020000, v),
              errIncompatibleApiVersion);
    // There are two devices, 0 and 1, so 2 is the first id out of range.
    EXPECT_EQ(svc.negotiateApiVersion(app, 2, telApiVersion, telApiVersion, v), errBadDeviceId);
    EXPECT_EQ(svc.negotiateApiVersion(app + 7, 0, telApiVersion, telApiVersion, v),
              errInvalAppHandle);

    linedevcaps caps{};
    ASSERT_EQ(svc.getDevCaps(app, 0, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Sim line 0");
    ASSERT_EQ(svc.getDevCaps(app, 1, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Modem on COM2");
    // The permanent line id holds the provider's id in the high 16 bits and the provider's own
    // device number in the low ones: provider 1, device 1 gives 0x10001.
    EXPECT_EQ(caps.permanentLineId, (1u << 16) | 1u);
    EXPECT_EQ(caps.permanentProviderId, 1u);

    // A second provider's devices follow the first's, from the next
    // registration on.
    simprovider second(loop, wave);
    second.setDeviceCount(3);
    std::uint32_t id2 = svc.addProvider(second);
    EXPECT_EQ(id2, 2u);
    lineapphandle app2 = 0;
    std::uint32_t n = 0;
    ASSERT_EQ(svc.initialize([](auto...) {}, app2, n), telOk);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(svc.getDevCaps(app2, 4, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Sim line 2");
    EXPECT_EQ(caps.permanentProviderId, id2);

    std::vector<providerentry> list;
    ASSERT_EQ(svc.getProviderList(telApiVersion, list), telOk);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].permanentProviderId, 1u);
    EXPECT_EQ(list[0].fileName, "sim");
    EXPECT_EQ(svc.getProviderList(0x00020000, list), errIncompatibleApiVersion);
    EXPECT_EQ(svc.providerById(id2), &second);
    // The service was given a reference to the local provider, so it has to be removed before that
    // object goes out of scope.
    svc.removeProvider(second);
    EXPECT_EQ(svc.providerById(id2), nullptr);
}

TEST_F(telephony, OpenChecksDeviceVersionPrivilegeAndMediaModes) {
    // Set before any line is opened, as the provider is asked about the media modes during the
    // open.
    sim.refuseMediaModes(0, mediaUnknown);
    init();
    linehandle l = 0;
    EXPECT_EQ(svc.open(app, 2, l, telApiVersion, 0, privilegeOwner, mediaAutomatedVoice),
              errBadDeviceId);
    EXPECT_EQ(svc.open(app, 0, l, 0x00010003, 0, privilegeOwner, mediaAutomatedVoice),
              errIncompatibleApiVersion);
    EXPECT_EQ(svc.open(app, 0, l, telApiVersion, 0, 0, mediaAutomatedVoice), errInvalPrivilege);
    // The fallback of the lines: 0xA refused, 0x8 alone accepted.
    EXPECT_EQ(svc.open(app, 0, l, telApiVersion, 0, privilegeOwner, 0xA), errInvalMediaMode);
    EXPECT_EQ(errInvalMediaMode, static_cast<telresult>(0x8000002Fu));
    // None of the refused opens above may have left the device open at the provider.
    EXPECT_FALSE(sim.isOpen(0));
    ASSERT_EQ(svc.open(app, 0, l, telApiVersion, 0, privilegeOwner, 0x8), telOk);
    EXPECT_NE(l, 0u);
    EXPECT_TRUE(sim.isOpen(0));
    EXPECT_EQ(svc.close(l), telOk);
    EXPECT_FALSE(sim.isOpen(0));
    // The handle dies with the first close, so a second one is an error and not a silent success.
    EXPECT_EQ(svc.close(l), errInvalLineHandle);
}

TEST_F(telephony, IncomingCallFromOfferToDeallocation) {
    init();
    linehandle l = openLine(0, 0xBEEF);
    // The instance value given to openLine comes back in the line's events and replies, which is
    // how the application tells its lines apart.
    callhandle c = sim.offerCall(0, callerIdAddress, "5551234", "Ann");
    ASSERT_NE(c, 0u);
    sim.ring(0);
    sim.ring(0);
    auto ev = take();
    ASSERT_EQ(ev.size(), 3u);
    // The first event of the call carries the owner privilege; later ones not.
    EXPECT_EQ(ev[0].msg, linemsg::callState);
    EXPECT_EQ(ev[0].device, c);
    EXPECT_EQ(ev[0].instance, 0xBEEFu);
    EXPECT_EQ(ev[0].p1, callOffering);
    EXPECT_EQ(ev[0].p3, privilegeOwner);
    EXPECT_EQ(ev[1].msg, linemsg::lineDevState);
    // Ring events name the line in the device field, while call states name the call.
    EXPECT_EQ(ev[1].device, l);
    EXPECT_EQ(ev[1].p1, lineDevRinging);
    // p3 counts the rings of this call, starting at 1.
    EXPECT_EQ(ev[1].p3, 1u);
    EXPECT_EQ(ev[2].p3, 2u);

    callinfo ci;
    ASSERT_EQ(svc.getCallInfo(c, ci), telOk);
    EXPECT_EQ(ci.callerIdFlags, callerIdAddress);
    EXPECT_EQ(ci.callerIdNumber, "5551234");
    EXPECT_EQ(ci.callerIdName, "Ann");
    EXPECT_FALSE(ci.outbound);

    telresult req = request([&] { return svc.answer(c); });
    ASSERT_GT(req, 0);
    // Refused although the connected state has not been delivered yet: the service remembers the
    // pending answer and does not wait for the event.
    EXPECT_EQ(svc.answer(c), errInvalCallState) << "answered once already";
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].msg, linemsg::reply);
    // A reply carries the request id in p1 and the result in p2, where 0 is success. It comes
    // ahead of the state change it caused.
    EXPECT_EQ(ev[0].p1, static_cast<std::uint32_t>(req));
    EXPECT_EQ(ev[0].p2, 0u);
    EXPECT_EQ(ev[0].instance, 0xBEEFu);
    EXPECT_EQ(ev[1].msg, linemsg::callState);
    EXPECT_EQ(ev[1].p1, callConnected);
    // The privilege was announced with the offering state, so it is 0 from here on.
    EXPECT_EQ(ev[1].p3, 0u);

    std::uint32_t in = 0, out = 0;
    ASSERT_EQ(svc.getId(c, "wave/in", in), telOk);
    ASSERT_EQ(svc.getId(c, "wave/out", out), telOk);
    // An unsupported device class is told apart from a wave device by its error.
    EXPECT_EQ(svc.getId(c, "comm/datamodem", in), errInvalDeviceClass);
    // The ids must name devices the wave system knows. They exist only as long as the call, as the
    // last check of this test shows.
    EXPECT_FALSE(wave.deviceName(wavedir::output, out).empty());
    EXPECT_FALSE(wave.deviceName(wavedir::input, in).empty());

    // Keys reach the application only while it monitors them.
    sim.pressKeys(0, "1");
    EXPECT_TRUE(take().empty());
    // The "1" pressed before this is lost, not held back: only the two later keys arrive.
    ASSERT_EQ(svc.monitorDigits(c, digitDtmf), telOk);
    sim.pressKeys(0, "*#");
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].msg, linemsg::monitorDigits);
    EXPECT_EQ(ev[0].p1, static_cast<std::uint32_t>('*'));
    EXPECT_EQ(ev[0].p2, digitDtmf);
    EXPECT_EQ(ev[1].p1, static_cast<std::uint32_t>('#'));

    // The far end hangs up; the application drops, the call goes idle.
    sim.hangUpFarEnd(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p1, callDisconnected);
    EXPECT_EQ(ev[0].p2, disconnectNormal);
    // Disconnected means the far end has gone; the handle stays in use until the application drops
    // the call and it becomes idle.
    EXPECT_EQ(svc.deallocateCall(c), errInvalCallState) << "not idle yet";
    req = request([&] { return svc.drop(c); });
    ASSERT_GT(req, 0);
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].msg, linemsg::reply);
    EXPECT_EQ(ev[1].p1, callIdle);
    EXPECT_EQ(svc.deallocateCall(c), telOk);
    EXPECT_EQ(svc.getCallInfo(c, ci), errInvalCallHandle);
    // The provider is told of the release too, so it can let go of its own record.
    EXPECT_TRUE(sim.lastCall(0)->deallocated);
    EXPECT_TRUE(wave.deviceName(wavedir::output, out).empty()) << "call devices unregistered";
}

TEST_F(telephony, RingingOnlyWhenAskedFor) {
    init();
    linehandle l = 0;
    // Opened directly with svc.open and not with openLine, so nothing has asked for ringing yet.
    ASSERT_EQ(svc.open(app, 0, l, telApiVersion, 1, privilegeOwner, mediaAutomatedVoice), telOk);
    sim.offerCall(0, 0);
    sim.ring(0);
    auto ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p1, callOffering);
    EXPECT_EQ(svc.setStatusMessages(l, lineDevRinging, 0), telOk);
    EXPECT_EQ(svc.setNumRings(l, 0, 0), telOk);
    sim.ring(0);
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    // The ring that was not reported still counted, so the first one heard is number 2.
    EXPECT_EQ(ev[0].p3, 2u);
}

TEST_F(telephony, DigitGenerationDoneCancelledAndRefused) {
    init();
    linehandle l = openLine(0);
    // This call already has key monitoring on, since a key pressed below is reported without
    // another monitorDigits.
    callhandle c = connectedCall(l);

    struct bad {
        std::uint32_t mode;
        const char* digits;
        telresult want;
    } bads[] = {
        {digitDtmf, "", errInvalDigits},
        {digitDtmf, "12x", errInvalDigits},
        {0x8, "1", errInvalDigitMode},
    };
    for (const auto& b : bads) {
        SCOPED_TRACE(b.digits);
        EXPECT_EQ(svc.generateDigits(c, b.mode, b.digits, 0), b.want);
    }
    // A refused generation also gives no generate event; the result is the only sign.
    EXPECT_TRUE(take().empty());

    // Done after the digits' time; keys pressed meanwhile are still reported.
    ASSERT_EQ(request([&] { return svc.generateDigits(c, digitDtmf, "12#", 0); }), telOk);
    EXPECT_TRUE(sim.isGenerating(0));
    sim.pressKeys(0, "5");
    auto ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::monitorDigits);
    // The sim takes 200 ms a digit, so "12#" needs 600 ms: nothing at 599, done one millisecond
    // later.
    loop.advance(std::chrono::milliseconds(599));
    EXPECT_TRUE(take().empty());
    loop.advance(std::chrono::milliseconds(1));
    ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::generate);
    EXPECT_EQ(ev[0].p1, generateDone);
    EXPECT_EQ(sim.lastCall(0)->digitsSent, "12#");

    // A second generation cancels the first; the call ending cancels too.
    ASSERT_EQ(svc.generateDigits(c, digitDtmf, "1", 0), telOk);
    ASSERT_EQ(request([&] { return svc.generateDigits(c, digitDtmf, ",9", 0); }), telOk);
    ev = take();
    // Only the first generation's cancellation arrives; the second is still running.
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p1, generateCancelled);
    sim.hangUpFarEnd(0);
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    // The cancellation comes before the disconnected state, so the application learns the fate of
    // its digits while the call still counts as connected.
    EXPECT_EQ(ev[0].msg, linemsg::generate);
    EXPECT_EQ(ev[0].p1, generateCancelled);
    EXPECT_EQ(ev[1].p1, callDisconnected);
    // Virtual time is moved on past the end of the cancelled digits, where a timer left running
    // would fire.
    loop.advance(std::chrono::milliseconds(5000));
    EXPECT_TRUE(take().empty()) << "no late 'done' for a cancelled generation";
    EXPECT_EQ(svc.generateDigits(c, digitDtmf, "1", 0), errInvalCallState);
}

TEST_F(telephony, MediaDetectionAndHandoffResults) {
    // simSays is what the provider answers to the hand-off, want what the application gets, and
    // keepsCall whether it still holds the call afterwards.
    struct row {
        const char* name;
        telresult simSays;
        telresult want;
        bool keepsCall;
    } rows[] = {
        {"target is this application", errTargetSelf, errTargetSelf, true},
        {"nobody takes it", errTargetNotFound, errTargetNotFound, false},
        {"another program takes it", telOk, telOk, false},
    };
    init();
    linehandle l = openLine(0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sim.setHandoffResult(0, r.simSays);
        callhandle c = connectedCall(l);
        sim.detectMedia(0, mediaG3Fax);
        EXPECT_TRUE(take().empty()) << "not monitored";
        // The detection before this was dropped, so the tone has to be detected again to give an
        // event.
        ASSERT_EQ(svc.monitorMedia(c, 0x1FC), telOk);
        sim.detectMedia(0, mediaG3Fax);
        auto ev = take();
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].msg, linemsg::monitorMedia);
        EXPECT_EQ(ev[0].p1, mediaG3Fax);

        EXPECT_EQ(svc.handoff(c, "", mediaG3Fax), r.want);
        // The key is a probe: it reaches the application only if the call is still its own.
        sim.pressKeys(0, "1");
        ev = take();
        EXPECT_EQ(ev.size(), r.keepsCall ? 1u : 0u);
        if (r.keepsCall) {
            ASSERT_GT(svc.drop(c), 0);
            take();
            EXPECT_EQ(svc.deallocateCall(c), telOk);
        } else {
            EXPECT_EQ(svc.drop(c), errInvalCallHandle) << "the application is done with it";
            // After telOk the call lives on with the other program, so the far end has to hang up
            // before it can be released. When nobody takes it, it ends without that.
            if (r.simSays == telOk)
                sim.hangUpFarEnd(0); // the other program's call ends
            // Runs the queued reports; the release checked next happens while they are handled.
            take();
            EXPECT_TRUE(sim.lastCall(0)->deallocated) << "released when it ended";
            EXPECT_TRUE(take().empty());
        }
    }
}

TEST_F(telephony, HandoffToAnotherApplicationOfTheProcess) {
    init();
    linehandle l = openLine(0);
    std::vector<event> faxEvents;
    lineapphandle faxApp = 0;
    std::uint32_t n = 0;
    // The second application has its own callback, so its events land in faxEvents and never in
    // what take() returns.
    ASSERT_EQ(svc.initialize(
                  [&](std::uint32_t d, linemsg m, std::uintptr_t i, std::uint32_t p1,
                      std::uint32_t p2, std::uint32_t p3) {
                      faxEvents.push_back({d, m, i, p1, p2, p3});
                  },
                  faxApp, n),
              telOk);
    linehandle faxLine = 0;
    ASSERT_EQ(svc.open(faxApp, 0, faxLine, telApiVersion, 77, privilegeOwner, mediaG3Fax), telOk);
    callhandle c = connectedCall(l);
    // With no target named, the media mode alone picks the receiver: the line opened for
    // mediaG3Fax.
    EXPECT_EQ(svc.handoff(c, "", mediaG3Fax), telOk);
    run();
    ASSERT_EQ(faxEvents.size(), 1u);
    // The new owner gets the same handle, with the state the call is in now and the owner
    // privilege, as for the first event of a new call.
    EXPECT_EQ(faxEvents[0].device, c);
    EXPECT_EQ(faxEvents[0].instance, 77u);
    EXPECT_EQ(faxEvents[0].p1, callConnected);
    EXPECT_EQ(faxEvents[0].p3, privilegeOwner);
    sim.hangUpFarEnd(0);
    EXPECT_TRUE(take().empty()) << "the first application hears no more of it";
    // The hang-up went to the new owner as its second event.
    ASSERT_EQ(faxEvents.size(), 2u);
    // Handing a call to a mode only our own lines take answers "self".
    ASSERT_GT(svc.drop(c), 0);
    run();
    ASSERT_EQ(svc.deallocateCall(c), telOk);
    callhandle c2 = connectedCall(l);
    EXPECT_EQ(svc.handoff(c2, "", mediaAutomatedVoice), errTargetSelf);
}

TEST_F(telephony, OutgoingCallOutcomes) {
    struct row {
        const char* name;
        simoutcome outcome;
        bool accepted;                     // makeCall gives a request id
        bool replyOk;                      // the reply succeeds
        std::vector<std::uint32_t> states; // call states received, in order
    } rows[] = {
        {"answered",
         simoutcome::answered,
         true,
         true,
         {callProceeding, callRingback, callConnected}},
        {"never answered",
         simoutcome::neverAnswered,
         true,
         true,
         {callProceeding, callRingback, callDisconnected}},
        {"busy", simoutcome::busy, true, true, {callProceeding, callBusy, callDisconnected}},
        {"refused at once", simoutcome::refused, false, false, {}},
        {"fails later", simoutcome::failsLater, true, false, {}},
    };
    init();
    linehandle l = openLine(0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sim.setOutgoingOutcome(0, r.outcome, errOperationFailed);
        callhandle hCall = 0;
        callparams cp;
        telresult req = request([&] { return svc.makeCall(l, &hCall, "0123", 0, &cp); });
        if (!r.accepted) {
            // A refusal at once is the return value alone: no request id, no reply and no call
            // state.
            EXPECT_EQ(req, errOperationFailed);
            EXPECT_TRUE(take().empty());
            EXPECT_EQ(sim.lastCall(0)->destination, "0123");
            continue;
        }
        ASSERT_GT(req, 0);
        // The service keeps the pointer and writes through it when the reply is delivered, so the
        // variable must live until then.
        EXPECT_EQ(hCall, 0u) << "filled in when the request completes";
        // Virtual time, long enough for the unanswered call to give up as well; nothing really
        // waits.
        loop.advance(std::chrono::milliseconds(30000));
        auto ev = take();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev[0].msg, linemsg::reply);
        EXPECT_EQ(ev[0].p1, static_cast<std::uint32_t>(req));
        std::vector<std::uint32_t> states;
        // Starts at 1 because the reply is event 0. The first call state carries the owner
        // privilege and the later ones 0.
        for (std::size_t i = 1; i < ev.size(); ++i) {
            EXPECT_EQ(ev[i].msg, linemsg::callState);
            EXPECT_EQ(ev[i].p3, i == 1 ? privilegeOwner : 0u);
            states.push_back(ev[i].p1);
        }
        EXPECT_EQ(states, r.states);
        if (!r.replyOk) {
            // A late failure gives a reply with the error and no call states, and leaves the
            // handle unwritten.
            EXPECT_EQ(static_cast<telresult>(ev[0].p2), errOperationFailed);
            EXPECT_EQ(hCall, 0u);
            continue;
        }
        EXPECT_EQ(ev[0].p2, 0u);
        EXPECT_NE(hCall, 0u);
        // The reply to makeCall also carries the new call's handle in p3.
        EXPECT_EQ(ev[0].p3, hCall);
        EXPECT_EQ(ev[1].device, hCall);
        callinfo ci;
        ASSERT_EQ(svc.getCallInfo(hCall, ci), telOk);
        EXPECT_TRUE(ci.outbound);
        EXPECT_EQ(ci.calledNumber, "0123");
        // Even a call already disconnected has to be dropped to become idle. Without this the
        // device would still hold a call when the next row dials.
        ASSERT_GT(svc.drop(hCall), 0);
        ev = take();
        EXPECT_EQ(ev.back().p1, callIdle);
        EXPECT_EQ(svc.deallocateCall(hCall), telOk);
    }
}

TEST_F(telephony, BlindTransferOutcomes) {
    struct row {
        const char* name;
        simtransfer outcome;
        bool accepted;
        bool callEnds;
    } rows[] = {
        {"succeeds", simtransfer::succeeds, true, true},
        {"refused at once", simtransfer::refused, false, false},
        {"fails later", simtransfer::failsLater, true, false},
    };
    init();
    linehandle l = openLine(0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        sim.setTransferOutcome(0, r.outcome, errOperationFailed);
        callhandle c = connectedCall(l);
        telresult req = request([&] { return svc.blindTransfer(c, "201", 0); });
        // The provider sees the destination in each row, also when it refuses at once.
        EXPECT_EQ(sim.lastCall(0)->transfers, std::vector<std::string>{"201"});
        auto ev = take();
        if (!r.accepted) {
            EXPECT_EQ(req, errOperationFailed);
            EXPECT_TRUE(ev.empty());
        } else {
            ASSERT_GT(req, 0);
            ASSERT_GE(ev.size(), 1u);
            EXPECT_EQ(ev[0].msg, linemsg::reply);
            // p2 of the reply is unsigned, so the negative error is compared after a cast.
            EXPECT_EQ(ev[0].p2, r.callEnds ? 0u : static_cast<std::uint32_t>(errOperationFailed));
        }
        if (r.callEnds) {
            // A successful transfer brings the call straight to idle, with no disconnected state
            // and no drop by the application.
            ASSERT_EQ(ev.size(), 2u);
            EXPECT_EQ(ev[1].p1, callIdle);
        } else {
            // A failed transfer leaves the call with the application, which must still drop it.
            ASSERT_GT(svc.drop(c), 0);
            take();
        }
        EXPECT_EQ(svc.deallocateCall(c), telOk);
    }
}

TEST_F(telephony, ClosedLineHearsNothingMore) {
    init();
    linehandle l = openLine(0);
    callhandle c = connectedCall(l);
    ASSERT_EQ(svc.generateDigits(c, digitDtmf, "123", 0), telOk);
    sim.pressKeys(0, "1"); // queued, not yet delivered
    ASSERT_EQ(svc.close(l), telOk);
    // The three digits would have ended after 600 ms, so neither a done nor a cancelled event may
    // come from the closed line.
    loop.advance(std::chrono::milliseconds(2000));
    EXPECT_TRUE(take().empty());
    const simcall* rec = sim.lastCall(0);
    // Closing the line drops and releases its call at the provider, without the application
    // asking.
    EXPECT_TRUE(rec->droppedByApp);
    EXPECT_TRUE(rec->deallocated);
    EXPECT_FALSE(sim.isOpen(0));
    EXPECT_EQ(svc.answer(c), errInvalCallHandle);

    // A call placed and the line closed before the reply: the handle is not
    // written and no reply comes.
    l = openLine(0);
    sim.setOutgoingOutcome(0, simoutcome::answered);
    callhandle hCall = 0;
    ASSERT_GT(svc.makeCall(l, &hCall, "1", 0, nullptr), 0);
    // Closed before the loop has run, so the reply is still queued and must be discarded along
    // with the write to hCall.
    ASSERT_EQ(svc.close(l), telOk);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(hCall, 0u);
    EXPECT_TRUE(sim.lastCall(0)->deallocated);
}

TEST_F(telephony, ShutdownClosesLinesAndEndsCallbacks) {
    init();
    linehandle l = openLine(0);
    connectedCall(l);
    sim.pressKeys(0, "1");
    ASSERT_EQ(svc.shutdown(app), telOk);
    EXPECT_TRUE(take().empty());
    // Shutdown closes the application's open lines itself; the line handle is invalid afterwards.
    EXPECT_FALSE(sim.isOpen(0));
    EXPECT_EQ(svc.shutdown(app), errInvalAppHandle);
    EXPECT_EQ(svc.close(l), errInvalLineHandle);
}

TEST_F(telephony, TwoLinesOnOneDeviceOfferToTheFirstOwner) {
    init();
    linehandle first = openLine(0, 1);
    linehandle second = openLine(0, 2);
    sim.offerCall(0, 0);
    sim.ring(0);
    auto ev = take();
    ASSERT_EQ(ev.size(), 3u);
    // The call goes to one owner only, the line opened first, while rings go to each line on the
    // device.
    EXPECT_EQ(ev[0].instance, 1u) << "the call goes to the first owner";
    EXPECT_EQ(ev[1].instance, 1u) << "both hear the ring";
    EXPECT_EQ(ev[2].instance, 2u);
    ASSERT_EQ(svc.close(first), telOk);
    EXPECT_TRUE(sim.isOpen(0)) << "still open for the second line";
    // The first owner's call ends with its line and is not passed on to the second, though the
    // device stays open.
    EXPECT_TRUE(sim.lastCall(0)->droppedByApp);
    ASSERT_EQ(svc.close(second), telOk);
    EXPECT_FALSE(sim.isOpen(0));
}

TEST_F(telephony, ConfigDialogsGoThroughTheHook) {
    init();
    EXPECT_EQ(svc.configDialog(0, 5, ""), errOperationUnavail);
    // The device id is checked before the hook, so a bad id gives its own error even when no hook
    // is set.
    EXPECT_EQ(svc.configDialog(9, 5, ""), errBadDeviceId);
    std::vector<configrequest> seen;
    svc.setConfigHook([&](const configrequest& r) {
        seen.push_back(r);
        return telOk;
    });
    EXPECT_EQ(svc.configDialog(1, 5, ""), telOk);
    EXPECT_EQ(svc.configProvider(6, 1), telOk);
    // An unknown provider id is refused before the hook is called, which is why only two requests
    // are seen.
    EXPECT_EQ(svc.configProvider(6, 42), errInvalParam);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].what, configrequest::kind::device);
    // The hook gets the provider and that provider's own device number, not only the id the
    // application used.
    EXPECT_EQ(seen[0].localDevice, 1u);
    EXPECT_EQ(seen[0].owner, &sim);
    EXPECT_EQ(seen[0].parent, 5u);
    EXPECT_EQ(seen[1].what, configrequest::kind::provider);
    EXPECT_EQ(seen[1].permanentProviderId, 1u);
}

// A device a provider gains in its dialog gets the next id, after every
// other provider's; the ids known stay, and each application hears of it.
TEST_F(telephony, ADeviceAddedInADialogGetsTheNextIdAndIsAnnounced) {
    simprovider second(loop, wave);
    second.setDeviceCount(1);
    second.setDeviceName(0, "Second provider");
    svc.addProvider(second);
    ASSERT_EQ(init(), 3u);
    // The hook stands in for the dialog: by the time it returns, the provider has a third device.
    // It sets the count to 3 each time, so the second dialog below changes nothing.
    svc.setConfigHook([&](const configrequest&) {
        sim.setDeviceCount(3);
        return telOk;
    });
    ASSERT_EQ(svc.configProvider(0, 1), telOk);
    std::vector<event> ev = take();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].msg, linemsg::create);
    // Ids 0 to 2 were taken by two sim devices and one of the second provider, so the new device
    // is 3.
    EXPECT_EQ(ev[0].p1, 3u);
    linedevcaps caps;
    ASSERT_EQ(svc.getDevCaps(app, 2, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Second provider");
    ASSERT_EQ(svc.getDevCaps(app, 3, telApiVersion, caps), telOk);
    // Id 3 leads back to the first provider's own device 2, so ids in use need not follow the
    // order of the providers.
    EXPECT_EQ(caps.permanentLineId, (1u << 16) | 2u);
    // A dialog that adds nothing announces nothing.
    ASSERT_EQ(svc.configDialog(0, 0, ""), telOk);
    EXPECT_TRUE(take().empty());
    svc.removeProvider(second);
}

// A provider that answers from a thread of its own, as the SIP stack does.
class threadprovider final : public provider {
public:
    ~threadprovider() override { stop(); }
    std::string name() const override { return "threaded"; }
    bool start(providersink& s) override {
        sink = &s;
        return true;
    }
    // Joins the worker, which uses sink and this object, before either can go away. The joinable
    // test makes a second call harmless, as when the destructor follows an earlier stop.
    void stop() override {
        if (worker.joinable())
            worker.join();
    }
    std::uint32_t deviceCount() const override { return 1; }
    telresult deviceCaps(std::uint32_t, linedevcaps& caps) const override {
        caps.name = "threaded";
        caps.mediaModes = mediaAutomatedVoice;
        return telOk;
    }
    telresult openDevice(std::uint32_t) override { return telOk; }
    void closeDevice(std::uint32_t) override {}
    // Offers a call from another thread and answers it from there too.
    void offerFromThread() {
        worker = std::thread([this] {
            call = sink->newCallHandle();
            sink->callState(0, call, callOffering);
            for (std::uint32_t i = 1; i <= 50; ++i)
                sink->ringing(0, i);
        });
        // Joining here means all reports are queued on return and call can be read without a lock.
        // It also leaves worker free for answer(): assigning to a thread that is still joinable
        // ends the program.
        worker.join();
    }
    telresult answer(callhandle c, std::uint32_t req) override {
        worker = std::thread([this, c, req] {
            // The reply is reported before the state, and the loop must deliver the two in that
            // order.
            sink->requestCompleted(req, telOk);
            sink->callState(0, c, callConnected);
        });
        return telOk;
    }
    telresult drop(callhandle, std::uint32_t) override { return telOk; }
    telresult makeCall(std::uint32_t, callhandle, std::uint32_t, const std::string&,
                       const callparams&) override {
        return errOperationUnavail;
    }
    telresult blindTransfer(callhandle, std::uint32_t, const std::string&) override {
        return errOperationUnavail;
    }
    void deallocateCall(callhandle) override {}
    telresult generateDigits(callhandle, const std::string&, std::uint32_t) override {
        return errOperationUnavail;
    }
    void stopDigits(callhandle) override {}
    void monitorDigits(callhandle, std::uint32_t) override {}
    void monitorMedia(callhandle, std::uint32_t) override {}
    telresult handoff(callhandle, const std::string&, std::uint32_t) override {
        return errTargetNotFound;
    }
    telresult callInfo(callhandle, callinfo&) const override { return telOk; }
    telresult waveId(callhandle, const std::string&, std::uint32_t&) const override {
        return errResourceUnavail;
    }

    // Set by start() and used from the worker, so no report may be sent before the provider has
    // been started.
    providersink* sink = nullptr;
    callhandle call = 0;
    std::thread worker;
};

TEST_F(telephony, ReportsFromAnotherThreadArriveOnTheLoopInOrder) {
    threadprovider tp;
    svc.addProvider(tp);
    // Declared after tp, so it is destroyed first and removes the provider while it still exists,
    // also when an ASSERT leaves the test early.
    struct remover {
        telephonyservice& svc;
        provider& p;
        ~remover() { svc.removeProvider(p); }
    } removeAtEnd{svc, tp};
    ASSERT_EQ(init(), 3u);
    // Device 2 is the threaded provider's only one, after the two of the sim.
    openLine(2, 1, mediaAutomatedVoice);
    tp.offerFromThread();
    auto ev = take(); // the callback checks that it runs on this thread
    // One offering and 50 rings. As the offering is event 0, ring number i must stand at index i,
    // which checks the order.
    ASSERT_EQ(ev.size(), 51u);
    EXPECT_EQ(ev[0].p1, callOffering);
    for (std::uint32_t i = 1; i <= 50; ++i)
        EXPECT_EQ(ev[i].p3, i);
    telresult req = svc.answer(tp.call);
    ASSERT_GT(req, 0);
    // The worker must have finished before take(), or the events might not all be queued yet.
    tp.worker.join();
    ev = take();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].msg, linemsg::reply);
    EXPECT_EQ(ev[1].p1, callConnected);
}

TEST(telephonylifetime, ReportsQueuedAfterTheServiceIsGoneDoNothing) {
    virtualloop loop;
    wavesystem wave(loop);
    simprovider sim(loop, wave);
    int calls = 0;
    {
        // The inner block destroys the service while the loop and the provider live on.
        telephonyservice svc(loop);
        svc.addProvider(sim);
        lineapphandle app = 0;
        std::uint32_t n = 0;
        ASSERT_EQ(svc.initialize([&](auto...) { ++calls; }, app, n), telOk);
        linehandle l = 0;
        ASSERT_EQ(svc.open(app, 0, l, telApiVersion, 0, privilegeOwner, mediaAutomatedVoice),
                  telOk);
        // The offer is queued but the loop does not run inside the block, so its report outlives
        // the service.
        sim.offerCall(0, 0);
    }
    // Now the queued report runs. It must notice that the service is gone and neither touch it nor
    // call the application.
    loop.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace teltest

// A telephony service with the sim provider on a virtual-time loop, and an
// application whose callback records every event it receives.
#pragma once

#include "platform/eventloop/virtualloop.h"
#include "platform/telephony/sim/simprovider.h"
#include "platform/telephony/telephony.h"
#include "platform/wave/wave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace teltest {

using namespace platform;

struct event {
    std::uint32_t device;
    linemsg msg;
    std::uintptr_t instance;
    std::uint32_t p1, p2, p3;
};

class telfixture : public ::testing::Test {
protected:
    telfixture() : wave(loop), sim(loop, wave), svc(loop) {
        sim.setDeviceCount(2);
        svc.addProvider(sim);
    }

    // Registers the application and returns the device count.
    std::uint32_t init() {
        std::uint32_t n = 0;
        EXPECT_EQ(svc.initialize(
                      [this](std::uint32_t device, linemsg msg, std::uintptr_t instance,
                             std::uint32_t p1, std::uint32_t p2, std::uint32_t p3) {
                          EXPECT_EQ(std::this_thread::get_id(), loopThread);
                          EXPECT_FALSE(inRequest) << "callback ran inside a request";
                          events.push_back({device, msg, instance, p1, p2, p3});
                      },
                      app, n),
                  telOk);
        return n;
    }

    // Opens device `d` as the lines of the program do: owner, automated voice
    // and unknown, ringing reported.
    linehandle openLine(std::uint32_t d, std::uintptr_t instance = 0x1066,
                        std::uint32_t modes = mediaAutomatedVoice | mediaUnknown) {
        linehandle l = 0;
        EXPECT_EQ(svc.open(app, d, l, telApiVersion, instance, privilegeOwner, modes), telOk);
        EXPECT_EQ(svc.setStatusMessages(l, lineDevRinging, 0), telOk);
        return l;
    }

    // A request made the way the lines make them: a callback inside it fails.
    template <class F> telresult request(F f) {
        inRequest = true;
        telresult r = f();
        inRequest = false;
        return r;
    }

    void run() { loop.runUntilIdle(); }

    // Events of one kind received since the last take(); all are removed.
    std::vector<event> take() {
        run();
        std::vector<event> out;
        out.swap(events);
        return out;
    }

    // An offered call taken over, answered and connected on device 0, with
    // digits monitored. Returns its handle.
    callhandle connectedCall(linehandle l, std::uint32_t d = 0) {
        (void)l;
        sim.offerCall(d, callerIdAddress, "5551234");
        run();
        callhandle c = events.empty() ? 0 : events.back().device;
        EXPECT_GT(request([&] { return svc.answer(c); }), 0);
        EXPECT_EQ(svc.monitorDigits(c, digitDtmf), telOk);
        take();
        return c;
    }

    std::thread::id loopThread = std::this_thread::get_id();
    virtualloop loop;
    wavesystem wave;
    simprovider sim;
    telephonyservice svc;
    lineapphandle app = 0;
    std::vector<event> events;
    bool inRequest = false;
};

} // namespace teltest

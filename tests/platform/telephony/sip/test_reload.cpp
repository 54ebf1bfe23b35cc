// Changes to telephony.ini while the provider runs: a line set up in the
// provider's dialog is a device at once and takes calls while a call on
// another line goes on; a removed line stops taking calls; values that
// cannot be used leave the line as it was.
#include "sipfixture.h"

#include "platform/telephony/sip/sipconfig.h"

namespace siptest {
namespace {

class reloading : public sipside {
protected:
    std::unique_ptr<baresip> peer(const std::string& name) {
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, tone(440, 60, 6000));
        auto p = std::make_unique<baresip>(dir.path(name), wav, false);
        EXPECT_TRUE(p->start()) << "baresip did not start";
        return p;
    }
    sip::sipdevice deviceOn(std::uint16_t port, const std::string& name = {}) {
        sip::sipdevice d = sip::defaultDevice();
        d.bind = {"127.0.0.1", port};
        d.name = name;
        return d;
    }
    // The n-th call offered (0, 1, ...), or 0.
    callhandle offered(std::size_t n) const {
        for (const auto& e : events)
            if (e.msg == linemsg::callState && e.p1 == callOffering && n-- == 0)
                return e.device;
        return 0;
    }
    bool reached(callhandle c, std::uint32_t state) const {
        for (const auto& e : events)
            if (e.msg == linemsg::callState && e.device == c && e.p1 == state)
                return true;
        return false;
    }
    callhandle answerOffered(std::size_t n) {
        if (!pump([&] { return offered(n) != 0; }))
            return 0;
        callhandle c = offered(n);
        EXPECT_GT(svc->answer(c), 0);
        EXPECT_TRUE(pump([&] { return reached(c, callConnected); }));
        return c;
    }
    std::string file;
};

TEST_F(reloading, ALineSetUpDuringACallIsADeviceAtOnceAndAnswersWhileTheCallGoesOn) {
    file = dir.path("telephony.ini");
    ASSERT_TRUE(sip::writeDevice(file, 0, deviceOn(freePort())));
    sip::provideroptions o;
    o.configFile = file;
    startWith({}, o);
    ASSERT_EQ(prov->deviceCount(), 1u);

    auto first = peer("first");
    ASSERT_TRUE(first->command("dial", uri(0)));
    callhandle c1 = answerOffered(0);
    ASSERT_NE(c1, 0u);
    ASSERT_FALSE(first->waitEvent("CALL_ESTABLISHED", 5s).empty());

    // The provider's dialog writes a second line; the service gives it the
    // next id and tells the application before the dialog call returns.
    const std::uint16_t port = freePort();
    svc->setConfigHook([&](const configrequest& r) {
        EXPECT_TRUE(sip::writeDevice(file, 1, deviceOn(port, "Added line")));
        static_cast<sip::sipprovider*>(r.owner)->reload();
        return telOk;
    });
    ASSERT_EQ(svc->configProvider(0, 1), telOk);
    EXPECT_TRUE(has(linemsg::create, 1));
    ASSERT_EQ(prov->deviceCount(), 2u);
    EXPECT_EQ(address(1), "127.0.0.1:" + std::to_string(port));
    linedevcaps caps;
    ASSERT_EQ(svc->getDevCaps(app, 1, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Added line");
    linehandle second = 0;
    ASSERT_EQ(svc->open(app, 1, second, telApiVersion, 2, privilegeOwner, mediaAutomatedVoice),
              telOk);

    auto other = peer("other");
    ASSERT_TRUE(other->command("dial", uri(1)));
    callhandle c2 = answerOffered(1);
    ASSERT_NE(c2, 0u);
    ASSERT_FALSE(other->waitEvent("CALL_ESTABLISHED", 5s).empty());

    // The first call went on all along, with its audio.
    EXPECT_FALSE(reached(c1, callDisconnected));
    EXPECT_TRUE(first->events("CALL_CLOSED").empty());
    std::vector<std::int16_t> heard = record(c1, 1.0);
    ASSERT_GE(heard.size(), 8000u);
    EXPECT_GT(toneShare(heard, 2000, 4000, 440), 0.8);

    // Reading the same file again changes nothing (the calls stay).
    prov->reload();
    EXPECT_EQ(prov->deviceCount(), 2u);
    EXPECT_TRUE(first->events("CALL_CLOSED").empty());
    EXPECT_TRUE(other->events("CALL_CLOSED").empty());

    EXPECT_GT(svc->drop(c2), 0);
    EXPECT_GT(svc->drop(c1), 0);
    first->quit();
    other->quit();
}

TEST_F(reloading, ARemovedLineStopsAndUnusableValuesLeaveALineAsItWas) {
    sip::sipdevice d0 = deviceOn(freePort()), d1 = deviceOn(freePort(), "Second");
    startWith({d0, d1});
    linehandle second = 0;
    ASSERT_EQ(svc->open(app, 1, second, telApiVersion, 2, privilegeOwner, mediaAutomatedVoice),
              telOk);
    const std::string before = address(0);

    // Device 0 gets a bind address that is no address; device 1 goes.
    sip::sipdevice bad = d0;
    bad.bind.host = "no-such-host";
    bad.invalid = "bind: no-such-host is not an IP address";
    prov->reload({bad});
    EXPECT_EQ(prov->deviceCount(), 2u) << "the ids of the devices stay";
    EXPECT_EQ(address(0), before);
    EXPECT_TRUE(prov->deviceStatus(0).listening);
    EXPECT_FALSE(prov->deviceStatus(1).listening);
    linedevcaps caps;
    ASSERT_EQ(svc->getDevCaps(app, 1, telApiVersion, caps), telOk);
    EXPECT_EQ(caps.name, "Second (not available)");

    // Nobody answers at the removed line's address any more.
    {
        auto lost = peer("lost");
        ASSERT_TRUE(lost->command("dial", "sip:kepora@127.0.0.1:" + std::to_string(d1.bind.port)));
        pumpFor(2s);
        EXPECT_EQ(offered(0), 0u);
        EXPECT_TRUE(lost->events("CALL_ESTABLISHED").empty());
        lost->quit();
    }
    auto caller = peer("caller");
    ASSERT_TRUE(caller->command("dial", uri(0)));
    EXPECT_NE(answerOffered(0), 0u);

    // Back in the file: it takes calls again, on the line still open.
    prov->reload({d0, d1});
    EXPECT_TRUE(prov->deviceStatus(1).listening);
    EXPECT_EQ(address(1), "127.0.0.1:" + std::to_string(d1.bind.port));
    caller->quit();
}

// A line whose address changes while it has a call keeps the call; the new
// address is taken once the call has ended.
TEST_F(reloading, ANewAddressWaitsForTheLinesCall) {
    sip::sipdevice d0 = deviceOn(freePort());
    startWith({d0});
    auto caller = peer("caller");
    ASSERT_TRUE(caller->command("dial", uri(0)));
    callhandle c = answerOffered(0);
    ASSERT_NE(c, 0u);
    ASSERT_FALSE(caller->waitEvent("CALL_ESTABLISHED", 5s).empty());

    sip::sipdevice moved = d0;
    moved.bind.port = freePort();
    prov->reload({moved});
    pumpFor(500ms);
    EXPECT_EQ(address(0), "127.0.0.1:" + std::to_string(d0.bind.port));
    EXPECT_TRUE(caller->events("CALL_CLOSED").empty());
    std::vector<std::int16_t> heard = record(c, 0.5);
    EXPECT_GT(toneShare(heard, 0, 4000, 440), 0.8);

    hangUp(c);
    ASSERT_TRUE(pump([&] {
        return address(0) == "127.0.0.1:" + std::to_string(moved.bind.port) &&
               prov->deviceStatus(0).listening;
    }));
    ASSERT_TRUE(caller->command("dial", uri(0)));
    EXPECT_NE(answerOffered(1), 0u);
    caller->quit();
}

} // namespace
} // namespace siptest

// Where a device listens and what it registers: bind=0.0.0.0:PORT listens on
// every interface, the Contact it registers is the address the routes
// choose toward the registrar, and a loopback bind with a registrar
// elsewhere is warned of. The registrar (sipp) is on a non-loopback address
// of this machine where it has one, as a registrar on the network would be.
#include "sipfixture.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace siptest {
namespace {

// An IPv4 address of this machine that is not loopback, or "".
std::string outsideAddress() {
    std::string found;
    struct ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return found;
    for (struct ifaddrs* i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        char buf[INET_ADDRSTRLEN];
        auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf))
            found = buf;
    }
    ::freeifaddrs(all);
    return found;
}

std::string escaped(const std::string& ip) {
    std::string r;
    for (char c : ip) {
        if (c == '.')
            r += '\\';
        r += c;
    }
    return r;
}

// stderr into a file while it lives (the provider logs there).
class stderrcapture {
public:
    explicit stderrcapture(std::string file) : path(std::move(file)) {
        std::fflush(stderr);
        saved = ::dup(2);
        int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(f, 2);
        ::close(f);
    }
    ~stderrcapture() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
    }
    std::string text() const { return readText(path); }

private:
    std::string path;
    int saved = -1;
};

class binding : public sipside {
protected:
    void SetUp() override {
        outside = outsideAddress();
        if (outside.empty())
            GTEST_SKIP() << "this machine has no IPv4 address but loopback";
    }
    sip::sipdevice anyDevice() {
        sip::sipdevice d = localDevice();
        d.bind = {"0.0.0.0", freePort()};
        return d;
    }
    std::string outside;
};

TEST_F(binding, TheAnyAddressListensOnEveryInterface) {
    sip::sipdevice d = anyDevice();
    startWith({d});
    for (const std::string& ip : {std::string("127.0.0.1"), outside}) {
        SCOPED_TRACE(ip);
        // An offer it cannot take: the 488 shows it listens there.
        sipp caller(dir.root);
        caller.ip = ip;
        ASSERT_TRUE(caller.call("uac_offer.xml", ip + ":" + std::to_string(d.bind.port),
                                {{"MEDIA", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40000 RTP/AVP 9"},
                                 {"CODE", "488"},
                                 {"CHECK", ""},
                                 {"THEN", ""}}));
        EXPECT_EQ(caller.finish(), 0) << caller.log();
    }
}

TEST_F(binding, TheRegisteredContactIsTheRoutesSourceTowardTheRegistrar) {
    for (const std::string& ip : {std::string("127.0.0.1"), outside}) {
        SCOPED_TRACE(ip);
        sipp registrar(dir.root);
        registrar.ip = ip;
        sip::sipdevice d = anyDevice();
        ASSERT_TRUE(registrar.listen(
            "uas_register_contact.xml",
            {{"CONTACT", "sip:kepora@" + escaped(ip) + ":" + std::to_string(d.bind.port)}}));
        d.registrar = registrar.address();
        startWith({d});
        ASSERT_TRUE(pump([&] {
            return prov->deviceStatus(0).registration != sip::devicestatus::reg::registering;
        }));
        EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::registered)
            << prov->deviceStatus(0).problem;
        EXPECT_EQ(registrar.finish(), 0) << registrar.log();
        svc.reset();
        prov.reset();
        events.clear();
    }
}

TEST_F(binding, ALoopbackBindWithARegistrarElsewhereIsWarnedOf) {
    sipp registrar(dir.root);
    registrar.ip = outside;
    ASSERT_TRUE(registrar.listen("uas_register_contact.xml", {{"CONTACT", "."}}));
    sip::sipdevice d = localDevice();
    d.registrar = registrar.address();
    {
        stderrcapture err(dir.path("stderr.log"));
        startWith({d});
        pump([&] {
            return prov->deviceStatus(0).registration != sip::devicestatus::reg::registering;
        });
        EXPECT_NE(err.text().find("warning: it listens on 127.0.0.1:"), std::string::npos)
            << err.text();
        EXPECT_NE(err.text().find("bind=0.0.0.0:"), std::string::npos) << err.text();
    }
}

} // namespace
} // namespace siptest

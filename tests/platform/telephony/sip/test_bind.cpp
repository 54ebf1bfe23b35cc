// Where a device listens and what it registers: bind=0.0.0.0:PORT listens on
// every interface, the Contact it registers is the address the routes
// choose toward the registrar, and a loopback bind with a registrar
// elsewhere is warned of. The registrar (sipp, or a Kamailio that then
// routes a call to the Contact it was given) is on a non-loopback address, as
// a registrar on the network would be: the tests run inside a network
// namespace of their own (tests/support/in_netns.sh, ctest sip_bind_netns),
// so no packet leaves it.
#include "sipfixture.h"

#include "platform/telephony/sip/sipstatus.h"

#include <cstdlib>

namespace siptest {
namespace {

std::string escaped(const std::string& ip) {
    std::string r;
    for (char c : ip) {
        if (c == '.')
            r += '\\';
        r += c;
    }
    return r;
}

class binding : public sipside {
protected:
    void SetUp() override {
        if (!std::getenv("KEPORA_TEST_NETNS"))
            GTEST_SKIP() << "runs inside a network namespace of its own: ctest -R sip_bind_netns";
        outside = outsideAddress();
        ASSERT_FALSE(outside.empty()) << "the namespace has no address but loopback";
    }
    sip::sipdevice anyDevice() {
        sip::sipdevice d = localDevice();
        d.bind = {"0.0.0.0", freePort()};
        return d;
    }
    // `d` as user 201 (password "s3cret") of the Kamailio registrar at `registrar`.
    static void asUser201(sip::sipdevice& d, const std::string& registrar) {
        d.registrar = registrar;
        d.user = "201";
        d.authUser = "201";
        d.password = "s3cret";
    }
    // Whether line 0 stops registering within 10 s (registered or not).
    bool registrationSettles() {
        return pump([&] {
            return prov->deviceStatus(0).registration != sip::devicestatus::reg::registering;
        });
    }
    // Line 0 finishes registering at the Kamailio registrar, registered.
    void expectRegistered() {
        ASSERT_TRUE(registrationSettles());
        ASSERT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::registered)
            << prov->deviceStatus(0).problem << readText(dir.path("kamailio.log"));
    }
    // Line 0 closed, and what it told forgotten.
    void stopLine() {
        svc.reset();
        prov.reset();
        events.clear();
    }
    // A caller from `ip` offering only a codec the line does not take (G.722)
    // at `ip`:`port`: the 488 shows the line listens there.
    void expectListensAt(const std::string& ip, std::uint16_t port) {
        sipp caller(dir.root);
        caller.ip = ip;
        ASSERT_TRUE(caller.call("uac_offer.xml", ip + ":" + std::to_string(port),
                                {{"MEDIA", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40000 RTP/AVP 9"},
                                 {"CODE", "488"},
                                 {"CHECK", ""},
                                 {"THEN", ""}}));
        EXPECT_EQ(caller.finish(), 0) << caller.log();
    }
    // A caller of 201 at the registrar `listen` reaches the line: it is
    // answered and hung up.
    void callThrough(const std::string& listen) {
        sipp caller(dir.root);
        caller.ip = outside;
        caller.user = "201";
        ASSERT_TRUE(caller.call("uac_offer.xml", listen,
                                {{"MEDIA", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40000 RTP/AVP 0"},
                                 {"CODE", "200"},
                                 {"CHECK", ""},
                                 {"THEN", waitForBye}}));
        callhandle c = answerCall();
        ASSERT_NE(c, 0u) << caller.log() << readText(dir.path("kamailio.log"));
        hangUp(c);
        EXPECT_EQ(caller.finish(), 0) << caller.log();
    }
    std::string outside;
};

TEST_F(binding, TheAnyAddressListensOnEveryInterface) {
    sip::sipdevice d = anyDevice();
    startWith({d});
    for (const std::string& ip : {std::string("127.0.0.1"), outside}) {
        SCOPED_TRACE(ip);
        ASSERT_NO_FATAL_FAILURE(expectListensAt(ip, d.bind.port));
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
        ASSERT_TRUE(registrationSettles());
        EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::registered)
            << prov->deviceStatus(0).problem;
        EXPECT_EQ(registrar.finish(), 0) << registrar.log();
        stopLine();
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
        registrationSettles();
        EXPECT_NE(err.text().find("warning: it listens on 127.0.0.1:"), std::string::npos)
            << err.text();
        EXPECT_NE(err.text().find("bind=0.0.0.0:"), std::string::npos) << err.text();
    }
}

// A Kamailio registrar with digest authentication (user 201, password
// "s3cret") that routes calls for its users to where they registered. It
// takes UDP and TCP at one port and TLS at the next, with a certificate for
// its address from a test CA, and logs which transport each REGISTER came
// over. It challenges the BYEs its user 201 sends through it (with
// qop=auth).
constexpr const char* kamailioConfig = R"(#!KAMAILIO
debug=2
log_stderror=yes
children=2
auto_aliases=no
listen=udp:@LISTEN@
listen=tcp:@LISTEN@
listen=tls:@TLSLISTEN@
enable_tls=yes
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "tls.so"
modparam("tls", "certificate", "@DIR@/server.pem")
modparam("tls", "private_key", "@DIR@/server.key")
modparam("tls", "ca_list", "@DIR@/ca.pem")
modparam("tls", "verify_certificate", 0)
modparam("tls", "require_certificate", 0)
# Debian's Kamailio 5.6 with OpenSSL 3 fails every TLS 1.3 handshake in its
# workers ("no suitable signature algorithm"); 1.2 is what it can serve.
modparam("tls", "tls_method", "TLSv1.2")
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (is_method("REGISTER")) {
        xlog("L_ERR", "REGISTER over $pr from $si\n");
        if (!pv_auth_check("kepora.test", "s3cret", "0", "1")) {
            auth_challenge("kepora.test", "0");
            exit;
        }
        if (!save("location")) sl_reply_error();
        exit;
    }
    if (is_method("BYE") && $fU == "201" && !pv_auth_check("kepora.test", "s3cret", "0", "1")) {
        auth_challenge("kepora.test", "1");
        exit;
    }
    if (has_totag()) {
        # sipp's ACK comes without a route: to the user where it registered.
        if (loose_route() || lookup("location")) { t_relay(); exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("INVITE")) record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
)";

// A test CA (ca.pem) and a server certificate it signed for `ip`
// (server.pem, server.key) in `dir`.
void makeTestCertificates(testsupport::scratchdir& dir, const std::string& ip) {
    std::string cmd = "cd '" + dir.root +
                      "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Test CA' "
                      "-keyout ca.key -out ca.pem && "
                      "openssl req -newkey rsa:2048 -nodes -subj '/CN=" +
                      ip +
                      "' -keyout server.key -out server.csr && "
                      "printf 'subjectAltName=IP:" +
                      ip +
                      "\\n' > server.ext && "
                      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                      "-days 2 -extfile server.ext -out server.pem";
    ASSERT_EQ(std::system((cmd + " >openssl.log 2>&1").c_str()), 0)
        << readText(dir.path("openssl.log"));
}

// Starts the Kamailio above on `outside` at `kport` (0: a free port) for UDP
// and TCP, and at a free port for TLS (given in `tlsPort`); its UDP/TCP
// address.
std::string startKamailio(process& kamailio, testsupport::scratchdir& dir,
                          const std::string& outside, std::uint16_t kport = 0,
                          std::uint16_t* tlsPort = nullptr) {
    if (!kport)
        kport = freePort();
    std::uint16_t tport = freePort();
    if (tlsPort)
        *tlsPort = tport;
    std::string listen = outside + ":" + std::to_string(kport);
    makeTestCertificates(dir, outside);
    std::string cfg = kamailioConfig;
    auto put = [&](const std::string& key, const std::string& value) {
        for (std::size_t at; (at = cfg.find(key)) != std::string::npos;)
            cfg.replace(at, key.size(), value);
    };
    put("@LISTEN@", listen);
    put("@TLSLISTEN@", outside + ":" + std::to_string(tport));
    put("@DIR@", dir.root);
    writeText(dir.path("kamailio.cfg"), cfg);
    EXPECT_TRUE(kamailio.start({"/usr/sbin/kamailio", "-f", dir.path("kamailio.cfg"), "-DD", "-E",
                                "-Y", dir.root, "-w", dir.root},
                               dir.path("kamailio.log")));
    std::this_thread::sleep_for(1s);
    return listen;
}

TEST_F(binding, AKamailioRegistrarReachesTheLineAtTheContactItRegistered) {
    if (::access("/usr/sbin/kamailio", X_OK) != 0)
        GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    process kamailio;
    std::string listen = startKamailio(kamailio, dir, outside);

    sip::sipdevice d = anyDevice();
    asUser201(d, listen);
    startWith({d});
    ASSERT_NO_FATAL_FAILURE(expectRegistered());

    callThrough(listen);
    stopLine();
    kamailio.stop();
}

// A line with transport=tcp or tls and its registrar written as a plain
// sip: URI with a port registers over that transport (Kamailio says which
// it came over, digest authentication included), its status says so, and
// the registrar's callers reach it at the Contact it registered.
TEST_F(binding, TcpAndTlsLinesRegisterOverTheirTransport) {
    if (::access("/usr/sbin/kamailio", X_OK) != 0)
        GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    process kamailio;
    std::uint16_t tlsPort = 0;
    std::string listen = startKamailio(kamailio, dir, outside, 0, &tlsPort);
    const std::string kport = listen.substr(listen.rfind(':') + 1);
    struct row {
        sip::siptransport transport;
        const char* name;
        std::string port;
    } const rows[] = {
        {sip::siptransport::tcp, "tcp", kport},
        {sip::siptransport::tls, "tls", std::to_string(tlsPort)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sip::sipdevice d = anyDevice();
        d.transport = r.transport;
        asUser201(d, "sip:" + outside + ":" + r.port);
        // The registrar's certificate comes from the test's own authority.
        if (r.transport == sip::siptransport::tls)
            d.tlsCa = dir.path("ca.pem");
        startWith({d});
        ASSERT_NO_FATAL_FAILURE(expectRegistered());
        EXPECT_NE(readText(dir.path("kamailio.log"))
                      .find(std::string("REGISTER over ") + r.name + " from"),
                  std::string::npos)
            << readText(dir.path("kamailio.log"));
        EXPECT_NE(
            sip::describeDevice(*prov, 0).find("registered at " + d.registrar + " over " + r.name),
            std::string::npos)
            << sip::describeDevice(*prov, 0);
        callThrough(listen);
        stopLine();
    }
    kamailio.stop();
}

// A line's registrar and credentials changed while it runs: it registers
// again at once with the new ones (digest authentication), on the address it
// already listens on, and the registrar's callers reach it.
TEST_F(binding, ChangedRegistrationSettingsRegisterAgainAtOnce) {
    if (::access("/usr/sbin/kamailio", X_OK) != 0)
        GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    process kamailio;
    std::string listen = startKamailio(kamailio, dir, outside);

    // First with no registrar, then with a wrong password, then the right one.
    sip::sipdevice d = localDevice();
    d.bind = {outside, freePort()};
    startWith({d});
    const std::string bound = address(0);
    EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::none);
    asUser201(d, listen);
    d.password = "wrong";
    prov->reload({d});
    ASSERT_TRUE(registrationSettles());
    EXPECT_EQ(prov->deviceStatus(0).registration, sip::devicestatus::reg::failed);

    d.password = "s3cret";
    prov->reload({d});
    ASSERT_NO_FATAL_FAILURE(expectRegistered());
    EXPECT_EQ(address(0), bound);

    callThrough(listen);
    stopLine();
    kamailio.stop();
}

// An address added to the namespace's interface while the line runs, and
// removed again when the test ends.
class lateaddress {
public:
    explicit lateaddress(std::string cidr) : net(std::move(cidr)) {
        ok = std::system(("ip addr add " + net + " dev ktest0").c_str()) == 0;
    }
    ~lateaddress() { (void)std::system(("ip addr del " + net + " dev ktest0").c_str()); }
    bool ok = false;

private:
    std::string net;
};

// A line on the any-address whose registrar is on a network this machine
// joins only after the line started (a laptop on another network): it
// listens on the new address, registers with a Contact naming it, and the
// registrar's callers reach it there.
TEST_F(binding, ANetworkJoinedLaterIsListenedOnAndRegisteredFrom) {
    if (::access("/usr/sbin/kamailio", X_OK) != 0)
        GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    const std::string later = "10.78.0.1";
    std::uint16_t kport = freePort();
    sip::sipdevice d = anyDevice();
    asUser201(d, later + ":" + std::to_string(kport));
    startWith({d});
    pumpFor(1s);
    EXPECT_NE(prov->deviceStatus(0).registration, sip::devicestatus::reg::registered);

    lateaddress joined(later + "/24");
    ASSERT_TRUE(joined.ok);
    process kamailio;
    std::string listen = startKamailio(kamailio, dir, later, kport);
    ASSERT_TRUE(pump(
        [&] { return prov->deviceStatus(0).registration == sip::devicestatus::reg::registered; },
        20s))
        << prov->deviceStatus(0).problem << readText(dir.path("kamailio.log"));
    EXPECT_EQ(address(0), later + ":" + std::to_string(d.bind.port)) << "the Contact names it";

    callThrough(listen);
    stopLine();
    kamailio.stop();
}

// The line's password goes only to its registrar: a caller that answers the
// line's BYE with a challenge gets no digest of it, whether the call came
// through the registrar (which record-routes, so the BYE goes there first)
// with a realm of the caller's own, or straight from the caller naming the
// registrar's realm. Measured at the caller: no second BYE with credentials.
// The registrar's own challenge of that BYE is answered (qop=auth, a client
// nonce): the caller gets the BYE the registrar let through.
TEST_F(binding, AChallengeFromACallerGetsNoCredentials) {
    if (::access("/usr/sbin/kamailio", X_OK) != 0)
        GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    process kamailio;
    std::string listen = startKamailio(kamailio, dir, outside);
    sip::sipdevice d = anyDevice();
    asUser201(d, listen);
    d.acceptFrom = outside; // the direct caller shares the registrar's host
    startWith({d});
    ASSERT_NO_FATAL_FAILURE(expectRegistered());

    // The BYE is challenged; the line gives up on it without credentials
    // (another BYE in the next seconds fails the sipp call).
    const std::string challengeBye = R"(  <recv request="BYE" timeout="20000">@CHECKBYE@</recv>
  <send><![CDATA[
SIP/2.0 407 Proxy Authentication Required
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Proxy-Authenticate: Digest realm="@REALM@", nonce="00112233445566778899", qop="auth"
Content-Length: 0

]]></send>
  <pause milliseconds="5000"/>)";
    struct {
        const char* how;
        bool throughRegistrar;
        const char* realm;
    } const cases[] = {
        {"through the registrar, the caller's realm", true, "evil.example"},
        {"straight from the caller, the registrar's realm", false, "kepora.test"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        events.clear();
        sipp caller(dir.root);
        caller.ip = outside;
        caller.user = "201";
        std::string then = challengeBye;
        then.replace(then.find("@REALM@"), 7, k.realm);
        // Kamailio passes the credentials it checked on to the caller.
        then.replace(
            then.find("@CHECKBYE@"), 10,
            k.throughRegistrar
                ? R"(<action><ereg regexp="realm=.kepora\.test.*qop=auth|qop=auth.*realm=.kepora\.test" search_in="hdr" header="Proxy-Authorization:" check_it="true" assign_to="authed"/><ereg regexp="cnonce=" search_in="hdr" header="Proxy-Authorization:" check_it="true" assign_to="cn"/></action>)"
                : "");
        if (k.throughRegistrar)
            then += "\n  <Reference variables=\"authed,cn\"/>";
        ASSERT_TRUE(caller.call("uac_offer.xml", k.throughRegistrar ? listen : address(0),
                                {{"MEDIA", "c=IN IP4 127.0.0.1\nt=0 0\nm=audio 40000 RTP/AVP 0"},
                                 {"CODE", "200"},
                                 {"CHECK", ""},
                                 {"THEN", then}}));
        callhandle c = answerCall();
        ASSERT_NE(c, 0u) << caller.log() << readText(dir.path("kamailio.log"));
        hangUp(c);
        EXPECT_EQ(caller.finish(30s), 0) << caller.log();
    }
    stopLine();
    kamailio.stop();
}

// Without a registrar, an address that comes up later is listened on too.
TEST_F(binding, AnAddressAddedLaterIsListenedOn) {
    sip::sipdevice d = anyDevice();
    startWith({d});
    const std::string later = "10.79.0.1";
    lateaddress added(later + "/24");
    ASSERT_TRUE(added.ok);
    pumpFor(1s);
    expectListensAt(later, d.bind.port);
}

// A TLS server that records what each client sends after the handshake
// (one read per connection) and logs the handshakes that fail.
constexpr const char* tlsServer = R"(import socket, ssl, sys
cert, key, host, port, out = sys.argv[1:6]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, int(port)))
s.listen(8)
print("listening", flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        t = ctx.wrap_socket(c, server_side=True)
        data = t.recv(65536)
        with open(out, "ab") as f:
            f.write(data)
    except Exception as e:
        print("handshake:", e, flush=True)
    finally:
        c.close()
)";

// A TLS line registers only with a server whose certificate it can check:
// one for the registrar's address from an authority it trusts (tlsca), or
// the one certificate tlsfingerprint pins. A self-signed certificate or one
// for another name is refused before anything is sent, and the line's state
// says why. Measured at the server: whether a REGISTER arrived.
TEST_F(binding, ATlsLineSendsItsRegisterOnlyToACheckedServer) {
    const std::string at = dir.root + "/";
    auto sh = [&](const std::string& cmd) {
        return std::system(("cd '" + dir.root + "' && " + cmd + " >>openssl.log 2>&1").c_str());
    };
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_EQ(sh("openssl req -x509 " + key +
                 " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Test PBX CA'"),
              0);
    writeText(at + "right.ext", "subjectAltName=IP:" + outside + "\n");
    writeText(at + "other.ext", "subjectAltName=DNS:other.example\n");
    for (std::string name : {"right", "other"})
        ASSERT_EQ(sh("openssl req " + key + " -keyout " + name + ".key -out " + name +
                     ".csr -subj /CN=" + name + " && openssl x509 -req -in " + name +
                     ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
                     ".pem -extfile " + name + ".ext"),
                  0);
    ASSERT_EQ(sh("openssl req -x509 " + key +
                 " -keyout self.key -out self.pem -days 2 "
                 "-subj /CN=other.example -addext subjectAltName=DNS:other.example"),
              0);
    ASSERT_EQ(sh("{ openssl x509 -in self.pem -noout -fingerprint -sha256 >self.fp; }"), 0);
    std::string fp = readText(at + "self.fp");
    fp = fp.substr(fp.find('=') + 1);
    fp = fp.substr(0, fp.find_first_of("\r\n"));
    writeText(at + "tlsserver.py", tlsServer);

    struct {
        const char* how;
        const char* cert;
        bool withCa;
        bool pin;
        bool reaches;
    } const cases[] = {
        {"self-signed, another name", "self", false, false, false},
        {"from the owner's authority, for the registrar's address", "right", true, false, true},
        {"from the owner's authority, for another name", "other", true, false, false},
        {"from the owner's authority, the authority not given", "right", false, false, false},
        {"self-signed, another name, pinned", "self", false, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        std::uint16_t port = freePort();
        std::string got = at + "got-" + std::to_string(port);
        process server;
        ASSERT_TRUE(server.start({"/usr/bin/python3", at + "tlsserver.py", at + k.cert + ".pem",
                                  at + k.cert + ".key", outside, std::to_string(port), got},
                                 at + "tlsserver-" + std::to_string(port) + ".log"));
        ASSERT_TRUE(pump([&] {
            return readText(at + "tlsserver-" + std::to_string(port) + ".log").find("listening") !=
                   std::string::npos;
        }));
        sip::sipdevice d = anyDevice();
        d.transport = sip::siptransport::tls;
        d.registrar = outside + ":" + std::to_string(port);
        d.user = "201";
        d.password = "s3cret";
        if (k.withCa)
            d.tlsCa = at + "ca.pem";
        if (k.pin)
            d.tlsFingerprint = fp;
        startWith({d});
        bool reached =
            pump([&] { return readText(got).find("REGISTER sip:") != std::string::npos; },
                 k.reaches ? 10s : 4s);
        EXPECT_EQ(reached, k.reaches)
            << readText(at + "tlsserver-" + std::to_string(port) + ".log");
        if (!k.reaches) {
            sip::devicestatus st = prov->deviceStatus(0);
            EXPECT_EQ(st.registration, sip::devicestatus::reg::failed);
            EXPECT_NE(st.problem.find("certificate"), std::string::npos) << st.problem;
        }
        stopLine();
        server.stop();
    }
}

} // namespace
} // namespace siptest

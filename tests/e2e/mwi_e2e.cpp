// The message-waiting lamp of a real phone through a PBX, end to end: the
// installed orukepora --headless with its line registered at a Kamailio of
// the test's own, and a baresip phone (its package's default network
// settings, its mwi module on) registered there as the owner's extension
// 201 with a password. Kamailio authenticates the phone's SUBSCRIBE,
// asserts its identity and sends it to the line; the NOTIFYs come back
// through it. The phone's reported state follows a message left by a
// caller, played and deleted with kepora-tool. A forged SUBSCRIBE straight
// to the line from another computer is refused, and one through Kamailio
// without credentials is refused there. Runs in network namespaces of its
// own (tests/support/in_nat.sh): the PBX and the attendant on the computer's
// interface, the forger behind a home router.
#include "platform/telephony/sip/sipfixture.h"
#include "support/innatmain.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using siptest::baresip;
using siptest::readText;
using siptest::writeText;

// A PBX: registrar for the line (kepora) and the phone (201), each with its
// password; the phone's message-summary SUBSCRIBEs, once authenticated, go
// to the line with the phone's identity asserted in the PBX's domain
// (kepora.test, which the phone's own From does not name); calls to kepora
// go to the line. Everything it relays in a dialog follows its Record-Route.
constexpr const char* kamailioConfig = R"cfg(#!KAMAILIO
debug=2
log_stderror=yes
children=2
auto_aliases=no
listen=udp:@LISTEN@
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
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
loadmodule "cfgutils.so"
modparam("usrloc", "db_mode", 0)
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if ($fU == "201") $var(pw) = "phone-pw"; else $var(pw) = "line-pw";
    if (is_method("REGISTER")) {
        if (!pv_auth_check("kepora.test", "$var(pw)", "0", "1")) {
            auth_challenge("kepora.test", "1");
            exit;
        }
        # baresip 1.0's mwi module subscribes in an endless loop when its
        # registration is confirmed before its start-up timer ran (its
        # first millisecond): answered a little later, as across a network.
        if ($fU == "201") usleep("200000");
        if (!save("location")) sl_reply_error();
        exit;
    }
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("SUBSCRIBE")) {
        if (!pv_auth_check("kepora.test", "$var(pw)", "0", "1")) {
            xlog("L_ERR", "SUBSCRIBE from $fu challenged\n");
            auth_challenge("kepora.test", "1");
            exit;
        }
        consume_credentials();
        remove_hf("P-Asserted-Identity");
        append_hf("P-Asserted-Identity: <sip:$fU@kepora.test>\r\n");
        record_route();
        $rU = "kepora";
        if (!lookup("location")) { sl_send_reply("404", "No voicemail"); exit; }
        t_relay();
        exit;
    }
    if (is_method("INVITE")) record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
)cfg";

class mwithroughpbx : public ::testing::Test {
protected:
    mwithroughpbx() {
        prog = dir.path("prog");
        cfg = dir.path("config");
        runtime = dir.path("run");
        std::filesystem::create_directories(cfg + "/kepora");
        ::mkdir(runtime.c_str(), 0700);
        logPath = dir.path("attendant.log");
        host = siptest::testAddress();
        port = siptest::freePort();
        pbx = host + ":" + std::to_string(siptest::freePort());
    }
    void SetUp() override {
        if (!std::getenv("KEPORA_TEST_PHONE_NETNS"))
            GTEST_SKIP() << "needs the namespaces of tests/support/in_nat.sh";
        if (::access("/usr/sbin/kamailio", X_OK) != 0)
            GTEST_SKIP() << "kamailio is not installed (scripts/deps.sh installs it)";
    }
    ~mwithroughpbx() override {
        peers.clear();
        if (attendant.running()) {
            attendant.stop();
            std::string l = log();
            EXPECT_NE(l.find("kepora: main: ended"), std::string::npos) << l;
            EXPECT_EQ(l.find("Sanitizer"), std::string::npos) << l;
            EXPECT_EQ(l.find("runtime error"), std::string::npos) << l;
        }
        kamailio.stop();
    }

    void startKamailio() {
        std::string text = kamailioConfig;
        text.replace(text.find("@LISTEN@"), 8, pbx);
        writeText(dir.path("kamailio.cfg"), text);
        ASSERT_TRUE(kamailio.start({"/usr/sbin/kamailio", "-f", dir.path("kamailio.cfg"), "-DD",
                                    "-E", "-Y", dir.root, "-w", dir.root},
                                   dir.path("kamailio.log")));
        std::this_thread::sleep_for(1s);
    }
    // Installed by the run command's install step and started with a short
    // greeting, its line registered at the PBX, the general mailbox open to
    // extension 201 of the PBX's domain.
    void startAttendant() {
        std::string cmd = "XDG_CONFIG_HOME='" + cfg +
                          "' bash '" KEPORA_SOURCE_DIR "/scripts/install.sh' '" KEPORA_BINARY_DIR
                          "' '" +
                          prog + "' 2>'" + dir.path("install.log") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(dir.path("install.log"));
        std::vector<std::int16_t> g = siptest::tone(600, 1.0, 8000);
        siptest::append(g, siptest::tone(800, 0.5, 8000));
        siptest::writeWav(prog + "/ogmShort.wav", g);
        writeText(cfg + "/kepora/orukepora.ini",
                  "[settings]\nmode=on\ntollsaver=off\nrings=0\nogm=Short\n"
                  "[MailBox]\nmwi=sip:201@kepora.test\n");
        std::string ini = cfg + "/kepora/telephony.ini";
        writeText(ini, "[device0]\nbind=" + host + ":" + std::to_string(port) +
                           "\nringseconds=1\nregistrar=" + pbx +
                           "\nuser=kepora\npassword=line-pw\n");
        ::chmod(ini.c_str(), 0600);
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_TRUE(attendant.start({prog + "/orukepora", "--headless"}, logPath, "/"));
        ASSERT_TRUE(
            waitFor([&] { return log().find("ready in " + prog) != std::string::npos; }, 30s))
            << log();
        ASSERT_TRUE(waitFor([&] { return log().find(") registered\n") != std::string::npos; }, 15s))
            << log() << readText(dir.path("kamailio.log"));
    }
    std::string log() const { return readText(logPath); }
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // The ids of the messages whose `suffix` file (".wav": recording
    // begun, ".txt": filed) is there.
    std::vector<std::string> messageIds(const std::string& suffix = ".txt") const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(prog)) {
            std::string n = e.path().filename().string();
            if (n.rfind("icm", 0) == 0 && n.size() > 7 && n.substr(n.size() - 4) == suffix)
                out.push_back(n.substr(3, n.size() - 7));
        }
        return out;
    }
    // A baresip with the package's default network settings; `account` is
    // its accounts line, `mwi` loads its message-waiting module.
    baresip& peer(const std::string& name, const std::string& account, bool mwi) {
        std::string wav = dir.path(name + ".wav");
        siptest::writeWav(wav, siptest::tone(440, 60, 12000));
        peers.push_back(std::make_unique<baresip>(dir.path(name), wav, false,
                                                  siptest::baresipnet{true, "", false}));
        baresip& b = *peers.back();
        if (!account.empty())
            writeText(dir.path(name) + "/accounts", account + "\n");
        if (mwi) {
            std::string c = readText(dir.path(name) + "/config");
            writeText(dir.path(name) + "/config", c + "module_app mwi.so\n");
        }
        EXPECT_TRUE(b.start()) << "baresip did not start";
        return b;
    }
    // The phone's newest MWI_NOTIFY holds `summary` within 20 s (its event
    // is JSON, where "/" is written "\/").
    bool phoneShows(baresip& phone, const std::string& summary) {
        std::string json;
        for (char c : summary)
            json += c == '/' ? std::string("\\/") : std::string(1, c);
        return waitFor(
            [&] {
                std::vector<std::string> e = phone.events("MWI_NOTIFY");
                return !e.empty() && e.back().find(json) != std::string::npos;
            },
            20s);
    }
    bool tool(const std::vector<std::string>& args, const std::string& name) {
        siptest::process p;
        std::vector<std::string> a = {prog + "/kepora-tool"};
        a.insert(a.end(), args.begin(), args.end());
        if (!p.start(a, dir.path(name + ".log")))
            return false;
        return p.wait(20s) == 0;
    }

    testsupport::scratchdir dir;
    std::string prog, cfg, runtime, logPath, host, pbx;
    std::uint16_t port = 0;
    siptest::process attendant, kamailio;
    std::vector<std::unique_ptr<baresip>> peers;
};

TEST_F(mwithroughpbx, APhoneRegisteredAtThePbxFollowsNewPlayedAndDeleted) {
    startKamailio();
    startAttendant();
    baresip& phone =
        peer("phone", "<sip:201@" + pbx + ">;auth_pass=phone-pw;regint=60;mwi=yes", true);
    ASSERT_TRUE(phoneShows(phone, "Voice-Message: 0/0"))
        << testing::PrintToString(phone.events("MWI")) << readText(dir.path("phone/baresip.log"))
        << log() << readText(dir.path("kamailio.log"));
    EXPECT_NE(phone.events("MWI_NOTIFY").back().find("Messages-Waiting: no"), std::string::npos);

    // A caller through the PBX leaves a message.
    baresip& caller = peer("caller", "", false);
    ASSERT_TRUE(caller.command("dial", "sip:kepora@" + pbx));
    ASSERT_FALSE(caller.waitEvent("CALL_ESTABLISHED", 15s).empty())
        << log() << readText(dir.path("kamailio.log"));
    ASSERT_TRUE(waitFor([&] { return !messageIds(".wav").empty(); }, 20s)) << log();
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(caller.command("hangup"));
    ASSERT_TRUE(waitFor([&] { return log().find("message filed") != std::string::npos; }, 10s))
        << log();
    EXPECT_TRUE(phoneShows(phone, "Voice-Message: 1/0")) << log();
    EXPECT_NE(phone.events("MWI_NOTIFY").back().find("Messages-Waiting: yes"), std::string::npos);

    std::vector<std::string> ids = messageIds();
    ASSERT_EQ(ids.size(), 1u);
    ::setenv("KEPORA_WAVE", "file", 1);
    ::setenv("KEPORA_WAVE_OUT", dir.path("played.wav").c_str(), 1);
    EXPECT_TRUE(tool({"messages", "play", ids[0]}, "play")) << readText(dir.path("play.log"));
    ::unsetenv("KEPORA_WAVE");
    ::unsetenv("KEPORA_WAVE_OUT");
    EXPECT_TRUE(phoneShows(phone, "Voice-Message: 0/1")) << log();
    EXPECT_NE(phone.events("MWI_NOTIFY").back().find("Messages-Waiting: no"), std::string::npos);

    EXPECT_TRUE(tool({"messages", "delete", ids[0]}, "delete")) << readText(dir.path("delete.log"));
    EXPECT_TRUE(phoneShows(phone, "Voice-Message: 0/0")) << log();
    // The line saw the phone as the PBX asserted it, through the PBX.
    EXPECT_NE(log().find("message-waiting subscription of sip:201@kepora.test"), std::string::npos)
        << log();
    EXPECT_NE(readText(dir.path("kamailio.log")).find("SUBSCRIBE from sip:201@"), std::string::npos)
        << "the phone's first SUBSCRIBE was challenged";
}

// Not through the PBX: a SUBSCRIBE naming the owner's extension sent
// straight to the line from another computer, and one sent to the PBX
// without the phone's credentials.
TEST_F(mwithroughpbx, SubscribesNotVouchedForByThePbxAreRefused) {
    startKamailio();
    startAttendant();
    const std::string forgery = siptest::scenario("uac_subscribe_as.xml");
    struct row {
        const char* what;
        std::string target;
        bool behindRouter;
        const char* code;
    } const rows[] = {
        {"straight to the line", host + ":" + std::to_string(port), true, "403"},
        {"to the PBX without credentials", pbx, false, "407"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string text = readText(forgery);
        auto put = [&](const std::string& key, const std::string& value) {
            for (std::size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, key.size(), value);
        };
        put("@FROM@", "sip:201@kepora.test");
        put("@HEADERS@", "\nP-Asserted-Identity: <sip:201@kepora.test>");
        put("@CODE@", r.code);
        // The router's NAT answers come back to sipp's own source port.
        put("[local_port];branch", "[local_port];rport;branch");
        std::string file = dir.path(std::string("forged-") + r.code + ".xml");
        writeText(file, text);
        std::vector<std::string> args = {"sipp",     "-sf",
                                         file,       r.target,
                                         "-s",       "kepora",
                                         "-m",       "1",
                                         "-nostdin", "-timeout",
                                         "20",       "-timeout_error",
                                         "-p",       std::to_string(siptest::freePort())};
        if (r.behindRouter)
            args.insert(args.begin(),
                        {"ip", "netns", "exec", std::getenv("KEPORA_TEST_PHONE_NETNS")});
        else
            args.insert(args.end(), {"-i", host});
        siptest::process sipp;
        ASSERT_TRUE(sipp.start(args, dir.path(std::string("sipp-") + r.code + ".log"), dir.root));
        EXPECT_EQ(sipp.wait(30s), 0)
            << readText(dir.path(std::string("sipp-") + r.code + ".log")) << log();
    }
    EXPECT_NE(log().find("refused, not from the registrar, proxy or acceptfrom (403)"),
              std::string::npos)
        << log();
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::runTestsInNat(argc, argv);
}

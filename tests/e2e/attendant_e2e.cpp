// The real program end to end: orukepora --headless installed by the run
// command's install step into a temporary program directory, with its own
// configuration and runtime folders and its line on a free loopback port,
// called by real baresip and linphone user agents that each test starts and
// stops, with their packages' default network settings. Each test runs in
// network namespaces of its own (tests/support/in_nat.sh): a computer with an
// interface besides loopback, as every real one has, and behind it a phone
// behind a masquerading home router. The checks are on what a user would
// look at: the message files, the call log, the program's stderr and what
// the callers heard.
#include "linphone.h"
#include "platform/telephony/sip/sipfixture.h"
#include "support/innatmain.h"
#include "support/smtpcapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using namespace std::chrono_literals;
using siptest::baresip;
using siptest::readText;
using siptest::readWav;
using siptest::tone;
using siptest::toneShare;
using siptest::writeText;
using siptest::writeWav;

// Base 36 as the store names messages.
std::string base36(std::uint32_t v) {
    std::string s;
    // The loop tests at its end so that 0 gives "0" and not an empty name. Digits come out lowest
    // first and go in at the front: 71 gives 'z' (35), then '1', so "1z".
    do {
        int d = static_cast<int>(v % 36);
        s.insert(s.begin(), static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10));
        v /= 36;
    } while (v);
    return s;
}

// The best share of `hz` in any 0.25 s window of `s` from sample `from` on,
// and where it is (-1: below `least`).
long findTone(const std::vector<std::int16_t>& s, double hz, std::size_t from = 0,
              double least = 0.6) {
    // A window is 2000 samples, 0.25 s at 8000 a second, moved on by 400 (50 ms). The first window
    // above `least` ends the search, even if a later one is purer. Fewer than 2000 samples after
    // `from` give -1, while 0 is a real hit at the very start.
    for (std::size_t at = from; at + 2000 <= s.size(); at += 400)
        if (toneShare(s, at, 2000, hz) > least)
            return static_cast<long>(at);
    return -1;
}

// Whether `text` has the shape of `pattern`, where '#' stands for any digit.
bool shaped(const std::string& text, const std::string& pattern) {
    // Equal lengths make pattern[i] valid for each i below. They also make the check strict:
    // "0:07" fits "0:0#", but "0:12" does not, so such a pattern also demands a length under ten
    // seconds.
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                              : text[i] != pattern[i])
            return false;
    return true;
}

// The data chunk of a WAV: its declared size, and the bytes the file holds after it.
struct datachunk {
    std::uint32_t declared = 0; // what its header says
    std::size_t present = 0;    // what follows it in the file
};
std::optional<datachunk> dataChunk(const std::string& path) {
    std::string b = readText(path);
    std::size_t p = b.find("data");
    if (p == std::string::npos || p + 8 > b.size())
        return std::nullopt;
    datachunk c;
    std::memcpy(&c.declared, b.data() + p + 4, 4);
    c.present = b.size() - p - 8;
    return c;
}

// `h` holds the tone `first`, and the tone `then` after it.
void expectTonesInOrder(const std::vector<std::int16_t>& h, double first, const char* whatFirst,
                        double then, const char* whatThen) {
    long at = findTone(h, first);
    EXPECT_GE(at, 0) << whatFirst;
    EXPECT_GT(findTone(h, then, at < 0 ? 0 : static_cast<std::size_t>(at)), at) << whatThen;
}

// The file sound backend for the programs started while it lives: what they
// play goes into `out`, and `in`, when given, is their microphone.
struct filesound {
    explicit filesound(const std::string& out, const std::string& in = {}) {
        ::setenv("KEPORA_WAVE", "file", 1);
        ::setenv("KEPORA_WAVE_OUT", out.c_str(), 1);
        if (!in.empty())
            ::setenv("KEPORA_WAVE_IN", in.c_str(), 1);
    }
    ~filesound() {
        ::unsetenv("KEPORA_WAVE");
        ::unsetenv("KEPORA_WAVE_OUT");
        ::unsetenv("KEPORA_WAVE_IN");
    }
    filesound(const filesound&) = delete;
    filesound& operator=(const filesound&) = delete;
};

class attendante2e : public ::testing::Test {
protected:
    attendante2e() {
        prog = dir.path("prog");
        cfg = dir.path("config");
        runtime = dir.path("run");
        std::filesystem::create_directories(cfg + "/kepora");
        ::mkdir(runtime.c_str(), 0700);
        logPath = dir.path("attendant.log");
        port = siptest::freePort();
    }
    ~attendante2e() override {
        // The callers go first, while the attendant is still there to see their calls end. The
        // stop then makes its checks on the log for each test that did not end the program itself.
        peers.clear();
        linphones.clear();
        stopAttendant();
    }

    // The run command's install step.
    void install() {
        // The user unit goes into this test's configuration folder.
        std::string cmd = "XDG_CONFIG_HOME='" + cfg +
                          "' bash '" KEPORA_SOURCE_DIR "/scripts/install.sh' '" KEPORA_BINARY_DIR
                          "' '" +
                          prog + "' 2>'" + dir.path("install.log") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(dir.path("install.log"));
    }
    void telephonyIni(const std::string& extra = {}) {
        std::string path = cfg + "/kepora/telephony.ini";
        writeText(path, "[device0]\nbind=" + lineHost + ":" + std::to_string(port) +
                            "\nringseconds=1\n" + extra);
        ::chmod(path.c_str(), 0600);
    }
    void settingsIni(const std::string& text) {
        writeText(cfg + "/kepora/orukepora.ini",
                  "[settings]\nmode=on\ntollsaver=off\nrings=0\n" + text);
    }
    // A short greeting of our own (a rising pair of tones) in place of the
    // default ones, so that a call reaches its point sooner.
    void shortGreeting(const std::string& menu = {}) {
        std::vector<std::int16_t> g = tone(600, 1.0, 8000);
        siptest::append(g, tone(800, 0.5, 8000));
        writeWav(prog + "/ogmShort.wav", g);
        if (!menu.empty())
            writeText(prog + "/ogmShort.ini", menu);
    }

    // The attendant installed and started with the short greeting (and the
    // key menu given) as its greeting; `settings` follow "ogm=Short" in
    // orukepora.ini, `line` the bind in telephony.ini.
    void startWithShortGreeting(const std::string& menu = {}, const std::string& settings = {},
                                const std::string& line = {}) {
        install();
        shortGreeting(menu);
        settingsIni("ogm=Short\n" + settings);
        telephonyIni(line);
        startAttendant();
    }
    // Two messages of 2013-01-01 in the general mailbox (the older one 2 s of
    // 700 Hz, the newer one 2 s of 900 Hz), which is open to remote access
    // with the code 2468; the attendant started with the short greeting.
    static constexpr std::uint32_t older = 1356998400, newer = older + 60;
    void startWithTwoMessagesForRemoteAccess() {
        install();
        shortGreeting();
        settingsIni("ogm=Short\n[MailBox]\nremoteaccess=on\npassword=2468\n");
        telephonyIni();
        storeMessage(older, "13-01-01 00:00 5550001  0:02", tone(700, 2, 12000));
        storeMessage(newer, "13-01-01 00:01 5550002  0:02", tone(900, 2, 12000));
        startAttendant();
    }
    // Whether the running attendant says within 20 s that line 0 records a
    // message (its file is made before, while the greeting plays).
    bool recordingNow() {
        return waitFor(
            [&] {
                siptest::process p;
                p.start({prog + "/orukepora", "--status"}, dir.path("recording.log"), "/");
                p.wait(10s);
                return readText(dir.path("recording.log")).find(" s, recording\n") !=
                       std::string::npos;
            },
            20s);
    }
    // Whether a message's recording begins within `limit`.
    bool recordingBegins(std::chrono::milliseconds limit = 20s) {
        return waitFor([&] { return !files("icm", ".wav").empty(); }, limit);
    }

    // `before`: a command that starts the program (prlimit ...).
    void startAttendant(std::vector<std::string> before = {}) {
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        // Started from elsewhere: the program directory comes from argv[0].
        before.push_back(prog + "/orukepora");
        before.push_back("--headless");
        ASSERT_TRUE(attendant.start(before, logPath, "/"));
        ASSERT_TRUE(waitLog("ready in " + prog, 30s)) << log();
    }
    void stopAttendant(int sig = SIGTERM) {
        if (stopped)
            return;
        stopped = true;
        attendant.stop(sig);
        std::string l = log();
        EXPECT_NE(l.find("kepora: main: ended"), std::string::npos) << l;
        EXPECT_EQ(l.find("Sanitizer"), std::string::npos) << l;
        EXPECT_EQ(l.find("runtime error"), std::string::npos) << l;
    }
    std::string log() const { return readText(logPath); }
    bool waitLog(const std::string& text, std::chrono::milliseconds limit) {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The names of the program directory's files that start with `prefix`
    // and end with `suffix`, sorted.
    std::vector<std::string> files(const std::string& prefix, const std::string& suffix) const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(prog)) {
            std::string n = e.path().filename().string();
            if (n.size() >= prefix.size() + suffix.size() && n.rfind(prefix, 0) == 0 &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A record's text (up to its first zero byte); it must be 80 bytes.
    std::string record(const std::string& name) const {
        std::string b = readText(prog + "/" + name);
        EXPECT_EQ(b.size(), 80u) << name;
        return b.substr(0, b.find('\0'));
    }
    std::string callLog() const {
        std::vector<std::string> logs = files("log", ".txt");
        return logs.empty() ? std::string() : readText(prog + "/" + logs.front());
    }
    // The recording beside the record `name` (icm....txt).
    std::string wavOf(const std::string& name) const {
        return prog + "/" + name.substr(0, name.size() - 4) + ".wav";
    }
    // The file of stored message `id` with `suffix` (".txt", ".wav").
    std::string messageFile(std::uint32_t id, const std::string& suffix) const {
        return prog + "/icm" + base36(id) + suffix;
    }
    // The recording beside the record `name` holds more than 3 s, with the
    // caller's 440 Hz in its middle.
    void expectVoiceIn(const std::string& name, const char* whose = "the caller's voice") {
        std::vector<std::int16_t> msg = readWav(wavOf(name));
        ASSERT_GT(msg.size(), 3u * 8000);
        EXPECT_GT(toneShare(msg, msg.size() / 2 - 2000, 4000, 440), 0.8) << whose;
    }
    // What `orukepora --status` says, and in `rc` its exit code.
    std::string status(int* rc = nullptr) {
        siptest::process p;
        EXPECT_TRUE(p.start({prog + "/orukepora", "--status"}, dir.path("status.log"), "/"));
        int code = p.wait(10s);
        if (rc)
            *rc = code;
        return readText(dir.path("status.log"));
    }
    // A message of our own in the store.
    void storeMessage(std::uint32_t id, const std::string& text,
                      const std::vector<std::int16_t>& audio) {
        std::string rec = text;
        rec.resize(80, '\0');
        writeText(messageFile(id, ".txt"), rec);
        writeWav(messageFile(id, ".wav"), audio);
    }

    // A baresip user agent speaking `audio` (60 s of a steady 440 Hz unless given).
    baresip& peer(const std::string& name, bool autoAnswer, std::vector<std::int16_t> audio = {},
                  bool called = false) {
        if (audio.empty())
            audio = tone(440, 60, 12000);
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, audio);
        peers.push_back(std::make_unique<baresip>(dir.path(name), wav, autoAnswer,
                                                  siptest::baresipnet{true, netns, called}));
        EXPECT_TRUE(peers.back()->start()) << "baresip did not start";
        return *peers.back();
    }
    // A linphone user agent speaking `audio` (60 s of a steady 440 Hz unless
    // given), sending keys as RFC 4733 events or by SIP INFO.
    // `settings`, when given, edits its configuration file before it starts.
    siptest::linphone& linphonePeer(const std::string& name, bool keysByInfo,
                                    std::vector<std::int16_t> audio = {},
                                    const std::function<void(std::string&)>& settings = {}) {
        if (audio.empty())
            audio = tone(440, 60, 12000);
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, audio);
        linphones.push_back(
            std::make_unique<siptest::linphone>(dir.path(name), wav, keysByInfo, true));
        if (settings) {
            std::string rc = readText(linphones.back()->root + "/linphonerc");
            settings(rc);
            writeText(linphones.back()->root + "/linphonerc", rc);
        }
        EXPECT_TRUE(linphones.back()->start()) << linphones.back()->output();
        return *linphones.back();
    }
    void callIn(siptest::linphone& caller) {
        ASSERT_TRUE(caller.command("call " + uri()));
        ASSERT_TRUE(caller.waitOutput("connected.", 15s)) << caller.output() << log();
    }

    std::string uri() const { return "sip:kepora@" + lineHost + ":" + std::to_string(port); }
    // Dials the attendant and waits until the call is up.
    void callIn(baresip& caller) {
        ASSERT_TRUE(caller.command("dial", uri()));
        ASSERT_FALSE(caller.waitEvent("CALL_ESTABLISHED", 15s).empty()) << log();
    }
    // What a peer heard, once it has ended.
    std::vector<std::int16_t> heard(baresip& p) {
        p.quit();
        return readWav(p.heardFile());
    }

    // Keys pressed on a phone, and its hang-up.
    static bool press(baresip& p, const std::string& keys) { return p.command("sndcode", keys); }
    static bool press(siptest::linphone& p, const std::string& keys) { return p.keys(keys); }
    static bool hangUp(baresip& p) { return p.command("hangup"); }
    static bool hangUp(siptest::linphone& p) { return p.command("terminate"); }

    // `caller` dials in and, once the recording began, speaks for `speak`;
    // then it hangs up and the message is filed.
    template <class phone> void leaveMessage(phone& caller, std::chrono::milliseconds speak) {
        ASSERT_NO_FATAL_FAILURE(callIn(caller));
        ASSERT_NO_FATAL_FAILURE(speakAndHangUp(caller, speak));
    }
    // The same with the menu key `key` pressed `keyAfter` into the call.
    template <class phone>
    void leaveMessageByKey(phone& caller, const std::string& key,
                           std::chrono::milliseconds keyAfter, std::chrono::milliseconds speak) {
        ASSERT_NO_FATAL_FAILURE(callIn(caller));
        std::this_thread::sleep_for(keyAfter);
        ASSERT_TRUE(press(caller, key));
        ASSERT_NO_FATAL_FAILURE(speakAndHangUp(caller, speak));
    }
    template <class phone> void speakAndHangUp(phone& caller, std::chrono::milliseconds speak) {
        ASSERT_TRUE(recordingBegins()) << log();
        std::this_thread::sleep_for(speak);
        ASSERT_TRUE(hangUp(caller));
        ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    }

    // Remote access asked for from a call that is up: '*', then `code`.
    template <class phone> void enterCode(phone& caller, const std::string& code) {
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(press(caller, "*"));
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(press(caller, code));
    }
    // Into the general mailbox with its code, where key 3 deletes the message
    // playing, the older one of startWithTwoMessagesForRemoteAccess.
    template <class phone> void deleteTheOlderByRemoteAccess(phone& caller) {
        ASSERT_NO_FATAL_FAILURE(enterCode(caller, "2468"));
        ASSERT_TRUE(waitLog("remote access to mailbox", 10s)) << log();
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(press(caller, "3"));
        EXPECT_TRUE(
            waitFor([&] { return !std::filesystem::exists(messageFile(older, ".txt")); }, 10s))
            << log();
    }

    // The owner's phone, called about a new message and connected: after
    // 1.5 s it presses 1, listens for 5 s and hangs up, and it heard the
    // forwarding call's tone, then the message (the caller's 440 Hz).
    void takeTheForwardedMessage(baresip& owner) {
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(owner.command("sndcode", "1"));
        std::this_thread::sleep_for(5s);
        ASSERT_TRUE(owner.command("hangup"));
        ASSERT_TRUE(waitLog("forwarding call for mailbox -1 ended", 10s)) << log();
        std::vector<std::int16_t> h = heard(owner);
        long beep = findTone(h, 1000);
        ASSERT_GE(beep, 0) << "the forwarding call's tone";
        EXPECT_GT(findTone(h, 440, static_cast<std::size_t>(beep)), beep) << "the message";
    }

    testsupport::scratchdir dir;
    std::string prog, cfg, runtime, logPath;
    std::uint16_t port = 0;
    std::string lineHost = "127.0.0.1"; // where callers reach the line
    std::string netns;                  // the namespace baresip peers run in (empty: this one)
    siptest::process attendant;
    bool stopped = false;
    std::vector<std::unique_ptr<baresip>> peers;
    std::vector<std::unique_ptr<siptest::linphone>> linphones;
};

TEST_F(attendante2e, AMessageLeftAfterTheDefaultGreeting) {
    install();
    telephonyIni();
    startAttendant();
    EXPECT_EQ(readText(cfg + "/kepora/orukepora.ini").find("ogm=Default Australian"),
              std::string("[settings]\n").size())
        << "the first greeting was chosen and stored";

    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(recordingBegins(30s)) << "no recording began after the greeting and the tone\n"
                                      << log();
    std::this_thread::sleep_for(7s);
    ASSERT_TRUE(caller.command("hangup"));
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    ASSERT_TRUE(shaped(text, "##-##-## ##:## peer  0:0#")) << text;
    // Beside the record: the caller's address as it came in the INVITE.
    std::string details = readText(prog + "/" + recs[0].substr(0, recs[0].size() - 4) + ".inf");
    EXPECT_NE(details.find("\nnumber=peer\n"), std::string::npos) << details;
    EXPECT_EQ(details.find("uri=sip:peer@"), 0u) << details;
    EXPECT_EQ(details.find("played"), std::string::npos) << details;
    int seconds = text.back() - '0';
    EXPECT_GE(seconds, 4);
    EXPECT_LE(seconds, 8);

    std::string wav = wavOf(recs[0]);
    std::vector<std::int16_t> msg = readWav(wav);
    EXPECT_EQ(msg.size() / 8000, static_cast<std::size_t>(seconds)) << "the length it holds";
    std::optional<datachunk> data = dataChunk(wav);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->declared, data->present) << "the header is final";
    EXPECT_GT(toneShare(msg, msg.size() / 2 - 2000, 4000, 440), 0.8) << "the caller's voice";

    EXPECT_EQ(callLog(), text + "\r\n");
    std::string l = log();
    // Each line starts with the local time; what a line does says which.
    EXPECT_NE(l.find("kepora: line: line 0: answering a call from peer"), std::string::npos) << l;
    ASSERT_GT(l.size(), 26u);
    EXPECT_TRUE(l[4] == '-' && l[10] == 'T' && l[13] == ':' && l[25] == ' ') << l;

    // The caller heard speech (the greeting), then the tone.
    std::vector<std::int16_t> h = heard(caller);
    ASSERT_GT(h.size(), 12u * 8000);
    EXPECT_GT(siptest::rms(h, 8000, 8 * 8000), 300.0) << "the greeting";
    long beep = findTone(h, 1000, 9 * 8000);
    EXPECT_GT(beep, 0) << "the tone after the greeting";
}

// linphone offers static payload types without rtpmap lines (and IPv6 media
// where the machine has an IPv6 address).
TEST_F(attendante2e, LinphoneLeavesAMessageAfterTheGreeting) {
    startWithShortGreeting();
    siptest::linphone& caller = linphonePeer("linphone", false);
    ASSERT_NO_FATAL_FAILURE(leaveMessage(caller, 7s));
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_TRUE(shaped(text, "##-##-## ##:## linphone  0:0#")) << text;
    ASSERT_NO_FATAL_FAILURE(expectVoiceIn(recs[0]));
}

// A menu key from linphone: as an RFC 4733 event, or by SIP INFO.
class linphonekeys : public attendante2e, public ::testing::WithParamInterface<bool> {};

TEST_P(linphonekeys, AMenuKeyRecordsIntoItsMailbox) {
    startWithShortGreeting("[key5]\ntype=message\n");
    siptest::linphone& caller = linphonePeer("linphone", GetParam());
    ASSERT_NO_FATAL_FAILURE(leaveMessageByKey(caller, "5", 500ms, 5s));
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_EQ(text.rfind("#5 ", 0), 0u) << text;
}

INSTANTIATE_TEST_SUITE_P(keys, linphonekeys, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             // Gives the two runs readable names in the test output in place of 0
                             // and 1.
                             return std::string(i.param ? "SipInfo" : "Rfc4733");
                         });

TEST_F(attendante2e, LinphoneRemoteAccessDeletesByKeyThree) {
    startWithTwoMessagesForRemoteAccess();
    siptest::linphone& caller = linphonePeer("linphone", false, tone(300, 60, 100));
    callIn(caller);
    ASSERT_NO_FATAL_FAILURE(deleteTheOlderByRemoteAccess(caller));
    ASSERT_TRUE(caller.command("terminate"));
    EXPECT_FALSE(std::filesystem::exists(messageFile(older, ".wav")));
    EXPECT_TRUE(std::filesystem::exists(messageFile(newer, ".txt")));
}

TEST_F(attendante2e, AMessageMenuKeyRecordsIntoItsMailbox) {
    startWithShortGreeting("[key5]\ntype=message\n");
    baresip& caller = peer("caller", false);
    ASSERT_NO_FATAL_FAILURE(leaveMessageByKey(caller, "5", 500ms, 7s));
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_TRUE(text.rfind("#5 ", 0) == 0 && shaped(text.substr(3), "##-##-## ##:## peer  0:0#"))
        << text;
    EXPECT_EQ(callLog(), text + "\r\n");
}

TEST_F(attendante2e, RemoteAccessWithThePasswordDeletesByKeyThree) {
    startWithTwoMessagesForRemoteAccess();

    baresip& caller = peer("caller", false, tone(300, 60, 100));
    callIn(caller);
    ASSERT_NO_FATAL_FAILURE(deleteTheOlderByRemoteAccess(caller));
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(caller.command("hangup"));
    EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 5s).empty());

    EXPECT_FALSE(std::filesystem::exists(messageFile(older, ".wav")));
    EXPECT_TRUE(std::filesystem::exists(messageFile(newer, ".txt")));
    EXPECT_TRUE(std::filesystem::exists(messageFile(newer, ".wav")));
    std::string l = log();
    for (const std::string& known : {dir.root, std::to_string(port)})
        for (std::size_t at = l.find(known); at != std::string::npos; at = l.find(known))
            l.erase(at, known.size());
    EXPECT_EQ(l.find("2468"), std::string::npos) << "the password is never logged\n" << l;

    expectTonesInOrder(heard(caller), 700, "the older message", 900, "then the newer one");
}

// Three calls with wrong codes lock remote access: the log tells the step,
// the state file keeps it (mode 0600), and after a restart the right code is
// not even compared while the delay runs. At start the log names a mailbox
// still on the installation's default code.
TEST_F(attendante2e, WrongCodesLockRemoteAccessAcrossARestart) {
    startWithShortGreeting({}, "[MailBox]\nremoteaccess=on\npassword=2468\n"
                               "[MailBox3]\nremoteaccess=on\n");
    EXPECT_TRUE(waitLog("default code for mailbox 3:", 1s)) << log();
    auto tryCode = [&](const std::string& name, const std::string& keys) {
        baresip& caller = peer(name, false, tone(300, 60, 100));
        callIn(caller);
        ASSERT_NO_FATAL_FAILURE(enterCode(caller, keys));
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(caller.command("hangup"));
        EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 5s).empty());
        caller.quit();
    };
    tryCode("first", "1111#");
    tryCode("second", "2222#");
    tryCode("third", "33"); // hung up during the entry: it counts
    ASSERT_TRUE(waitLog("locked: 3 failed attempts since the last correct code, "
                        "no code checked for 5 s",
                        5s))
        << log();
    std::string state = prog + "/remotelock.dat";
    struct stat st {};
    ASSERT_EQ(::stat(state.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readText(state).rfind("failures=3\n", 0), 0u) << readText(state);

    // Ten failures and a delay that has long to run, from the last run.
    stopAttendant();
    writeText(state, "failures=10\nuntil=99999999999\n");
    stopped = false;
    std::filesystem::remove(logPath);
    startAttendant();
    EXPECT_TRUE(waitLog("locked from the last run: 10 failed attempts", 1s)) << log();
    tryCode("owner", "2468");
    EXPECT_EQ(log().find("remote access to mailbox"), std::string::npos) << log();
    EXPECT_EQ(readText(state).rfind("failures=10\n", 0), 0u) << "an entry never compared";
}

TEST_F(attendante2e, ANewMessageIsForwardedToASecondPhoneThatPressesOne) {
    baresip& owner = peer("owner", true, tone(300, 60, 100));
    startWithShortGreeting({}, "[MailBox]\ntelforward=on\ntelforwardnumber=peer\n",
                           "dialdomain=" + owner.host + ":" + std::to_string(owner.sipPort) + "\n");

    baresip& caller = peer("caller", false);
    // A message (4 s or more of recording, the hang-up's last second cut):
    // only those are forwarded.
    ASSERT_NO_FATAL_FAILURE(leaveMessage(caller, 7s));

    ASSERT_FALSE(owner.waitEvent("CALL_ESTABLISHED", 20s).empty()) << log();
    EXPECT_NE(log().find("forward placed"), std::string::npos) << log();
    // The owner hears the tone, then, after '1', the caller's message.
    ASSERT_NO_FATAL_FAILURE(takeTheForwardedMessage(owner));
}

TEST_F(attendante2e, AnOpenTransferKeyHandsTheCallerOnByRefer) {
    baresip& target = peer("target", true, tone(300, 60, 100));
    startWithShortGreeting(
        "[key2]\ntype=opentransfer\ntransfermethod=tapi\ntransfer=" + target.uri() + "\n");

    baresip& caller = peer("caller", false);
    callIn(caller);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(caller.command("sndcode", "2"));
    EXPECT_FALSE(target.waitEvent("CALL_ESTABLISHED", 20s).empty())
        << "the caller never reached the target\n"
        << log();
    ASSERT_TRUE(waitLog("message filed", 15s)) << log();
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(record(recs[0]).find("TNF " + target.uri()), std::string::npos) << record(recs[0]);
    EXPECT_NE(log().find("transfer accepted"), std::string::npos) << log();
}

// An open transfer by dial (the default method): the attendant calls the
// number itself and, once it answers, joins the caller to that call. The
// caller speaks 440 Hz, the called phone 1300 Hz; each must hear the other
// through the attendant, the line stays busy while they talk, and a hang-up
// on either side ends both calls.
class dialtransfer : public attendante2e {
protected:
    // Starts the attendant with key 2 as an open transfer by dial to
    // `target`, and a caller who presses 2.
    baresip& callAndTransfer(baresip& target, const std::string& lineExtra = {}) {
        startWithShortGreeting("[key2]\ntype=opentransfer\ntransfer=" + target.uri() + "\n", {},
                               lineExtra);
        baresip& caller = peer("caller", false);
        callIn(caller);
        std::this_thread::sleep_for(500ms);
        EXPECT_TRUE(caller.command("sndcode", "2"));
        return caller;
    }
    // The caller is joined to the called phone; then one of them hangs up.
    void talkAndHangUp(bool callerHangsUp) {
        baresip& target = peer("target", true, tone(1300, 60, 12000));
        baresip& caller = callAndTransfer(target);
        ASSERT_FALSE(target.waitEvent("CALL_ESTABLISHED", 20s).empty())
            << "the attendant never called the number\n"
            << log();
        std::this_thread::sleep_for(4s);

        // While they talk the line is busy with the caller's call.
        baresip& third = peer("third", false);
        ASSERT_TRUE(third.command("dial", uri()));
        std::string refused = third.waitEvent("CALL_CLOSED", 10s);
        EXPECT_NE(refused.find("486"), std::string::npos) << refused;
        third.quit();
        EXPECT_TRUE(caller.waitEvent("CALL_CLOSED", 0ms).empty()) << "the caller was dropped";

        baresip& leaving = callerHangsUp ? caller : target;
        baresip& staying = callerHangsUp ? target : caller;
        ASSERT_TRUE(leaving.command("hangup"));
        EXPECT_FALSE(staying.waitEvent("CALL_CLOSED", 10s).empty())
            << "the other side's call went on\n"
            << log();
        ASSERT_TRUE(waitLog("message filed", 10s)) << log();
        std::vector<std::string> recs = files("icm", ".txt");
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_NE(record(recs[0]).find("TNF " + target.uri()), std::string::npos)
            << record(recs[0]);
        EXPECT_EQ(callLog(), record(recs[0]) + "\r\n");

        // Each heard the other's voice: the caller after its greeting.
        std::vector<std::int16_t> toTarget = heard(target);
        std::vector<std::int16_t> toCaller = heard(caller);
        EXPECT_GE(findTone(toTarget, 440, 0, 0.8), 0) << "the called phone never heard the caller";
        long greeting = findTone(toCaller, 600);
        ASSERT_GE(greeting, 0) << "the caller's greeting";
        EXPECT_GT(findTone(toCaller, 1300, static_cast<std::size_t>(greeting), 0.8), greeting)
            << "the caller never heard the called phone";
        // The number went out as a call, never as keys into the caller's call.
        EXPECT_TRUE(caller.events("DTMF").empty());
    }
};

TEST_F(dialtransfer, TheCallerHangsUpTheJoinedCall) {
    talkAndHangUp(true);
}

TEST_F(dialtransfer, TheCalledPhoneHangsUpTheJoinedCall) {
    talkAndHangUp(false);
}

TEST_F(dialtransfer, ANumberThatDoesNotAnswerLeavesTheCallerWithTheAttendant) {
    baresip& target = peer("target", false, tone(1300, 60, 12000), true);
    baresip& caller = callAndTransfer(target, "noanswerseconds=5\n");
    ASSERT_FALSE(target.waitEvent("CALL_INCOMING", 20s).empty())
        << "the attendant never called the number\n"
        << log();
    // Given up after the line's no-answer time: the ringing phone stops,
    // and the caller, still connected, hears the greeting again.
    EXPECT_FALSE(target.waitEvent("CALL_CLOSED", 15s).empty()) << log();
    ASSERT_TRUE(waitLog("transfer failed", 5s)) << log();
    std::this_thread::sleep_for(14s);
    EXPECT_TRUE(caller.waitEvent("CALL_CLOSED", 0ms).empty()) << "the caller was dropped\n"
                                                              << log();
    ASSERT_TRUE(caller.command("hangup"));
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    std::vector<std::int16_t> h = heard(caller);
    long first = findTone(h, 600);
    ASSERT_GE(first, 0) << "the greeting";
    EXPECT_GT(findTone(h, 600, static_cast<std::size_t>(first) + 3 * 8000), first)
        << "the greeting again after the failed transfer";
    EXPECT_LT(findTone(h, 1300, 0, 0.5), 0) << "the unanswered phone was never heard";
    EXPECT_GE(findTone(h, 480, 0, 0.3), 0) << "no ringing while the number rang";
}

TEST_F(dialtransfer, ACallerWhoHangsUpWhileTheNumberRingsEndsThatCallToo) {
    baresip& target = peer("target", false, tone(1300, 60, 12000), true);
    baresip& caller = callAndTransfer(target);
    ASSERT_FALSE(target.waitEvent("CALL_INCOMING", 20s).empty()) << log();
    ASSERT_TRUE(caller.command("hangup"));
    // Well before the line's no-answer time (60 s).
    EXPECT_FALSE(target.waitEvent("CALL_CLOSED", 10s).empty()) << "the number rang on\n" << log();
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    EXPECT_EQ(files("icm", ".txt").size(), 1u);
}

TEST_F(attendante2e, ACallerWhoHangsUpDuringTheGreetingLeavesOnlyTheRecord) {
    install();
    telephonyIni();
    startAttendant();
    baresip& caller = peer("caller", false);
    callIn(caller);
    // The default greeting is still playing after two seconds, so no recording has begun.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(caller.command("hangup"));
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    // A call without a recording is still filed, with "No Message" where the length would be, and
    // still goes into the call log.
    EXPECT_TRUE(shaped(text, "##-##-## ##:## peer  No Message")) << text;
    EXPECT_TRUE(files("icm", ".wav").empty());
    EXPECT_EQ(callLog(), text + "\r\n");
}

// Stopping a service, closing the terminal (SIGHUP), Ctrl-\ (SIGQUIT): each
// ends the program as cleanly as SIGTERM, the message being recorded filed.
class endingsignal : public attendante2e, public ::testing::WithParamInterface<int> {};

TEST_P(endingsignal, DuringARecordingFinishesTheMessage) {
    startWithShortGreeting();
    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(recordingBegins()) << log();
    // Long enough for a message (4 s and more) whatever the phase of the
    // line's one-second timer.
    std::this_thread::sleep_for(5s);
    stopAttendant(GetParam());
    EXPECT_NE(log().find(std::string("ending on SIG") + sigabbrev_np(GetParam())),
              std::string::npos);
    EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 5s).empty()) << "the caller was hung up on";

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_TRUE(shaped(text, "##-##-## ##:## peer  0:0#")) << text << log();
    std::optional<datachunk> data = dataChunk(wavOf(recs[0]));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->declared, data->present);
    EXPECT_GT(data->present, 8000u);
    EXPECT_EQ(callLog(), text + "\r\n") << "logged before the program ended";
}

INSTANTIATE_TEST_SUITE_P(signals, endingsignal, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // The tests are named by signal, such as TERM and HUP, instead of by
                             // index.
                             return std::string(sigabbrev_np(i.param));
                         });

// SIGTERM while our answer to a caller's re-INVITE still waits for its ACK:
// the program ends at once and cleanly, keeping nothing of the call (the
// sanitizers' leak check runs at its exit; stopAttendant reads its report).
TEST_F(attendante2e, ASigtermWhileAReinviteAnswerWaitsForItsAckEndsCleanly) {
    startWithShortGreeting();
    siptest::sipp caller(dir.root);
    ASSERT_TRUE(caller.call(
        "uac_reinvite_no_ack.xml", "127.0.0.1:" + std::to_string(port),
        {{"PORT", std::to_string(caller.mediaPort)}, {"PAUSE", "1000"}, {"WAIT", "20000"}}));
    // The re-INVITE's 200 goes out about a second after the call's.
    ASSERT_TRUE(waitLog("call from", 10s)) << log();
    std::this_thread::sleep_for(2500ms);
    auto before = std::chrono::steady_clock::now();
    stopAttendant();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_NE(caller.log().find("200 <"), std::string::npos) << caller.log();
}

// CPU time (user and system) a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    std::size_t p = stat.rfind(')');
    if (p == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(p + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// With few descriptors (a hard limit of 256, so that none can be added),
// hundreds of idle TCP connections from fifty sources (eight each, within
// the cap per source) and hundreds of idle connections to the single-instance
// socket starve nothing: the loop rests, a call is answered, --status
// answers.
TEST_F(attendante2e, IdleConnectionFloodsStarveNeitherCallsNorStatus) {
    if (::access("/usr/bin/prlimit", X_OK) != 0)
        GTEST_SKIP() << "prlimit is not installed (util-linux, scripts/deps.sh)";
    install();
    shortGreeting();
    settingsIni("ogm=Short\n");
    telephonyIni("transport=tcp\n");
    startAttendant({"/usr/bin/prlimit", "--nofile=256:256", "--"});
    std::vector<int> held;
    for (int src = 2; src < 52; ++src) {
        for (int k = 0; k < 8; ++k) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7f000000u | static_cast<unsigned>(src));
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            held.push_back(fd);
        }
    }
    for (int k = 0; k < 300; ++k) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s/kepora/attendant.sock", runtime.c_str());
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        held.push_back(fd);
    }
    std::this_thread::sleep_for(3s); // the connections are looked over once a second
    long before = cpuTicks(attendant.id());
    std::this_thread::sleep_for(2s);
    long used = cpuTicks(attendant.id()) - before;
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "the program spins: " << used << " ticks in 2 s";

    siptest::process status;
    ASSERT_TRUE(status.start({prog + "/orukepora", "--status"}, dir.path("status.log"), "/"));
    EXPECT_EQ(status.wait(10s), 0) << readText(dir.path("status.log"));
    baresip& caller = peer("caller", false);
    callIn(caller);
    EXPECT_TRUE(recordingBegins()) << log();
    for (int fd : held)
        ::close(fd);
}

// Mistakes in telephony.ini are named; the device with a value that cannot
// be used is not started, the others are.
TEST_F(attendante2e, TelephonyIniMistakesAreNamedAndTheBadDeviceIsNotStarted) {
    install();
    std::string path = cfg + "/kepora/telephony.ini";
    // Written by hand because telephonyIni() can only produce one good device. It holds a key
    // before any section, a port above 65535, an unknown key and a section that is no device.
    // Device 0 is correct, so startAttendant() can still wait for the ready line.
    writeText(path, "ringseconds=1\n[device0]\nbind=127.0.0.1:" + std::to_string(port) +
                        "\n[device1]\nbind=127.0.0.1:99999\ncolour=blue\n[lines]\n");
    ::chmod(path.c_str(), 0600);
    startAttendant();
    std::string l = log();
    EXPECT_NE(l.find("key \"ringseconds\" stands before any section"), std::string::npos) << l;
    EXPECT_NE(l.find("[device1] has no key \"colour\""), std::string::npos) << l;
    EXPECT_NE(l.find("[lines] is not a line device"), std::string::npos) << l;
    EXPECT_NE(l.find("device 1 is not started: bind \"127.0.0.1:99999\""), std::string::npos) << l;
    // The count of one line shows that device 0 came up although its neighbour was refused.
    EXPECT_NE(l.find("ready in " + prog + ": 1 line answering"), std::string::npos) << l;
}

// A port its owner did not write is never used: the program says why and ends.
TEST_F(attendante2e, AnUnusableBindEndsTheProgramRatherThanTakingAnotherPort) {
    install();
    std::string path = cfg + "/kepora/telephony.ini";
    writeText(path, "[device0]\nbind=127.0.0.1:99999\n");
    ::chmod(path.c_str(), 0600);
    ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Started directly, since startAttendant() would wait for a ready line that must not come
    // here.
    ASSERT_TRUE(attendant.start({prog + "/orukepora", "--headless"}, logPath, "/"));
    EXPECT_EQ(attendant.wait(20s), 1) << log();
    // The process has ended by itself with code 1, so the destructor must neither stop it nor
    // expect the line of a clean end.
    stopped = true;
    std::string l = log();
    EXPECT_NE(l.find("bind \"127.0.0.1:99999\""), std::string::npos) << l;
    EXPECT_EQ(l.find("listens on"), std::string::npos) << l;
}

TEST_F(attendante2e, StatusTellsTheModeEachLineAndTheMessages) {
    install();
    telephonyIni();
    storeMessage(1356998400, "13-01-01 00:00 5550001  0:02", tone(700, 2, 12000));
    startAttendant();
    int rc = -1;
    std::string out = status(&rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("answer mode: on\n"), std::string::npos) << out;
    EXPECT_NE(out.find("line 0: kepora@127.0.0.1:" + std::to_string(port) + ": no registrar"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("messages: 1 "), std::string::npos) << out;
    EXPECT_EQ(log().find("a second start asked"), std::string::npos) << "not taken for a start";
    stopAttendant();
    out = status(&rc);
    EXPECT_EQ(rc, 3) << out;
    EXPECT_NE(out.find("no attendant is running"), std::string::npos) << out;
}

TEST_F(attendante2e, MessagesDeletedByTheToolAreGoneForTheRunningAttendant) {
    install();
    telephonyIni();
    storeMessage(older, "13-01-01 00:00 5550001  0:02", tone(700, 2, 12000));
    storeMessage(newer, "#3 13-01-01 00:01 5550002  0:02", tone(900, 2, 12000));
    startAttendant();
    siptest::process tool;
    ASSERT_TRUE(tool.start({prog + "/kepora-tool", "messages", "delete", base36(older)},
                           dir.path("tool.log")));
    EXPECT_EQ(tool.wait(10s), 0) << readText(dir.path("tool.log"));
    EXPECT_TRUE(waitLog("kepora-tool deleted messages; the list is read again", 5s)) << log();
    EXPECT_FALSE(std::filesystem::exists(messageFile(older, ".txt")));
    EXPECT_FALSE(std::filesystem::exists(messageFile(older, ".wav")));
    EXPECT_TRUE(std::filesystem::exists(messageFile(newer, ".wav")));

    siptest::process lister;
    ASSERT_TRUE(lister.start({prog + "/kepora-tool", "messages"}, dir.path("list.log")));
    EXPECT_EQ(lister.wait(10s), 0);
    std::string listed = readText(dir.path("list.log"));
    EXPECT_EQ(listed.find(base36(older)), std::string::npos) << listed;
    EXPECT_NE(
        listed.find(base36(newer) + "     3        2013-01-01 00:01:00     0:02 *    5550002"),
        std::string::npos)
        << listed;
}

// A phone's message-waiting lamp (a subscriber of the general mailbox)
// follows the store: a caller's new message, played with kepora-tool,
// deleted with it.
TEST_F(attendante2e, APhonesMessageWaitingLampFollowsNewPlayedAndDeleted) {
    startWithShortGreeting();
    const std::string out = dir.path("notified.txt");
    siptest::sipp phone(dir.root);
    ASSERT_TRUE(
        phone.call("uac_subscribe_mwi.xml", "127.0.0.1:" + std::to_string(port), {{"OUT", out}}));
    std::vector<std::string> got = siptest::fileLinesOnce(out, 1);
    ASSERT_EQ(got.size(), 1u) << phone.log() << log();
    EXPECT_EQ(got[0].substr(0, 46), "Messages-Waiting: no Voice-Message: 0/0 (0/0) ");

    baresip& caller = peer("caller", false);
    ASSERT_NO_FATAL_FAILURE(leaveMessage(caller, 7s));
    got = siptest::fileLinesOnce(out, 2);
    ASSERT_EQ(got.size(), 2u) << phone.log();
    EXPECT_EQ(got[1], "Messages-Waiting: yes Voice-Message: 1/0");

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    const std::string id = recs[0].substr(3, recs[0].size() - 7);
    {
        filesound sound(dir.path("played.wav"));
        siptest::process play;
        ASSERT_TRUE(
            play.start({prog + "/kepora-tool", "messages", "play", id}, dir.path("play.log")));
        EXPECT_EQ(play.wait(20s), 0) << readText(dir.path("play.log"));
    }
    got = siptest::fileLinesOnce(out, 3);
    ASSERT_EQ(got.size(), 3u) << phone.log() << log();
    EXPECT_EQ(got[2], "Messages-Waiting: no Voice-Message: 0/1");

    siptest::process del;
    ASSERT_TRUE(del.start({prog + "/kepora-tool", "messages", "delete", id}, dir.path("del.log")));
    EXPECT_EQ(del.wait(10s), 0) << readText(dir.path("del.log"));
    got = siptest::fileLinesOnce(out, 6);
    ASSERT_EQ(got.size(), 6u) << phone.log() << log();
    EXPECT_EQ(got[3], "Messages-Waiting: no Voice-Message: 0/0");
    EXPECT_NE(got[4].find("Messages-Waiting: no Voice-Message: 0/0"), std::string::npos) << got[4];
    EXPECT_EQ(got[5], "end terminated");
    EXPECT_EQ(phone.finish(), 0) << phone.log();
}

TEST_F(attendante2e, ASecondStartWakesTheFirstAndEnds) {
    install();
    telephonyIni();
    startAttendant();
    siptest::process second;
    // Without --headless, as a user would start it. Finding the first one running is a success and
    // ends with 0, unlike the refusal with 1 when only the directory's lock is met.
    ASSERT_TRUE(second.start({prog + "/orukepora"}, dir.path("second.log"), "/"));
    EXPECT_EQ(second.wait(20s), 0);
    EXPECT_NE(readText(dir.path("second.log")).find("already running"), std::string::npos);
    EXPECT_TRUE(waitLog("a second start asked to wake", 5s)) << log();
}

TEST_F(attendante2e, AKillDuringARecordingIsRecoveredAtTheNextStart) {
    startWithShortGreeting();
    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(recordingBegins()) << log();
    std::this_thread::sleep_for(6s);
    attendant.kill9();
    stopped = true;
    ASSERT_TRUE(files("icm", ".txt").empty()) << "killed before the call could be filed";
    std::vector<std::string> wavs = files("icm", ".wav");
    ASSERT_EQ(wavs.size(), 1u);
    peers.clear();

    stopped = false;
    startAttendant();
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u) << log();
    EXPECT_EQ(recs[0].substr(0, recs[0].size() - 4) + ".wav", wavs[0]);
    std::string text = record(recs[0]);
    EXPECT_TRUE(shaped(text, "##-##-## ##:## recovered  0:0#")) << text;
    int seconds = text.back() - '0';
    EXPECT_GE(seconds, 4) << "at most about a second is lost";
    std::optional<datachunk> data = dataChunk(prog + "/" + wavs[0]);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->declared, data->present) << "the header was repaired";
    std::vector<std::int16_t> msg = readWav(prog + "/" + wavs[0]);
    EXPECT_GE(msg.size(), static_cast<std::size_t>(seconds * 8000));
    EXPECT_GT(toneShare(msg, msg.size() / 2 - 2000, 4000, 440), 0.8) << "the caller's voice";
    EXPECT_TRUE(waitLog("recovered " + wavs[0], 5s)) << log();
    EXPECT_TRUE(waitFor([&] { return callLog() == text + "\r\n"; }, 5s)) << "logged as new";
    EXPECT_TRUE(waitFor(
        [&] {
            return readText(cfg + "/kepora/orukepora.ini").find("unplayed=yes") !=
                   std::string::npos;
        },
        5s))
        << "flagged unplayed (written just after the log line)";
}

TEST_F(attendante2e, ASecondAttendantOnTheSameProgramDirectoryRefuses) {
    install();
    telephonyIni();
    startAttendant();
    // Another runtime folder: the single-instance socket does not see the
    // first, the program directory's lock does.
    std::string otherRuntime = dir.path("run2");
    ::mkdir(otherRuntime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
    siptest::process second;
    ASSERT_TRUE(second.start({prog + "/orukepora"}, dir.path("second.log"), "/"));
    // Ends with 1, a refusal: two programs writing to one message store must not run side by side.
    EXPECT_EQ(second.wait(20s), 1);
    EXPECT_NE(readText(dir.path("second.log"))
                  .find("another attendant is already running on the program directory " + prog),
              std::string::npos)
        << readText(dir.path("second.log"));
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// A caller whose media never arrives: its message says so, and the log says
// where its SDP pointed and that nothing came.
TEST_F(attendante2e, ACallerNeverHeardIsFiledAsNoAudioReceived) {
    startWithShortGreeting();
    siptest::sipp caller(dir.root);
    std::uint16_t silentPort = siptest::freePort();
    ASSERT_TRUE(caller.call("uac_media_at.xml", "127.0.0.1:" + std::to_string(port),
                            {{"PORT", std::to_string(silentPort)}, {"WAIT", "40000"}}));
    ASSERT_TRUE(waitLog("message filed", 40s)) << log();
    EXPECT_EQ(caller.finish(), 0) << "our BYE ends its call\n" << caller.log();
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    // Its recording holds only the half second the silence cut leaves.
    EXPECT_TRUE(shaped(text, "##-##-## ##:## caller no audio received No Message")) << text;
    EXPECT_EQ(callLog(), text + "\r\n");
    EXPECT_NE(log().find("no audio received on the call (its SDP names 127.0.0.1:" +
                         std::to_string(silentPort) + "; nothing arrived at port"),
              std::string::npos)
        << log();
}

// One length everywhere: for each kind of call, the record's length, the call
// log, the mail (the window's list and its notification show the record's
// text) and kepora-tool's list all say what the recording holds, in whole
// seconds, and "No Message" below 4 s.
TEST_F(attendante2e, TheRecordTheMailAndTheToolGiveTheRecordingsLength) {
    testsupport::smtpcapture smtp;
    ASSERT_TRUE(smtp.running());
    writeText(cfg + "/kepora/mail.ini",
              "[smtp]\nserver=127.0.0.1\nport=" + std::to_string(smtp.port()) +
                  "\nsecurity=none\nfrom=kepora@example.org\n");
    ::chmod((cfg + "/kepora/mail.ini").c_str(), 0600);
    startWithShortGreeting({}, "[MailBox]\nemailsend=on\nemail=owner@example.org\n");

    struct row {
        const char* what;
        std::function<void()> call; // one call, until its message is filed
        bool message;               // 4 s or more: a message, else "No Message"
        const char* note;           // a note the record must hold, or ""
    };
    auto filed = [&](std::size_t n) {
        return waitFor(
            [&] {
                std::string l = log();
                std::size_t count = 0;
                for (std::size_t p = l.find("message filed"); p != std::string::npos;
                     p = l.find("message filed", p + 1))
                    ++count;
                return count >= n;
            },
            40s);
    };
    std::size_t calls = 0;
    auto spoken = [&](const char* name, std::vector<std::int16_t> audio,
                      std::chrono::milliseconds after) {
        baresip& caller = peer(name, false, std::move(audio));
        std::size_t before = files("icm", ".wav").size();
        callIn(caller);
        ASSERT_TRUE(waitFor([&] { return files("icm", ".wav").size() > before; }, 20s)) << log();
        if (after.count() > 0) {
            std::this_thread::sleep_for(after);
            ASSERT_TRUE(caller.command("hangup"));
        }
        ASSERT_TRUE(filed(++calls)) << log();
    };
    const row rows[] = {
        {"a spoken message", [&] { spoken("speaker", {}, 7500ms); }, true, ""},
        {"a hang-up just after the tone", [&] { spoken("brief", {}, 1500ms); }, false, ""},
        // Silence ends the recording after about 8 s and cuts it to half a second.
        {"a silent caller", [&] { spoken("silent", std::vector<std::int16_t>(60 * 8000), 0ms); },
         false, ""},
        {"a caller whose audio never arrives",
         [&] {
             siptest::sipp caller(dir.root);
             ASSERT_TRUE(
                 caller.call("uac_media_at.xml", "127.0.0.1:" + std::to_string(port),
                             {{"PORT", std::to_string(siptest::freePort())}, {"WAIT", "40000"}}));
             ASSERT_TRUE(filed(++calls)) << log();
             EXPECT_EQ(caller.finish(), 0) << caller.log();
         },
         false, "no audio received"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.call();
        if (HasFatalFailure())
            return;
    }
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), std::size(rows));
    ASSERT_TRUE(waitFor([&] { return smtp.mails().size() >= std::size(rows); }, 30s))
        << smtp.mails().size() << " mails\n"
        << log();

    siptest::process lister, json;
    ASSERT_TRUE(lister.start({prog + "/kepora-tool", "messages"}, dir.path("list.log")));
    ASSERT_EQ(lister.wait(10s), 0);
    ASSERT_TRUE(json.start({prog + "/kepora-tool", "messages", "--json"}, dir.path("json.log")));
    ASSERT_EQ(json.wait(10s), 0);
    const std::string listed = readText(dir.path("list.log"));
    const std::string listedJson = readText(dir.path("json.log"));
    const std::vector<testsupport::capturedmail> mails = smtp.mails();
    std::string calllog;

    for (std::size_t i = 0; i < recs.size(); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.what);
        const std::string id = recs[i].substr(3, recs[i].size() - 7);
        const std::string text = record(recs[i]);
        calllog += text + "\r\n";
        const std::string wav = prog + "/icm" + id + ".wav";
        // The length the recording holds, in whole seconds (-1: no recording).
        long frames = std::filesystem::exists(wav) ? static_cast<long>(readWav(wav).size()) : -1;
        long secs = frames < 0 ? -1 : frames / 8000;
        char mss[48] = "-";
        if (secs >= 0)
            std::snprintf(mss, sizeof mss, "%ld:%02ld", secs / 60, secs % 60);

        // The record.
        EXPECT_NE(text.find(r.note), std::string::npos) << text;
        if (r.message) {
            EXPECT_GE(secs, 4);
            EXPECT_TRUE(text.ends_with(std::string("  ") + mss)) << text << " / " << mss;
        } else {
            EXPECT_LT(secs, 4) << text;
            EXPECT_TRUE(text.ends_with(" No Message")) << text;
        }

        // The mail: the record's text, the subject by whether it holds a
        // message, and the recording itself attached.
        // Two records can read the same (one minute, one caller): a mail is
        // its message's by the recording it attaches, else by its text.
        const testsupport::capturedmail* mail = nullptr;
        std::string bodies;
        for (const testsupport::capturedmail& m : mails) {
            std::size_t d = m.body.find("Details: " + text);
            std::size_t after = d + 9 + text.size();
            bool sameText = d != std::string::npos && after < m.body.size() &&
                            (m.body[after] == '\r' || m.body[after] == '\n');
            if (sameText && (m.attached ? m.attachName == "icm" + id + ".wav" : !mail))
                mail = &m;
            bodies += m.body + "\n--\n";
        }
        ASSERT_NE(mail, nullptr) << "no mail with " << text << " among\n" << bodies;
        if (r.message) {
            // The subject names a caller with a display name and the length.
            EXPECT_TRUE(mail->subject == "Kepora Incoming Message Received" ||
                        (mail->subject.starts_with("New message from ") &&
                         mail->subject.ends_with(std::string(", ") + mss)))
                << mail->subject << " / " << mss;
        } else {
            EXPECT_EQ(mail->subject, "Kepora Missed Call: No Message");
        }
        if (mail->attached) {
            EXPECT_EQ(mail->attachData, readText(wav));
        }

        // kepora-tool: its length column, and its JSON's seconds.
        std::size_t at = listed.find("\n" + id + " ");
        ASSERT_NE(at, std::string::npos) << listed;
        std::string line = listed.substr(at + 1, listed.find('\n', at + 1) - at - 1);
        // ID, mailbox, date, time, then the length.
        std::istringstream columns(line);
        std::string column;
        for (int c = 0; c < 5; ++c)
            columns >> column;
        EXPECT_EQ(column, mss) << line;
        std::size_t j = listedJson.find("\"id\": \"" + id + "\"");
        ASSERT_NE(j, std::string::npos) << listedJson;
        std::size_t sj = listedJson.find("\"seconds\": ", j);
        ASSERT_NE(sj, std::string::npos);
        std::string seconds = listedJson.substr(sj + 11, listedJson.find(',', sj) - sj - 11);
        if (frames < 0)
            EXPECT_EQ(seconds, "null");
        else
            EXPECT_NEAR(std::stod(seconds), frames / 8000.0, 0.01) << seconds;
    }
    EXPECT_EQ(callLog(), calllog);
}

// A phone behind a home router that masquerades it, without STUN, calling the
// attendant on the router's outside: its SDP names its private address, its
// packets come from the router. The line is reached at this namespace's
// interface address.
class natcall : public attendante2e {
protected:
    natcall() {
        lineHost = siptest::testAddress();
        const char* ns = std::getenv("KEPORA_TEST_PHONE_NETNS");
        netns = ns ? ns : "";
    }
    void SetUp() override {
        if (netns.empty())
            GTEST_SKIP() << "needs the namespaces of tests/support/in_nat.sh";
    }
};

TEST_F(natcall, APhoneBehindANatHearsTheGreetingLeavesItsAudioAndItsKeysAct) {
    startWithShortGreeting("[key5]\ntype=message\n");
    baresip& phone = peer("phone", false);
    // The key goes in during the greeting's first tone.
    ASSERT_NO_FATAL_FAILURE(leaveMessageByKey(phone, "5", 1500ms, 7s));

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_TRUE(text.rfind("#5 ", 0) == 0 && shaped(text.substr(3), "##-##-## ##:## peer  0:0#"))
        << text;
    ASSERT_NO_FATAL_FAILURE(expectVoiceIn(recs[0], "the phone's voice"));
    std::string l = log();
    EXPECT_NE(l.find("taken: the host its signalling comes from (SDP: 192.168.77.2:"),
              std::string::npos)
        << l;
    EXPECT_EQ(l.find("no audio received"), std::string::npos) << l;

    // It heard the greeting (600 Hz, then 800 Hz), then, after its key, the
    // mailbox's greeting again and the tone.
    expectTonesInOrder(heard(phone), 600, "the greeting", 1000, "the tone before the recording");
}

// The owner listens from a terminal while a phone behind a NAT leaves a
// message: the sound output (the file backend) gets the phone's tone, the
// status lists the call, and the recording is the phone's as ever.
TEST_F(natcall, TheOwnerListensFromATerminalToAMessageBeingLeft) {
    std::string speaker = dir.path("speaker.wav");
    {
        filesound sound(speaker);
        startWithShortGreeting();
    }
    baresip& phone = peer("phone", false);
    callIn(phone);
    auto run = [&](const std::string& shell, const std::string& name) {
        siptest::process p;
        EXPECT_TRUE(p.start({"bash", "-c", shell}, dir.path(name), "/"));
        int rc = p.wait(20s);
        return std::make_pair(rc, readText(dir.path(name)));
    };
    ASSERT_TRUE(recordingNow()) << log();

    auto [rcNone, none] = run("'" + prog + "/kepora-tool' screen 5 </dev/null", "none.log");
    EXPECT_EQ(rcNone, 1) << none;
    EXPECT_NE(none.find("line 5 is not open"), std::string::npos) << none;

    // Listen for 4 s, then q.
    auto [rc, out] = run("(sleep 4; echo q) | '" + prog + "/kepora-tool' screen 0", "screen.log");
    EXPECT_EQ(rc, 0) << out << log();
    EXPECT_NE(out.find("ok: listening to line 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ok: not listening"), std::string::npos) << out;
    auto [rcStatus, status] = run("'" + prog + "/orukepora' --status", "status.log");
    EXPECT_EQ(rcStatus, 0) << status;
    EXPECT_TRUE(status.find("call on line 0: peer, ") != std::string::npos &&
                status.find(" s, recording\n") != std::string::npos)
        << status;
    ASSERT_TRUE(phone.command("hangup"));
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    stopAttendant();

    std::vector<std::int16_t> heardHere = readWav(speaker);
    EXPECT_GE(heardHere.size(), 3u * 8000) << "about the 4 s listened";
    EXPECT_LE(heardHere.size(), 5u * 8000);
    EXPECT_GT(toneShare(heardHere, 8000, 16000, 440), 0.8) << "the phone's voice";
    std::vector<std::string> recs = files("icm", ".wav");
    ASSERT_EQ(recs.size(), 1u);
    std::vector<std::int16_t> msg = readWav(prog + "/" + recs[0]);
    EXPECT_GT(toneShare(msg, msg.size() / 2 - 2000, 4000, 440), 0.8);
}

// How much of `s` from its first 50 ms of `hz` to its last is that tone
// (a window of it with a share over 0.8), leaving out the longest stretch
// without it in between (a device opened anew: the owner picking up).
// Silence, skips and clicks in the sound all count against it.
double toneHeld(const std::vector<std::int16_t>& s, double hz) {
    const std::size_t w = 400;
    std::vector<bool> held;
    for (std::size_t at = 0; at + w <= s.size(); at += w)
        held.push_back(toneShare(s, at, w, hz) > 0.8 && siptest::rms(s, at, w) > 1000);
    auto first = std::find(held.begin(), held.end(), true);
    auto last = std::find(held.rbegin(), held.rend(), true).base();
    if (first >= last)
        return 0;
    std::size_t longest = 0, run = 0;
    for (auto it = first; it != last; ++it) {
        run = *it ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    auto total = static_cast<std::size_t>(last - first) - longest;
    return static_cast<double>(std::count(first, last, true)) / static_cast<double>(total);
}

// Listening and talking on the sound card: a PulseAudio server of the test's
// own, with a null sink as the computer's speaker and the monitor of another
// null sink, where the test plays a 1300 Hz tone, as its microphone (through
// PortAudio and ALSA's pulse plugin, as on a desktop). The owner listens,
// then picks up: the speaker's monitor holds the phone's tone throughout,
// and the phone hears the microphone's. A sound server starts a stream late
// at times, so only the sound is checked, from its first arrival on.
TEST_F(natcall, TheOwnerListensAndTalksThroughTheSoundServer) {
    std::string sock = runtime + "/pulse-test";
    std::string pulseLog = dir.path("pulse.log");
    siptest::process server;
    ASSERT_TRUE(server.start({"bash", "-c",
                              "HOME='" + dir.path("") +
                                  "' exec pulseaudio --daemonize=no "
                                  "--exit-idle-time=-1 --disallow-exit -n "
                                  "--load='module-native-protocol-unix auth-anonymous=1 socket=" +
                                  sock +
                                  "' --load='module-null-sink sink_name=kepora' "
                                  "--load='module-null-sink sink_name=mic' "
                                  "--log-target=stderr"},
                             pulseLog, "/"));
    ::setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
    ASSERT_TRUE(waitFor([&] { return std::system("pactl info >/dev/null 2>&1") == 0; }, 10s))
        << readText(pulseLog);
    ASSERT_EQ(std::system("pactl set-default-sink kepora && pactl set-default-source mic.monitor"),
              0);
    std::string raw = dir.path("monitor.raw");
    siptest::process capture;
    ASSERT_TRUE(capture.start({"bash", "-c",
                               "exec parec -d kepora.monitor --format=s16le --rate=8000 "
                               "--channels=1 >'" +
                                   raw + "'"},
                              dir.path("parec.log"), "/"));
    std::string micTone = dir.path("mic.raw");
    std::vector<std::int16_t> t = tone(1300, 60, 12000);
    writeText(micTone, std::string(reinterpret_cast<const char*>(t.data()), t.size() * 2));
    siptest::process mic;
    ASSERT_TRUE(mic.start(
        {"bash", "-c",
         "exec pacat -d mic --raw --format=s16le --rate=8000 --channels=1 '" + micTone + "'"},
        dir.path("pacat.log"), "/"));
    ::setenv("KEPORA_WAVE", "soundcard", 1);
    startWithShortGreeting();
    ::unsetenv("KEPORA_WAVE");
    baresip& phone = peer("phone", false);
    callIn(phone);
    ASSERT_TRUE(recordingNow()) << log();
    siptest::process tool;
    // Long enough for a sound server that starts a stream late.
    ASSERT_TRUE(tool.start(
        {"bash", "-c", "(sleep 6; echo p; sleep 6; echo q) | '" + prog + "/kepora-tool' screen 0"},
        dir.path("screen.log"), "/"));
    EXPECT_EQ(tool.wait(30s), 0) << readText(dir.path("screen.log")) << log();
    std::string out = readText(dir.path("screen.log"));
    EXPECT_NE(out.find("ok: picked up line 0"), std::string::npos) << out;
    EXPECT_FALSE(phone.waitEvent("CALL_CLOSED", 10s).empty()) << "the phone was hung up";
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    stopAttendant();
    mic.stop();
    capture.stop();
    server.stop();
    ::unsetenv("PULSE_SERVER");

    std::string bytes = readText(raw);
    std::vector<std::int16_t> heardHere(bytes.size() / 2);
    std::memcpy(heardHere.data(), bytes.data(), heardHere.size() * 2);
    long at = findTone(heardHere, 440);
    ASSERT_GE(at, 0) << "the phone's tone reached the speaker (" << heardHere.size() << " frames)\n"
                     << readText(dir.path("screen.log")) << log() << readText(pulseLog);
    EXPECT_GE(toneHeld(heardHere, 440), 0.95) << "the speaker played the phone without gaps";
    std::vector<std::int16_t> h = heard(phone);
    long talk = findTone(h, 1300);
    ASSERT_GT(talk, 0) << "the phone heard the microphone";
    EXPECT_GE(toneHeld(h, 1300), 0.95) << "the phone heard the microphone without gaps";
}

// The owner picks the call up from a terminal: the message so far is filed
// as taken, the phone hears the computer's microphone (the file backend's
// input, a 1300 Hz tone), the speaker gets the phone's 440 Hz, and the
// owner's hang-up ends the call at the phone.
TEST_F(natcall, TheOwnerPicksUpFromATerminalAndTalksWithThePhone) {
    std::string speaker = dir.path("speaker.wav"), mic = dir.path("mic.wav");
    writeWav(mic, tone(1300, 60, 12000));
    {
        filesound sound(speaker, mic);
        startWithShortGreeting();
    }
    baresip& phone = peer("phone", false);
    callIn(phone);
    ASSERT_TRUE(recordingNow()) << log();
    std::this_thread::sleep_for(5s);

    siptest::process tool;
    ASSERT_TRUE(tool.start(
        {"bash", "-c", "(echo p; sleep 5; echo q) | '" + prog + "/kepora-tool' screen 0"},
        dir.path("screen.log"), "/"));
    EXPECT_EQ(tool.wait(20s), 0) << readText(dir.path("screen.log")) << log();
    std::string out = readText(dir.path("screen.log"));
    EXPECT_NE(out.find("ok: picked up line 0"), std::string::npos) << out;
    EXPECT_NE(out.find("ok: hung up"), std::string::npos) << out;
    EXPECT_FALSE(phone.waitEvent("CALL_CLOSED", 10s).empty()) << "the phone was hung up";
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    stopAttendant();

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string text = record(recs[0]);
    EXPECT_TRUE(shaped(text, "##-##-## ##:## peer TAKEN 0:0#")) << text;
    std::vector<std::int16_t> h = heard(phone);
    long talk = findTone(h, 1300);
    EXPECT_GT(talk, 0) << "the phone heard the microphone";
    EXPECT_GT(toneShare(h, static_cast<std::size_t>(std::max(talk, 0L)) + 8000, 16000, 1300), 0.8);
    std::vector<std::int16_t> heardHere = readWav(speaker);
    EXPECT_GE(heardHere.size(), 4u * 8000) << "about the 5 s talked";
    EXPECT_GT(toneShare(heardHere, 8000, 16000, 440), 0.8) << "the phone's voice";
}

TEST_F(natcall, APhoneBehindANatUsesRemoteAccess) {
    startWithTwoMessagesForRemoteAccess();

    baresip& phone = peer("phone", false, tone(300, 60, 100));
    callIn(phone);
    ASSERT_NO_FATAL_FAILURE(deleteTheOlderByRemoteAccess(phone));
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(phone.command("hangup"));
    EXPECT_FALSE(phone.waitEvent("CALL_CLOSED", 5s).empty());
    EXPECT_TRUE(std::filesystem::exists(messageFile(newer, ".txt")));

    expectTonesInOrder(heard(phone), 700, "the older message, played to the phone", 900,
                       "then the newer one");
}

// The attendant ends the call ('#'): its BYE must reach the phone through
// the router, which needs in-dialog requests sent to where the call's
// requests came from rather than to the private Contact.
TEST_F(natcall, TheAttendantsHangUpReachesAPhoneBehindANat) {
    startWithShortGreeting();
    baresip& phone = peer("phone", false);
    callIn(phone);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(phone.command("sndcode", "#"));
    EXPECT_FALSE(phone.waitEvent("CALL_CLOSED", 5s).empty()) << "the BYE never reached it";
}

// The store failing the attendant while it runs: the program started under
// a limit or in a mount namespace of the test's own, called by baresip.
class storefault : public attendante2e {
protected:
    // The attendant with the short greeting and a goodbye the caller's
    // recording can tell apart (a 1300 Hz tone), started by `shell` (which
    // runs its setup, then the program as "$0") under `wrapper`.
    void startUnder(const std::vector<std::string>& wrapper, const std::string& setup) {
        install();
        shortGreeting();
        writeWav(prog + "/sysDrop.wav", tone(1300, 0.8, 8000));
        settingsIni("ogm=Short\n");
        telephonyIni();
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::vector<std::string> args = wrapper;
        for (const std::string& a : {std::string("bash"), std::string("-c"),
                                     setup + " && exec \"$0\" --headless", prog + "/orukepora"})
            args.push_back(a);
        ASSERT_TRUE(attendant.start(args, logPath, "/"));
        ASSERT_TRUE(waitLog("ready in " + prog, 30s)) << log();
    }
    // Runs `cmd` in the attendant's mount namespace.
    int inAttendantsMounts(const std::string& cmd) {
        std::string c = "nsenter -t " + std::to_string(attendant.id()) + " -m " + cmd;
        return std::system(c.c_str());
    }
};

// A program directory that turns read-only: callers are greeted and hear the
// goodbye without the tone, the owner is told (log, --status), and calls are
// recorded again once the directory can be written.
TEST_F(storefault, AReadOnlyProgramDirectoryGreetsWithoutTheToneUntilItIsWritable) {
    const std::string probe = dir.path("probe");
    ::mkdir(probe.c_str(), 0700);
    if (std::system(("unshare --mount --propagation private sh -c 'mount --bind " + probe + " " +
                     probe + " && mount -o remount,bind,ro " + probe + "' 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "this machine lets the test make no mount namespace of its own";
    startUnder({"unshare", "--mount", "--propagation", "private"},
               "mount --bind \"$(dirname \"$0\")\" \"$(dirname \"$0\")\" && "
               "mount -o remount,bind,ro \"$(dirname \"$0\")\"");
    baresip& caller = peer("caller", false);
    callIn(caller);
    EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 20s).empty()) << "the attendant hung up\n"
                                                               << log();
    std::vector<std::int16_t> h = heard(caller);
    long bye = findTone(h, 1300);
    EXPECT_GT(bye, 0) << "the goodbye";
    EXPECT_LT(findTone(h, 1000), 0) << "no tone: nothing would be recorded";
    std::string l = log();
    EXPECT_NE(l.find("messages cannot be recorded in " + prog + " (Read-only file system)"),
              std::string::npos)
        << l;
    EXPECT_NE(status().find("recording: Calls are answered but not recorded"), std::string::npos)
        << status();
    EXPECT_TRUE(files("icm", ".wav").empty());

    // Writable again: the next caller leaves a message, and the record kept
    // from the first call is written too.
    ASSERT_EQ(inAttendantsMounts("mount -o remount,bind,rw " + prog), 0);
    peers.clear();
    baresip& second = peer("second", false);
    callIn(second);
    ASSERT_TRUE(recordingBegins()) << log();
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(second.command("hangup"));
    ASSERT_TRUE(waitFor([&] { return files("icm", ".txt").size() == 2; }, 10s)) << log();
    EXPECT_NE(log().find("can be recorded in " + prog + " again"), std::string::npos) << log();
    EXPECT_EQ(status().find("recording:"), std::string::npos) << status();
}

// A recording that reaches the file-size limit (ulimit -f) ends there as a
// full disk does: the attendant stays up, the caller hears the goodbye, and
// the message keeps what was written, its record giving that length.
TEST_F(storefault, TheFileSizeLimitEndsTheRecordingNotTheAttendant) {
    constexpr long limitBytes = 100 * 1024; // ulimit -f counts KiB in bash
    startUnder({}, "ulimit -f " + std::to_string(limitBytes / 1024));
    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(recordingBegins()) << log();
    EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 20s).empty()) << "the attendant hung up\n"
                                                               << log();
    EXPECT_GT(findTone(heard(caller), 1300), 0) << "the goodbye";
    ASSERT_TRUE(waitLog("message filed", 10s)) << log();
    EXPECT_NE(log().find("a write failed: File too large"), std::string::npos) << log();
    EXPECT_EQ(attendant.wait(1s), -1) << "still running\n" << log();

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::optional<datachunk> data = dataChunk(wavOf(recs[0]));
    ASSERT_TRUE(data);
    const std::size_t present = data->present;
    EXPECT_EQ(data->declared, present) << "the header counts what the file holds";
    EXPECT_LE(46 + present, static_cast<std::size_t>(limitBytes));
    EXPECT_GE(present, 4u * 16000) << "what was written before the limit";
    char length[48];
    std::snprintf(length, sizeof length, " %zu:%02zu", present / 16000 / 60, present / 16000 % 60);
    EXPECT_TRUE(shaped(record(recs[0]), "##-##-## ##:## peer " + std::string(length)))
        << record(recs[0]);
}

// A stall of the attendant (SIGSTOP for 10 s, 3 s into a message) cuts
// nothing: the caller's packets wait in the socket and are recorded by their
// timestamps when it runs again, and the record gives the length the file
// holds.
TEST_F(storefault, AStallOfTheAttendantCutsNothingFromTheRecording) {
    startUnder({}, "true");
    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(recordingBegins()) << log();
    const auto begun = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(::kill(attendant.id(), SIGSTOP), 0);
    std::this_thread::sleep_for(10s);
    ASSERT_EQ(::kill(attendant.id(), SIGCONT), 0);
    std::this_thread::sleep_for(6s);
    const double spoken =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    ASSERT_TRUE(caller.command("hangup"));
    ASSERT_TRUE(waitLog("message filed", 15s)) << log();

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::vector<std::int16_t> msg = readWav(wavOf(recs[0]));
    // Less only the hang-up's second and the recording's first buffers.
    EXPECT_GE(msg.size() / 8000.0, spoken - 2.5) << spoken << " s spoken\n" << log();
    for (double at : {2.0, 6.0, 10.0, 14.0})
        EXPECT_GT(toneShare(msg, static_cast<std::size_t>(at * 8000), 4000, 440), 0.8)
            << "the caller's voice at " << at << " s";
    char length[48];
    std::snprintf(length, sizeof length, " 0:%02zu", msg.size() / 8000);
    EXPECT_TRUE(shaped(record(recs[0]), "##-##-## ##:## peer " + std::string(length)))
        << record(recs[0]);
}

// The disk fills during a message: the recording ends with what was
// written and the caller hears the goodbye; the record that cannot be
// written then is kept, and written, listed and logged with the caller's
// number as soon as there is room again. The program directory is an 8 MiB
// tmpfs (room for the low-space mark and a little more) of the test's own
// mount namespace, the program a link into it.
TEST_F(storefault, ARecordTheFullDiskRefusedIsFiledOnceThereIsRoom) {
    const std::string probe = dir.path("probe");
    ::mkdir(probe.c_str(), 0700);
    if (std::system(("unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=1m "
                     "tmpfs " +
                     probe + "' 2>/dev/null")
                        .c_str()) != 0)
        GTEST_SKIP() << "this machine lets the test make no mount namespace of its own";
    const std::string real = dir.path("real");
    ::mkdir(real.c_str(), 0700);
    startUnder({"unshare", "--mount", "--propagation", "private"},
               "P=\"$(dirname \"$0\")\" && mount --bind \"$P\" '" + real +
                   "' && mount -t tmpfs -o size=8m,mode=700 tmpfs \"$P\" && "
                   "cp '" +
                   real + "'/sys*.wav '" + real +
                   "'/ogmShort.wav \"$P\"/ && "
                   "ln -s '" +
                   real + "/orukepora' \"$P\"/orukepora");
    // What the attendant's namespace holds under the program directory.
    const std::string store = "/proc/" + std::to_string(attendant.id()) + "/root" + prog;
    auto storeFiles = [&](const std::string& suffix) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(store)) {
            std::string n = e.path().filename().string();
            if (n.rfind("icm", 0) == 0 && n.size() > suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(n);
        }
        return out;
    };
    baresip& caller = peer("caller", false);
    callIn(caller);
    ASSERT_TRUE(waitFor([&] { return !storeFiles(".wav").empty(); }, 20s)) << log();
    std::this_thread::sleep_for(5s);
    inAttendantsMounts("sh -c 'cat /dev/zero > " + prog + "/filler' 2>/dev/null");
    EXPECT_FALSE(caller.waitEvent("CALL_CLOSED", 20s).empty()) << "the attendant hung up\n"
                                                               << log();
    EXPECT_GT(findTone(heard(caller), 1300), 0) << "the goodbye";
    ASSERT_TRUE(waitLog("it is kept and written as soon as it can be", 10s)) << log();
    EXPECT_TRUE(storeFiles(".txt").empty());

    ASSERT_EQ(inAttendantsMounts("rm " + prog + "/filler"), 0);
    ASSERT_TRUE(waitLog("its record could be written now", 15s)) << log();
    std::vector<std::string> recs = storeFiles(".txt");
    ASSERT_EQ(recs.size(), 1u);
    std::string rec = readText(store + "/" + recs[0]);
    ASSERT_EQ(rec.size(), 80u);
    std::string text = rec.substr(0, rec.find('\0'));
    std::vector<std::int16_t> msg =
        readWav(store + "/" + recs[0].substr(0, recs[0].size() - 4) + ".wav");
    EXPECT_GE(msg.size(), 3u * 8000) << "what was written before the disk was full";
    char length[48];
    std::snprintf(length, sizeof length, " 0:%02zu", msg.size() / 8000);
    EXPECT_TRUE(msg.size() < 4 * 8000 || shaped(text, "##-##-## ##:## peer " + std::string(length)))
        << text;
    EXPECT_EQ(text.find("recovered"), std::string::npos) << "the caller's number kept: " << text;
    EXPECT_TRUE(waitFor(
        [&] {
            for (const auto& e : std::filesystem::directory_iterator(store))
                if (e.path().filename().string().rfind("log", 0) == 0)
                    return readText(e.path().string()) == text + "\r\n";
            return false;
        },
        5s))
        << "in the call log";
}

// `text` with the first `from` replaced by `to`.
void replaced(std::string& text, const std::string& from, const std::string& to) {
    std::size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
}

// Encrypted calls (SRTP with keys in the SDP) with real phones on their
// package's network defaults, the line on this namespace's interface
// address; a phone behind the NAT where the parameter says so. What is
// measured: the message's audio, the keys pressed, what the phone heard,
// and the RTP on the wire (every audio packet carries an SRTP tag; none
// goes in the clear).
class srtpcalls : public attendante2e {
protected:
    static constexpr std::uint16_t rtpLo = 30000, rtpHi = 30099;

    srtpcalls() { lineHost = siptest::testAddress(); }
    void SetUp() override { ASSERT_GE(wire.fd, 0) << "no packet socket: " << std::strerror(errno); }

    // `settings`: orukepora.ini after "ogm=Short"; `extra`: more of the line.
    void startLine(const std::string& mediaenc, const std::string& menu = {},
                   const std::string& settings = {}, const std::string& extra = {}) {
        startWithShortGreeting(menu, settings,
                               "rtpports=" + std::to_string(rtpLo) + "-" + std::to_string(rtpHi) +
                                   "\nmediaenc=" + mediaenc + "\n" + extra);
    }

    // A baresip phone with its srtp module and account `mediaenc` (srtp:
    // keys offered over RTP/AVP; srtp-mand: RTP/SAVP only), on its
    // package's network settings, here or behind the NAT.
    baresip& srtpPeer(const std::string& name, bool autoAnswer, const std::string& mediaenc,
                      bool behindNat = false, std::vector<std::int16_t> audio = {}) {
        if (audio.empty())
            audio = tone(440, 60, 12000);
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, audio);
        const char* phoneNs = std::getenv("KEPORA_TEST_PHONE_NETNS");
        peers.push_back(std::make_unique<baresip>(
            dir.path(name), wav, autoAnswer,
            siptest::baresipnet{true, behindNat && phoneNs ? phoneNs : ""}));
        baresip& b = *peers.back();
        writeText(b.root + "/config", readText(b.root + "/config") + "module srtp.so\n");
        std::string account = readText(b.root + "/accounts");
        replaced(account, "\n", ";mediaenc=" + mediaenc + "\n");
        writeText(b.root + "/accounts", account);
        EXPECT_TRUE(b.start()) << "baresip did not start";
        return b;
    }

    // The RTP of the line's ports as it passes, read from a packet socket.
    struct sniffer {
        int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        std::atomic<bool> stop{false};
        std::mutex mtx;
        std::map<std::size_t, unsigned> sent, received; // RTP sizes -> packets
        std::thread reader;
        int lo = static_cast<int>(::if_nametoindex("lo"));
        sniffer() {
            if (fd < 0)
                return;
            reader = std::thread([this] {
                std::uint8_t b[2048];
                while (!stop) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 50) <= 0)
                        continue;
                    sockaddr_ll from{};
                    socklen_t len = sizeof from;
                    ssize_t n =
                        ::recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &len);
                    // A packet over loopback is seen going out and coming
                    // in: count it once.
                    if (n < 28 || (from.sll_pkttype == PACKET_OUTGOING && from.sll_ifindex == lo) ||
                        (b[0] >> 4) != 4 || b[9] != IPPROTO_UDP)
                        continue;
                    std::size_t ihl = (b[0] & 0x0F) * 4u;
                    if (static_cast<std::size_t>(n) < ihl + 8 + 12)
                        continue;
                    unsigned sport = (b[ihl] << 8) | b[ihl + 1];
                    unsigned dport = (b[ihl + 2] << 8) | b[ihl + 3];
                    const std::uint8_t* rtp = b + ihl + 8;
                    std::size_t size = static_cast<std::size_t>(n) - ihl - 8;
                    auto ours = [](unsigned port) {
                        return port >= rtpLo && port <= rtpHi && port % 2 == 0;
                    };
                    if ((rtp[0] >> 6) != 2)
                        continue;
                    std::lock_guard<std::mutex> lock(mtx);
                    if (ours(sport))
                        ++sent[size];
                    else if (ours(dport))
                        ++received[size];
                }
            });
        }
        ~sniffer() {
            stop = true;
            if (reader.joinable())
                reader.join();
            if (fd >= 0)
                ::close(fd);
        }
    };

    // Every audio packet either way has 160 bytes of G.711 and a tag of
    // `tagBytes`; none is plain (12 + 160 bytes, or 16 for a key event).
    void expectOnlySrtp(std::size_t tagBytes) {
        std::lock_guard<std::mutex> lock(wire.mtx);
        for (auto* way : {&wire.sent, &wire.received}) {
            SCOPED_TRACE(way == &wire.sent ? "sent by the attendant" : "sent by the phone");
            EXPECT_GT((*way)[172 + tagBytes], 100u) << "encrypted audio packets";
            EXPECT_EQ(way->count(172), 0u) << "audio in the clear";
            EXPECT_EQ(way->count(16), 0u) << "a key event in the clear";
        }
    }

    sniffer wire;
};

// A message left by key 5 of a baresip phone: its audio, the key pressed
// (an RFC 4733 event, encrypted), and the greeting it heard.
struct srtpphone {
    const char* name;
    const char* mode; // baresip's mediaenc
    bool behindNat;
};

class srtpbaresip : public srtpcalls, public ::testing::WithParamInterface<srtpphone> {};

TEST_P(srtpbaresip, LeavesAMessageByAMenuKey) {
    startLine("none", "[key5]\ntype=message\n");
    baresip& caller = srtpPeer("caller", false, GetParam().mode, GetParam().behindNat);
    ASSERT_NO_FATAL_FAILURE(leaveMessageByKey(caller, "5", 700ms, 5s));

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(record(recs[0]).rfind("#5 ", 0), 0u) << record(recs[0]);
    ASSERT_NO_FATAL_FAILURE(expectVoiceIn(recs[0]));
    std::vector<std::int16_t> h = heard(caller);
    EXPECT_GE(findTone(h, 600), 0) << "the greeting, decrypted by the phone";
    expectOnlySrtp(10);
    EXPECT_EQ(log().find("inline:"), std::string::npos) << "no key in the log";
}

const srtpphone srtpphones[] = {
    {"KeysOverAvp", "srtp", false},
    {"SavpBehindANat", "srtp-mand", true},
};

INSTANTIATE_TEST_SUITE_P(modes, srtpbaresip, ::testing::ValuesIn(srtpphones),
                         [](const ::testing::TestParamInfo<srtpphone>& i) {
                             return std::string(i.param.name);
                         });

// linphone with SRTP mandatory: its message, and the key that chose the
// mailbox.
TEST_F(srtpcalls, LinphoneWithSrtpMandatoryLeavesAMessageByAMenuKey) {
    startLine("none", "[key5]\ntype=message\n");
    siptest::linphone& caller = linphonePeer("linphone", false, {}, [](std::string& rc) {
        replaced(rc, "[sip]\n", "[sip]\nmedia_encryption=srtp\nmedia_encryption_mandatory=1\n");
    });
    ASSERT_NO_FATAL_FAILURE(leaveMessageByKey(caller, "5", 700ms, 5s));
    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(record(recs[0]).rfind("#5 ", 0), 0u) << record(recs[0]);
    ASSERT_NO_FATAL_FAILURE(expectVoiceIn(recs[0]));
    std::lock_guard<std::mutex> lock(wire.mtx);
    EXPECT_GT(wire.received[172 + 10] + wire.received[172 + 4], 100u) << "encrypted audio";
    EXPECT_EQ(wire.received.count(172), 0u) << "audio in the clear";
    EXPECT_EQ(wire.sent.count(172), 0u) << "audio in the clear";
}

// A line set to srtp-mandatory places its forwarding call encrypted: a
// phone that takes only RTP/SAVP answers it and hears the message.
TEST_F(srtpcalls, ForwardingFromAMandatoryLineReachesAnSrtpOnlyPhone) {
    baresip& owner = srtpPeer("owner", true, "srtp-mand", false, tone(300, 60, 100));
    startLine("srtp-mandatory", {}, "[MailBox]\ntelforward=on\ntelforwardnumber=peer\n",
              "dialdomain=" + lineHost + ":" + std::to_string(owner.sipPort) + "\n");
    baresip& caller = srtpPeer("caller", false, "srtp-mand");
    // A message (4 s or more of recording, the hang-up's last second cut):
    // only those are forwarded.
    ASSERT_NO_FATAL_FAILURE(leaveMessage(caller, 7s));

    std::vector<std::string> recs = files("icm", ".txt");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(shaped(record(recs[0]), "##-##-## ##:## peer  0:0#")) << record(recs[0]);
    ASSERT_FALSE(owner.waitEvent("CALL_ESTABLISHED", 20s).empty())
        << log() << readText(owner.root + "/baresip.log");
    ASSERT_NO_FATAL_FAILURE(takeTheForwardedMessage(owner));
    expectOnlySrtp(10);
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::runTestsInNat(argc, argv);
}

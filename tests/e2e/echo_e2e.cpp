// The echo a caller hears on a picked-up call, measured at the caller. The
// computer's sound card is a PulseAudio server of the test's own whose null
// sink is the speaker and whose monitor (the default source) the
// microphone: everything played comes straight back in, the worst a desk
// can do. A phone behind a NAT (baresip, its package's default network
// settings) speaks speech-like noise; the owner picks up from a terminal;
// what the phone records of what it hears shows how much of its own voice
// comes back, with the echo canceller and without it. A tone the test plays
// into the sink stands for the owner's voice and must reach the phone with
// the canceller on as well.
#include "platform/telephony/sip/sipfixture.h"
#include "support/innatmain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using siptest::baresip;
using siptest::readText;
using siptest::readWav;
using siptest::writeText;
using siptest::writeWav;

constexpr double pi = 3.14159265358979323846;

// Speech-like noise: smoothed white noise whose loudness rises and falls.
std::vector<std::int16_t> speechLike(std::size_t n) {
    std::vector<std::int16_t> v(n);
    unsigned seed = 7;
    double lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        double white = static_cast<double>((seed >> 8) & 0xFFFF) / 32768.0 - 1.0;
        lp = 0.6 * lp + 0.4 * white;
        double envelope = 0.55 + 0.45 * std::sin(2 * pi * 3.1 * static_cast<double>(i) / 8000);
        v[i] = static_cast<std::int16_t>(std::lround(12000 * lp * envelope));
    }
    return v;
}

double rmsOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    to = std::min(to, s.size());
    if (from >= to)
        return 0;
    double e = 0;
    for (std::size_t i = from; i < to; ++i)
        e += static_cast<double>(s[i]) * s[i];
    return std::sqrt(e / static_cast<double>(to - from));
}

// The amplitude of `hz` in s[from, from + count) (a single-bin DFT).
double amplitudeAt(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count,
                   double hz) {
    if (from + count > s.size())
        return 0;
    double re = 0, im = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        double ph = 2 * pi * hz * static_cast<double>(i) / 8000;
        re += s[i] * std::cos(ph);
        im += s[i] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(count);
}

class echoe2e : public ::testing::Test {
protected:
    echoe2e() {
        prog = dir.path("prog");
        cfg = dir.path("config");
        runtime = dir.path("run");
        std::filesystem::create_directories(cfg + "/kepora");
        ::mkdir(runtime.c_str(), 0700);
        logPath = dir.path("attendant.log");
        port = siptest::freePort();
        const char* ns = std::getenv("KEPORA_TEST_PHONE_NETNS");
        netns = ns ? ns : "";
    }
    ~echoe2e() override {
        phones.clear();
        if (started) {
            attendant.stop(SIGTERM);
            std::string l = log();
            EXPECT_NE(l.find("kepora: main: ended"), std::string::npos) << l;
            EXPECT_EQ(l.find("Sanitizer"), std::string::npos) << l;
            EXPECT_EQ(l.find("runtime error"), std::string::npos) << l;
        }
        pulse.stop();
        ::unsetenv("PULSE_SERVER");
    }
    void SetUp() override {
        if (netns.empty())
            GTEST_SKIP() << "needs the namespaces of tests/support/in_nat.sh";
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

    // The sound server: the null sink "kepora" and its monitor.
    void startPulse() {
        std::string sock = runtime + "/pulse-test";
        pulseLog = dir.path("pulse.log");
        ASSERT_TRUE(pulse.start({"bash", "-c",
                                 "HOME='" + dir.path("") +
                                     "' exec pulseaudio --daemonize=no "
                                     "--exit-idle-time=-1 --disallow-exit -n "
                                     "--load='module-native-protocol-unix auth-anonymous=1 "
                                     "socket=" +
                                     sock +
                                     "' --load='module-null-sink sink_name=kepora' "
                                     "--log-target=stderr"},
                                pulseLog, "/"));
        ::setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
        ASSERT_TRUE(waitFor([&] { return std::system("pactl info >/dev/null 2>&1") == 0; }, 10s))
            << readText(pulseLog);
    }

    // The run command's install step, a short greeting, the line on this
    // namespace's interface, and the attendant on the sound card.
    void startAttendant() {
        std::string cmd = "XDG_CONFIG_HOME='" + cfg +
                          "' bash '" KEPORA_SOURCE_DIR "/scripts/install.sh' '" KEPORA_BINARY_DIR
                          "' '" +
                          prog + "' 2>'" + dir.path("install.log") + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << readText(dir.path("install.log"));
        std::vector<std::int16_t> g = siptest::tone(600, 1.0, 8000);
        siptest::append(g, siptest::tone(800, 0.5, 8000));
        writeWav(prog + "/ogmShort.wav", g);
        std::string tel = cfg + "/kepora/telephony.ini";
        writeText(tel, "[device0]\nbind=" + siptest::testAddress() + ":" + std::to_string(port) +
                           "\nringseconds=1\n");
        ::chmod(tel.c_str(), 0600);
        settings(true);
        ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("KEPORA_WAVE", "soundcard", 1);
        ASSERT_TRUE(attendant.start({prog + "/orukepora", "--headless"}, logPath, "/"));
        ::unsetenv("KEPORA_WAVE");
        started = true;
        ASSERT_TRUE(
            waitFor([&] { return log().find("ready in " + prog) != std::string::npos; }, 30s))
            << log();
    }
    // The settings, with the echo canceller on or off (read at each pick-up).
    void settings(bool echocancel) {
        writeText(cfg + "/kepora/orukepora.ini",
                  std::string("[settings]\nmode=on\ntollsaver=off\nrings=0\nogm=Short\n"
                              "maxrec=120\nechocancel=") +
                      (echocancel ? "on" : "off") + "\n");
    }

    // What the phone heard, from the pick-up on, when it said `said` and the
    // owner talked `talk` after picking up. `near` runs while they talk,
    // `nearAt` after the pick-up.
    struct heard {
        std::vector<std::int16_t> samples; // what the phone heard
        std::size_t pickedUp = 0;          // where the owner picked up, about
        std::size_t nearAt = 0;            // where the owner's tone began, about
    };
    heard talkOnce(const std::string& name, const std::vector<std::int16_t>& said,
                   std::chrono::seconds talk, std::chrono::seconds nearAt) {
        heard h;
        std::string wav = dir.path(name + ".wav");
        writeWav(wav, said);
        phones.push_back(std::make_unique<baresip>(dir.path(name), wav, false,
                                                   siptest::baresipnet{true, netns, false}));
        baresip& phone = *phones.back();
        EXPECT_TRUE(phone.start()) << "baresip did not start";
        std::string uri = "sip:kepora@" + siptest::testAddress() + ":" + std::to_string(port);
        EXPECT_TRUE(phone.command("dial", uri));
        EXPECT_FALSE(phone.waitEvent("CALL_ESTABLISHED", 15s).empty()) << log();
        auto established = std::chrono::steady_clock::now();
        // Into the recording: the greeting and its tone take about 2.5 s.
        std::this_thread::sleep_for(4s);
        siptest::process tool, nearEnd;
        std::string script = "echo p; sleep " + std::to_string(talk.count()) + "; echo q";
        EXPECT_TRUE(
            tool.start({"bash", "-c", "(" + script + ") | '" + prog + "/kepora-tool' screen 0"},
                       dir.path(name + "-screen.log"), "/"));
        auto picked = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(nearAt);
        auto nearStart = std::chrono::steady_clock::now();
        EXPECT_TRUE(nearEnd.start({"paplay", "-d", "kepora", dir.path("near.wav")},
                                  dir.path(name + "-paplay.log"), "/"));
        EXPECT_EQ(tool.wait(talk + 20s), 0) << readText(dir.path(name + "-screen.log")) << log();
        nearEnd.wait(10s);
        std::string out = readText(dir.path(name + "-screen.log"));
        EXPECT_NE(out.find("ok: picked up line 0"), std::string::npos) << out;
        EXPECT_FALSE(phone.waitEvent("CALL_CLOSED", 10s).empty()) << "the phone was hung up";
        phone.quit();
        h.samples = readWav(phone.heardFile());
        auto at = [&](std::chrono::steady_clock::time_point t) {
            return static_cast<std::size_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - established).count() * 8);
        };
        h.pickedUp = at(picked);
        h.nearAt = at(nearStart);
        return h;
    }

    testsupport::scratchdir dir;
    std::string prog, cfg, runtime, logPath, pulseLog, netns;
    std::uint16_t port = 0;
    siptest::process attendant, pulse;
    bool started = false;
    std::vector<std::unique_ptr<baresip>> phones;
};

// The caller's echo with the canceller is at least 20 dB below the echo
// without it (which is about the caller's own level: the sink gives back all
// it plays), measured after 4 s of convergence; the owner's tone reaches the
// caller about as loud either way, while the caller speaks.
TEST_F(echoe2e, TheCallerHardlyHearsItselfAndStillHearsTheOwner) {
    startPulse();
    ASSERT_FALSE(HasFatalFailure());
    startAttendant();
    ASSERT_FALSE(HasFatalFailure());
    writeWav(dir.path("near.wav"), siptest::tone(1300, 6, 6000));
    const std::vector<std::int16_t> said = speechLike(8000 * 60);
    const double saidRms = rmsOf(said, 0, said.size());

    struct result {
        double echoRms = 0, nearAmplitude = 0;
    };
    result r[2];
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "echocancel=on" : "echocancel=off");
        settings(on);
        heard h = talkOnce(on ? "on" : "off", said, 22s, 12s);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(h.samples.size(), h.nearAt + 8000 * 8) << log();
        // The echo alone: from 4 s after the pick-up until the tone.
        r[on].echoRms = rmsOf(h.samples, h.pickedUp + 8000 * 4, h.nearAt);
        // The tone at its loudest over 2 s windows (a sound server starts a
        // stream late), where the caller still speaks.
        for (std::size_t at = h.nearAt; at + 16000 <= h.nearAt + 8000 * 7; at += 800)
            r[on].nearAmplitude =
                std::max(r[on].nearAmplitude, amplitudeAt(h.samples, at, 16000, 1300));
        std::printf("%s: echo rms %.1f (caller %.1f), owner's tone %.1f\n", on ? "on" : "off",
                    r[on].echoRms, saidRms, r[on].nearAmplitude);
    }
    std::string l = log();
    EXPECT_EQ(l.find("echo canceller cannot be made"), std::string::npos) << l;
    // Without the canceller the caller gets itself back (G.711 both ways).
    EXPECT_GT(r[0].echoRms, saidRms / 2) << "the loop gives the echo back";
    double erle = 20 * std::log10(r[0].echoRms / std::max(r[1].echoRms, 1.0));
    std::printf("echo return loss enhancement: %.1f dB\n", erle);
    EXPECT_GE(erle, 20) << "dB";
    EXPECT_GT(r[0].nearAmplitude, 3000) << "the owner's tone reached the caller";
    EXPECT_GT(r[1].nearAmplitude, r[0].nearAmplitude / 2) << "and with the canceller too";
}

} // namespace

int main(int argc, char** argv) {
    return testsupport::runTestsInNat(argc, argv);
}

// What the sip provider's tests share: our side (the provider under the
// telephony service on a loop pumped in real time), real peers started and
// stopped by the test (baresip driven through its ctrl_tcp module, sipp with
// a scenario), free loopback ports, and small audio helpers (WAV files,
// tones, µ-law, a tone meter).
#pragma once

#include "platform/eventloop/virtualloop.h"
#include "platform/telephony/sip/sipprovider.h"
#include "platform/telephony/telephony.h"
#include "platform/wave/wave.h"
#include "support/scratchdir.h"
#include "support/testports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <numbers>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace siptest {

using namespace platform;
using namespace std::chrono_literals;

// ---- ports -----------------------------------------------------------------

// A port free for both UDP and TCP on 127.0.0.1, claimed for this test
// process (support/testports.h), so no test running beside it is given it.
inline std::uint16_t freePort() {
    return testports::port();
}

// An IPv4 address of this machine that is not loopback, or "".
inline std::string outsideAddress() {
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

// A block of `count` UDP ports (for a peer's RTP), as "lo-hi", claimed the
// same way; empty (and lo 0) when none is left.
inline std::string freeRange(unsigned count, std::uint16_t& lo) {
    unsigned base = testports::claimRun(count, false);
    lo = static_cast<std::uint16_t>(base);
    if (base == 0)
        return {};
    return std::to_string(base) + "-" + std::to_string(base + count - 1);
}

// ---- processes ---------------------------------------------------------------

// A child process with its output in a file; killed when the object goes.
class process {
public:
    process() = default;
    process(const process&) = delete;
    process& operator=(const process&) = delete;
    ~process() { stop(); }

    bool start(const std::vector<std::string>& args, const std::string& logPath,
               const std::string& dir = {}) {
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (!dir.empty())
            posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            pid = 0;
        return pid != 0;
    }

    // Waits up to `limit` for the process to end; its exit status, or -1.
    int wait(std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (pid) {
            int status = 0;
            pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    bool running() const { return pid != 0; }
    pid_t id() const { return pid; }

    // Ends it at once, as kill -9 does, and reaps it.
    void kill9() {
        if (!pid)
            return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = 0;
    }

    // Ends it by `sig` (SIGKILL after 3 s).
    void stop(int sig = SIGTERM) {
        if (!pid)
            return;
        ::kill(pid, sig);
        if (wait(3s) < 0 && pid) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
    }

private:
    pid_t pid = 0;
};

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The lines of `path` once it has at least `n` of them (or what it has
// after `limit`).
inline std::vector<std::string> fileLinesOnce(const std::string& path, std::size_t n,
                                              std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> out;
    for (;;) {
        out.clear();
        std::string text = readText(path), line;
        for (char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            out.push_back(line);
            line.clear();
        }
        if (out.size() >= n || std::chrono::steady_clock::now() >= end)
            return out;
        std::this_thread::sleep_for(50ms);
    }
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Captures stderr (where the log goes) while it lives; text() is what it got.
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

// ---- audio -------------------------------------------------------------------

inline std::vector<std::int16_t> tone(double hz, double seconds, double amplitude = 8000,
                                      double hz2 = 0) {
    auto n = static_cast<std::size_t>(seconds * 8000);
    std::vector<std::int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double v = amplitude * std::sin(2 * std::numbers::pi * hz * i / 8000.0);
        if (hz2 > 0)
            v += amplitude * std::sin(2 * std::numbers::pi * hz2 * i / 8000.0);
        s[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return s;
}

inline void append(std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
}

// 8000 Hz mono 16-bit WAV.
inline void writeWav(const std::string& path, const std::vector<std::int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    auto bytes = static_cast<std::uint32_t>(s.size() * 2);
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

// The samples of a 16-bit mono WAV (any rate); empty when it is not one.
inline std::vector<std::int16_t> readWav(const std::string& path, unsigned* rate = nullptr) {
    std::string b = readText(path);
    std::vector<std::int16_t> out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return out;
    std::size_t pos = 12;
    unsigned channels = 1;
    while (pos + 8 <= b.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, b.data() + pos + 4, 4);
        std::string id = b.substr(pos, 4);
        if (id == "fmt " && pos + 24 <= b.size()) {
            std::uint16_t ch = 0;
            std::uint32_t r = 0;
            std::memcpy(&ch, b.data() + pos + 10, 2);
            std::memcpy(&r, b.data() + pos + 12, 4);
            channels = ch ? ch : 1;
            if (rate)
                *rate = r;
        } else if (id == "data") {
            std::size_t n = std::min<std::size_t>(size, b.size() - pos - 8) / 2;
            for (std::size_t i = 0; i < n; i += channels) {
                std::int16_t v;
                std::memcpy(&v, b.data() + pos + 8 + 2 * i, 2);
                out.push_back(v);
            }
            return out;
        }
        pos += 8 + size + (size & 1);
    }
    return out;
}

// µ-law (G.711), for raw files sipp streams.
inline std::uint8_t ulaw(std::int16_t pcm) {
    const int bias = 0x84, clip = 32635;
    int s = pcm;
    int sign = s < 0 ? 0x80 : 0;
    if (s < 0)
        s = -s;
    if (s > clip)
        s = clip;
    s += bias;
    int exponent = 7;
    for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    int mantissa = (s >> (exponent + 3)) & 0x0F;
    return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

inline void writeUlaw(const std::string& path, const std::vector<std::int16_t>& s) {
    std::ofstream f(path, std::ios::binary);
    for (std::int16_t v : s) {
        char c = static_cast<char>(ulaw(v));
        f.write(&c, 1);
    }
}

// The share (0..1) of the power of s[from, from+count) that lies at `hz`.
inline double toneShare(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count,
                        double hz) {
    if (from >= s.size())
        return 0;
    count = std::min(count, s.size() - from);
    double coef = 2 * std::cos(2 * std::numbers::pi * hz / 8000.0), q1 = 0, q2 = 0, e = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double x = s[from + i];
        double q0 = coef * q1 - q2 + x;
        q2 = q1;
        q1 = q0;
        e += x * x;
    }
    if (e <= 0)
        return 0;
    double p = q1 * q1 + q2 * q2 - coef * q1 * q2;
    return p / (e * count / 2.0);
}

inline double rms(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count) {
    if (from >= s.size())
        return 0;
    count = std::min(count, s.size() - from);
    double e = 0;
    for (std::size_t i = 0; i < count; ++i)
        e += double(s[from + i]) * s[from + i];
    return count ? std::sqrt(e / count) : 0;
}

// ---- network namespaces ----------------------------------------------------

// A socket made in the named network namespace (`ip netns`; empty: this
// one): it stays there, so the test can talk to a peer that lives in it.
// -1 when the namespace cannot be entered.
inline int socketIn(const std::string& netns, int domain, int type) {
    if (netns.empty())
        return ::socket(domain, type, 0);
    int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int there = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    int s = -1;
    if (self >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        s = ::socket(domain, type, 0);
        if (::setns(self, CLONE_NEWNET) != 0)
            std::abort(); // the test thread must not stay in the peer's network
    }
    if (self >= 0)
        ::close(self);
    if (there >= 0)
        ::close(there);
    return s;
}

// The address of the interface besides loopback of the test's own network
// namespace (tests/support/in_nat.sh), or 127.0.0.1 outside one.
inline std::string testAddress() {
    const char* a = std::getenv("KEPORA_TEST_ADDR");
    return a && *a ? a : "127.0.0.1";
}

// ---- baresip -------------------------------------------------------------------

// Where a baresip peer sits on the network.
struct baresipnet {
    // Its package's default network settings, as a user has them: no
    // interface or address set (it takes the machine's interface, names it
    // in its SDP, and picks its own SIP and RTP ports). A peer that is
    // called keeps a SIP port of the test's choice, so that it can be dialled.
    bool defaults = false;
    // Runs in this named network namespace (`ip netns exec`); empty: here.
    std::string netns;
    // With the defaults: it is to be called even though it answers by hand,
    // so it keeps a SIP port of the test's choice too.
    bool called = false;
};

// A baresip user agent, no sound card: it speaks `sourceWav` (aufile), writes
// what it hears into dump-*-dec.wav (sndfile), and takes commands through
// ctrl_tcp (on its namespace's loopback). Pinned to 127.0.0.1 unless it has
// the default network settings.
class baresip {
public:
    baresip(const std::string& dir, const std::string& sourceWav, bool autoAnswer,
            baresipnet where = {})
        : root(dir), net(std::move(where)) {
        std::filesystem::create_directories(root + "/rec");
        sipPort = freePort();
        ctrlPort = freePort();
        std::string network;
        if (!net.defaults) {
            std::uint16_t lo = 0;
            network = "net_interface 127.0.0.1\nsip_listen 127.0.0.1:" + std::to_string(sipPort) +
                      "\nrtp_ports " + freeRange(40, lo) + "\n";
        } else {
            host = testAddress();
            if (autoAnswer || net.called)
                network = "sip_listen 0.0.0.0:" + std::to_string(sipPort) + "\n";
        }
        writeText(root + "/config",
                  "poll_method epoll\n" + network +
                      "call_local_timeout 120\n"
                      "call_max_calls 4\n"
                      "audio_source aufile," +
                      sourceWav +
                      "\n"
                      "ausrc_srate 8000\nausrc_channels 1\naudio_level no\n"
                      "ausrc_format s16\nauplay_format s16\nauenc_format s16\naudec_format s16\n"
                      "audio_buffer 20-160\n"
                      "rtcp_mux no\njitter_buffer_delay 1-10\nrtp_stats no\n"
                      "module_path /usr/lib/baresip/modules\n"
                      "module g711.so\nmodule aufile.so\nmodule sndfile.so\nmodule ctrl_tcp.so\n"
                      "module_tmp account.so\nmodule_app menu.so\n"
                      "ctrl_tcp_listen 127.0.0.1:" +
                      std::to_string(ctrlPort) +
                      "\n"
                      "snd_path " +
                      root + "/rec\n");
        writeText(root + "/accounts",
                  "<sip:peer@" + host + ":" + std::to_string(sipPort) + ">;regint=0;answermode=" +
                      (autoAnswer ? "auto" : "manual") + ";audio_codecs=PCMU,PCMA\n");
        writeText(root + "/contacts", "");
    }
    ~baresip() {
        if (fd >= 0)
            ::close(fd);
    }

    std::string uri() const { return "sip:peer@" + host + ":" + std::to_string(sipPort); }

    bool start() {
        std::vector<std::string> args = {"baresip", "-f", root};
        if (!net.netns.empty())
            args.insert(args.begin(), {"ip", "netns", "exec", net.netns});
        if (!proc.start(args, root + "/baresip.log"))
            return false;
        for (int i = 0; i < 100 && fd < 0; ++i) {
            int s = socketIn(net.netns, AF_INET, SOCK_STREAM);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(ctrlPort);
            if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                fd = s;
            else {
                if (s >= 0)
                    ::close(s);
                std::this_thread::sleep_for(50ms);
            }
        }
        return fd >= 0;
    }

    bool command(const std::string& name, const std::string& params = {}) {
        std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params +
                           "\",\"token\":\"t" + std::to_string(++tokens) + "\"}";
        std::string msg = std::to_string(json.size()) + ":" + json + ",";
        return ::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
    }

    // Waits for an event whose JSON holds "type":"<type>"; the JSON, or "".
    std::string waitEvent(const std::string& type, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        std::string want = "\"type\":\"" + type + "\"";
        for (;;) {
            for (std::size_t i = 0; i < seen.size(); ++i) {
                if (seen[i].find(want) != std::string::npos) {
                    std::string e = seen[i];
                    seen.erase(seen.begin(), seen.begin() + static_cast<long>(i) + 1);
                    return e;
                }
            }
            if (std::chrono::steady_clock::now() > end)
                return {};
            readSome(50);
        }
    }

    // Every event received so far whose JSON holds `text`.
    std::vector<std::string> events(const std::string& text) {
        readSome(0);
        std::vector<std::string> r;
        for (const auto& e : all)
            if (e.find(text) != std::string::npos)
                r.push_back(e);
        return r;
    }

    // What it heard from its peer (the newest dump), or "".
    std::string heardFile() const {
        std::string best;
        for (const auto& e : std::filesystem::directory_iterator(root + "/rec")) {
            std::string p = e.path().string();
            if (p.size() > 8 && p.compare(p.size() - 8, 8, "-dec.wav") == 0 && p > best)
                best = p;
        }
        return best;
    }

    void quit() {
        command("quit");
        if (proc.wait(3s) < 0)
            proc.stop();
    }

    std::string root;
    std::uint16_t sipPort = 0, ctrlPort = 0;
    std::string host = "127.0.0.1"; // where a call reaches it

private:
    baresipnet net;
    void readSome(int timeoutMs) {
        if (fd < 0)
            return;
        timeval tv{0, timeoutMs * 1000};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        if (::select(fd + 1, &set, nullptr, nullptr, &tv) <= 0)
            return;
        char b[8192];
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            return;
        buf.append(b, static_cast<std::size_t>(n));
        for (;;) {
            std::size_t colon = buf.find(':');
            if (colon == std::string::npos)
                break;
            std::size_t len = std::stoul(buf.substr(0, colon));
            if (buf.size() < colon + 1 + len + 1)
                break;
            std::string json = buf.substr(colon + 1, len);
            // Compact spaces after ':' and ',' so that matching is simple.
            std::string compact;
            bool inString = false;
            for (std::size_t i = 0; i < json.size(); ++i) {
                char c = json[i];
                if (c == '"' && (i == 0 || json[i - 1] != '\\'))
                    inString = !inString;
                if (!inString && c == ' ')
                    continue;
                compact.push_back(c);
            }
            seen.push_back(compact);
            all.push_back(compact);
            buf.erase(0, colon + 1 + len + 1);
        }
    }

    process proc;
    int fd = -1;
    unsigned tokens = 0;
    std::string buf;
    std::vector<std::string> seen, all;
};

// ---- sipp ----------------------------------------------------------------------

// The path of a scenario kept beside these tests.
inline std::string scenario(const std::string& name) {
    return std::string(KEPORA_SOURCE_DIR) + "/tests/platform/telephony/sip/sipp/" + name;
}

// The end of a caller's scenario that waits for our BYE and answers it.
constexpr const char* waitForBye = R"(  <recv request="BYE" timeout="20000"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>)";

// A sipp run: one call of a scenario, in `dir` (where its files and logs are).
// Scenarios kept beside these tests hold @NAME@ placeholders (sipp takes no
// variables in status codes or file names); each run fills them in a copy.
class sipp {
public:
    using fills = std::vector<std::pair<std::string, std::string>>;

    explicit sipp(std::string workdir) : dir(std::move(workdir)) {
        port = freePort();
        std::uint16_t lo = 0;
        freeRange(4, lo);
        mediaPort = lo;
    }

    // As a caller of `target` ("127.0.0.1:port"), user "kepora".
    bool call(const std::string& file, const std::string& target, const fills& f = {}) {
        return run({"sipp", "-sf", prepare(file, f), target, "-s", user, "-mi", "127.0.0.1", "-mp",
                    std::to_string(mediaPort)});
    }
    // As a callee or registrar listening on `port`.
    bool listen(const std::string& file, const fills& f = {}) {
        return run({"sipp", "-sf", prepare(file, f)});
    }
    std::string address() const { return ip + ":" + std::to_string(port); }
    // Its exit status once it ended (0: the scenario passed), -1 on timeout.
    int finish(std::chrono::milliseconds limit = 20s) { return proc.wait(limit); }
    std::string log() const { return readText(dir + "/sipp-" + std::to_string(port) + ".log"); }

    std::uint16_t port = 0, mediaPort = 0;
    // The address it takes SIP on, and the user it calls (set before call()
    // or listen()).
    std::string ip = "127.0.0.1";
    std::string user = "kepora";
    std::string timeoutSeconds = "30"; // the whole run's limit

private:
    std::string prepare(const std::string& file, const fills& f) {
        std::string text = readText(scenario(file));
        fills all = f;
        all.emplace_back("MEDIAHOST", "127.0.0.1"); // where a given one is not
        for (const auto& [name, value] : all) {
            std::string key = "@" + name + "@";
            for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p))
                text.replace(p, key.size(), value);
        }
        std::string path = dir + "/" + std::to_string(port) + "-" + file;
        writeText(path, text);
        return path;
    }

    bool run(std::vector<std::string> a) {
        for (const std::string& x :
             {std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-timeout"),
              timeoutSeconds, std::string("-timeout_error")})
            a.push_back(x);
        a.push_back("-i");
        a.push_back(ip);
        a.push_back("-p");
        a.push_back(std::to_string(port));
        bool ok = proc.start(a, dir + "/sipp-" + std::to_string(port) + ".log", dir);
        // sipp takes a moment to bind before it can be called.
        std::this_thread::sleep_for(300ms);
        return ok;
    }

    std::string dir;
    process proc;
};

// ---- our side --------------------------------------------------------------------

struct lineevent {
    std::uint32_t device;
    linemsg msg;
    std::uint32_t p1, p2, p3;
};

// The provider under the service, one device on a free loopback port, the
// application registered and device 0 open as owner with ringing reported.
class sipside : public ::testing::Test {
protected:
    sipside() : waves(loop) {}
    ~sipside() override {
        svc.reset();
        prov.reset();
    }

    // Starts with the given devices (bind port 0: a free one is taken). RTP
    // ports left at their defaults are taken from 40000-59998.
    void startWith(std::vector<sip::sipdevice> devices, sip::provideroptions options = {}) {
        options.devices = std::move(devices);
        if (options.rtpPortMin == sip::provideroptions{}.rtpPortMin) {
            options.rtpPortMin = 40000;
            options.rtpPortMax = 59998;
        }
        prov = std::make_unique<sip::sipprovider>(waves, options);
        svc = std::make_unique<telephonyservice>(loop);
        svc->addProvider(*prov);
        std::uint32_t n = 0;
        ASSERT_EQ(svc->initialize(
                      [this](std::uint32_t device, linemsg msg, std::uintptr_t, std::uint32_t p1,
                             std::uint32_t p2, std::uint32_t p3) {
                          events.push_back({device, msg, p1, p2, p3});
                          if (react)
                              react(events.back());
                      },
                      app, n),
                  telOk);
        ASSERT_GE(n, 1u);
        ASSERT_EQ(svc->open(app, 0, line, telApiVersion, 1, privilegeOwner,
                            mediaAutomatedVoice | mediaUnknown),
                  telOk);
        ASSERT_EQ(svc->setStatusMessages(line, lineDevRinging, 0), telOk);
    }

    static sip::sipdevice localDevice() {
        sip::sipdevice d = sip::defaultDevice();
        d.bind.port = 0;
        return d;
    }

    void start(sip::provideroptions options = {}) { startWith({localDevice()}, options); }

    // Our address as peers call it.
    std::string address(std::uint32_t device = 0) const {
        return prov->deviceStatus(device).address;
    }
    std::string uri(std::uint32_t device = 0) const { return "sip:kepora@" + address(device); }

    // Runs the loop until `done` or `limit` of real time.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            loop.runUntilIdle();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(2ms);
        }
    }
    void pumpFor(std::chrono::milliseconds t) {
        pump([] { return false; }, t);
    }

    // The first event of `msg` (and, when given, p1) from index `from` on.
    const lineevent* find(linemsg msg, std::uint32_t p1 = 0, bool anyP1 = true,
                          std::size_t from = 0) const {
        for (std::size_t i = from; i < events.size(); ++i)
            if (events[i].msg == msg && (anyP1 || events[i].p1 == p1))
                return &events[i];
        return nullptr;
    }
    bool has(linemsg msg, std::uint32_t p1) const { return find(msg, p1, false) != nullptr; }
    bool waitFor(linemsg msg, std::uint32_t p1, std::chrono::milliseconds limit = 10s) {
        return pump([&] { return has(msg, p1); }, limit);
    }
    // The call of the first callState event.
    callhandle firstCall() const {
        const lineevent* e = find(linemsg::callState);
        return e ? e->device : 0;
    }
    // The reply to request `id`: its result, or 1 while none arrived.
    telresult replyOf(telresult id) const {
        for (const auto& e : events)
            if (e.msg == linemsg::reply && e.p1 == static_cast<std::uint32_t>(id))
                return static_cast<telresult>(e.p2);
        return 1;
    }
    std::string keys() const {
        std::string k;
        for (const auto& e : events)
            if (e.msg == linemsg::monitorDigits)
                k.push_back(static_cast<char>(e.p1));
        return k;
    }

    // Answers the offered call and waits until it is connected.
    callhandle answerCall() {
        if (!waitFor(linemsg::callState, callOffering))
            return 0;
        callhandle c = firstCall();
        telresult id = svc->answer(c);
        EXPECT_GT(id, 0);
        EXPECT_TRUE(waitFor(linemsg::callState, callConnected));
        EXPECT_TRUE(pump([&] { return replyOf(id) != 1; }));
        EXPECT_EQ(replyOf(id), telOk);
        svc->monitorDigits(c, digitDtmf);
        return c;
    }

    // Drops a call and waits for its idle state.
    void hangUp(callhandle c) {
        telresult id = svc->drop(c);
        if (id > 0)
            pump([&] { return has(linemsg::callState, callIdle); });
        svc->deallocateCall(c);
    }

    // Plays `samples` on the call's output device and waits for its buffers.
    bool play(callhandle c, const std::vector<std::int16_t>& samples) {
        std::uint32_t id = 0;
        if (svc->getId(c, deviceClassWaveOut, id) != telOk)
            return false;
        targetid t = loop.createTarget([this](unsigned msg, std::uintptr_t, std::intptr_t) {
            if (msg == MM_WOM_DONE)
                ++played;
            return std::intptr_t{0};
        });
        wavehandle h = 0;
        if (waves.openOutput(h, static_cast<int>(id), waveformat::pcm(1, 8000, 16), t) !=
            waveerr::ok)
            return false;
        waveheader hdr;
        std::vector<std::int16_t> copy = samples;
        hdr.data = reinterpret_cast<std::uint8_t*>(copy.data());
        hdr.length = static_cast<std::uint32_t>(copy.size() * 2);
        waves.prepare(h, hdr);
        played = 0;
        waves.queue(h, hdr);
        bool ok =
            pump([&] { return played > 0; }, std::chrono::milliseconds(2000 + copy.size() / 8));
        waves.unprepare(h, hdr);
        waves.close(h);
        loop.destroyTarget(t);
        return ok;
    }

    // Records `seconds` of the call's input.
    std::vector<std::int16_t> record(callhandle c, double seconds) {
        std::vector<std::int16_t> got;
        std::uint32_t id = 0;
        if (svc->getId(c, deviceClassWaveIn, id) != telOk)
            return got;
        std::vector<std::vector<std::int16_t>> bufs(8, std::vector<std::int16_t>(2048));
        std::vector<waveheader> hdrs(8);
        targetid t = loop.createTarget([&](unsigned msg, std::uintptr_t, std::intptr_t lp) {
            if (msg == MM_WIM_DATA) {
                auto* h = reinterpret_cast<waveheader*>(lp);
                auto* p = reinterpret_cast<std::int16_t*>(h->data);
                got.insert(got.end(), p, p + h->bytesRecorded / 2);
            }
            return std::intptr_t{0};
        });
        wavehandle h = 0;
        if (waves.openInput(h, static_cast<int>(id), waveformat::pcm(1, 8000, 16), t) ==
            waveerr::ok) {
            std::size_t want = static_cast<std::size_t>(seconds * 8000);
            for (std::size_t i = 0; i < bufs.size(); ++i) {
                hdrs[i].data = reinterpret_cast<std::uint8_t*>(bufs[i].data());
                hdrs[i].length = 4096;
                waves.prepare(h, hdrs[i]);
                waves.queue(h, hdrs[i]);
            }
            waves.start(h);
            std::size_t next = 0;
            pump(
                [&] {
                    // Requeue what came back, as the line does.
                    for (std::size_t k = 0; k < hdrs.size(); ++k) {
                        std::size_t i = (next + k) % hdrs.size();
                        if (hdrs[i].flags & whdrDone) {
                            hdrs[i].flags &= ~whdrDone;
                            waves.queue(h, hdrs[i]);
                            next = i + 1;
                        }
                    }
                    return got.size() >= want;
                },
                std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 3000));
            waves.reset(h);
            loop.runUntilIdle();
            waves.close(h);
        }
        loop.destroyTarget(t);
        return got;
    }

    testsupport::scratchdir dir;
    virtualloop loop;
    wavesystem waves;
    std::unique_ptr<sip::sipprovider> prov;
    std::unique_ptr<telephonyservice> svc;
    lineapphandle app = 0;
    linehandle line = 0;
    std::vector<lineevent> events;
    // Called on the loop thread with each event as it arrives, when set.
    std::function<void(const lineevent&)> react;
    int played = 0;
};

} // namespace siptest

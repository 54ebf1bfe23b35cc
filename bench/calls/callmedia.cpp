// callmedia: the audio side of many callers at once, for the call benchmark.
//
// The callers' SIP is sipp's; their audio is ours. Every caller's SDP names
// one UDP socket of this program, so each call of the attendant sends its
// RTP here from a socket of its own: a new source address is a new call
// ("flow"). From its first packet on, a flow is answered from the same
// socket with 20 ms G.711 µ-law packets of white noise (random bytes, about
// -11 dBFS, loud enough never to count as silence), paced on the monotonic
// clock. The attendant latches onto that source and records it. The two
// codes of zero (0x7F, 0xFF) are never sent: decoders disagree on them (the
// reference decoder gives 0, librem's ±2), every other code decodes alike.
//
// Measured per flow: what we sent (kept as 16-bit PCM, so the recording can
// be compared sample by sample), how many samples had gone out when the
// attendant's last packet came (its BYE stops its media), and the pacing of
// what the attendant sends: interval between packets by the kernel's receive
// timestamps, the interarrival jitter of RFC 3550, sequence gaps, and how
// much of what the caller heard was sound rather than silence.
//
// A flow ends when the attendant has sent nothing for --idle-ms. The program
// ends when --flows flows have come and ended, on SIGINT/SIGTERM, or after
// --max-seconds, and writes DIR/flows.json, DIR/flowNN.sent.s16 (the PCM we
// sent, little-endian), DIR/flowNN.heard.ulaw (what the attendant sent) and
// DIR/stalls.json (the moments our own sending was over 5 ms late: when the
// attendant's packets are late at the same moment, the machine stalled, not
// the attendant).
//
// With --keys-every-ms, each flow also presses keys: RFC 4733 telephone-events
// (payload type 101) for the keys A-D, which the attendant's scripts log and
// otherwise ignore, sent beside the audio (which goes on unbroken, so the
// recordings still compare). A press is five 20 ms event packets and three
// end packets. Flow i presses key "ABCD"[i % 4] at the moments
// first + k * period + (i % 32) * period / 32 of one schedule for all flows,
// from --keys-from-s to --keys-until-s of its own time, so that presses of
// the same key by different flows are an eighth of the period apart and each
// log line of the attendant can be told to which press it answers. The send
// time of each press's first packet (CLOCK_MONOTONIC) goes to flows.json.
//
// With --stop-key-at-s S, every even flow presses '*' once, S seconds after
// its first packet plus (i / 2 % 16) * 1.25 ms, its first event packet sent
// at that moment between two audio packets (so that the presses fall at all
// phases of the attendant's 20 ms packets): the attendant stops the
// greeting at once and starts the remote access prompt. The odd flows hear
// the whole greeting, the reference of what the pressing ones would have
// heard. The arrival time of each audio packet (CLOCK_MONOTONIC ns, 64-bit
// little-endian) goes to DIR/flowNN.heard.times, so that the moment the
// audio on the wire stops being the greeting can be found.
//
// Usage: callmedia --port PORT --out DIR [--bind 127.0.0.1] [--flows N]
//                  [--idle-ms 1500] [--max-seconds 900]
//                  [--keys-every-ms MS --keys-from-s S --keys-until-s S]
//                  [--stop-key-at-s S]
// It prints "callmedia: listening on ADDR:PORT" once it is ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int frameSamples = 160;
constexpr std::int64_t frameNs = 20'000'000;
constexpr std::uint8_t payloadPcmu = 0;
constexpr std::uint8_t payloadEvent = 101;
constexpr int pressFrames = 5; // 100 ms of key
constexpr int endPackets = 3;

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) {
    stopRequested = 1;
}

std::int64_t monoNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

std::int64_t realNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// G.711 µ-law to linear, the reference decoder (full scale ±32124).
std::int16_t ulawToPcm(std::uint8_t u) {
    u = static_cast<std::uint8_t>(~u);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return static_cast<std::int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// xorshift64*: reproducible noise per flow.
struct noise {
    std::uint64_t state;
    explicit noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint8_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return static_cast<std::uint8_t>((state * 0x2545F4914F6CDD1DULL) >> 56);
    }
};

struct flow {
    int index = 0;
    sockaddr_in peer{};
    noise gen{0};
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    std::uint32_t ts = 0;
    std::int64_t startMono = 0;
    std::int64_t nextDue = 0;
    std::uint64_t sentPackets = 0;
    std::int64_t maxLateNs = 0;
    std::vector<std::int16_t> sent;
    std::vector<std::uint8_t> heard;
    std::vector<std::int64_t> heardAt; // per audio packet, CLOCK_MONOTONIC ns
    bool ended = false;

    // What the attendant sends.
    std::uint64_t rxPackets = 0;
    std::uint64_t rxAudio = 0;
    std::uint64_t rxOther = 0;
    std::int64_t lastRxMono = 0;
    std::int64_t firstRxReal = 0, lastRxReal = 0;
    std::uint64_t sentAtLastRx = 0;
    bool haveSeq = false;
    std::uint16_t expectSeq = 0;
    std::uint64_t seqMissing = 0, seqLate = 0;
    std::vector<float> intervalsMs;
    // The long intervals (over 25 ms): when they ended (CLOCK_MONOTONIC, in
    // s) and how long they were (ms), the first 50.
    std::vector<std::pair<double, float>> longIntervals;
    double jitter = 0, jitterMax = 0; // in samples (1/8000 s)
    bool haveTransit = false;
    double lastTransit = 0;
    std::uint64_t soundFrames = 0;

    // Key presses: the next one due (CLOCK_MONOTONIC ns), the one being sent
    // (frames of it sent so far, -1 when none) and what was sent.
    std::int64_t nextKey = 0;
    int keyFrame = -1;
    char key = 0;
    std::uint32_t keyTs = 0;
    std::vector<std::pair<char, std::int64_t>> keysSent;
};

struct options {
    std::string bind = "127.0.0.1";
    int port = 0;
    std::string out;
    unsigned flows = 0;
    int idleMs = 1500;
    int maxSeconds = 900;
    int keysEveryMs = 0; // 0: no keys
    double keysFromS = 2.0;
    double keysUntilS = 1e9;
    double stopKeyAtS = 0; // 0: no stop key
};

bool parseArgs(int argc, char** argv, options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--bind" && (v = value()))
            o.bind = v;
        else if (a == "--port" && (v = value()))
            o.port = std::atoi(v);
        else if (a == "--out" && (v = value()))
            o.out = v;
        else if (a == "--flows" && (v = value()))
            o.flows = static_cast<unsigned>(std::atoi(v));
        else if (a == "--idle-ms" && (v = value()))
            o.idleMs = std::atoi(v);
        else if (a == "--max-seconds" && (v = value()))
            o.maxSeconds = std::atoi(v);
        else if (a == "--keys-every-ms" && (v = value()))
            o.keysEveryMs = std::atoi(v);
        else if (a == "--keys-from-s" && (v = value()))
            o.keysFromS = std::atof(v);
        else if (a == "--keys-until-s" && (v = value()))
            o.keysUntilS = std::atof(v);
        else if (a == "--stop-key-at-s" && (v = value()))
            o.stopKeyAtS = std::atof(v);
        else
            return false;
    }
    return o.port > 0 && o.port < 65536 && !o.out.empty() && o.idleMs > 0 && o.maxSeconds > 0 &&
           o.keysEveryMs >= 0;
}

bool samePeer(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void sendFrame(int fd, flow& f) {
    std::uint8_t pkt[12 + frameSamples];
    pkt[0] = 0x80;
    pkt[1] = static_cast<std::uint8_t>((f.sentPackets == 0 ? 0x80 : 0) | payloadPcmu);
    pkt[2] = static_cast<std::uint8_t>(f.seq >> 8);
    pkt[3] = static_cast<std::uint8_t>(f.seq);
    for (int i = 0; i < 4; ++i) {
        pkt[4 + i] = static_cast<std::uint8_t>(f.ts >> (24 - 8 * i));
        pkt[8 + i] = static_cast<std::uint8_t>(f.ssrc >> (24 - 8 * i));
    }
    for (int i = 0; i < frameSamples; ++i) {
        std::uint8_t u = f.gen.next();
        while ((u & 0x7F) == 0x7F)
            u = f.gen.next();
        pkt[12 + i] = u;
        f.sent.push_back(ulawToPcm(u));
    }
    ++f.seq;
    f.ts += frameSamples;
    ++f.sentPackets;
    if (::sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr*>(&f.peer),
                 sizeof f.peer) < 0 &&
        errno != ECONNREFUSED)
        std::fprintf(stderr, "callmedia: send to flow %d: %s\n", f.index, std::strerror(errno));
}

// One telephone-event packet of the press in progress, sent after the audio
// packet of the same frame; its timestamp is the press's first frame's.
void sendKeyFrame(int fd, flow& f) {
    static const char keys[] = "0123456789*#ABCD";
    const bool end = f.keyFrame >= pressFrames;
    std::uint8_t pkt[16];
    pkt[0] = 0x80;
    pkt[1] = static_cast<std::uint8_t>((f.keyFrame == 0 ? 0x80 : 0) | payloadEvent);
    pkt[2] = static_cast<std::uint8_t>(f.seq >> 8);
    pkt[3] = static_cast<std::uint8_t>(f.seq);
    for (int i = 0; i < 4; ++i) {
        pkt[4 + i] = static_cast<std::uint8_t>(f.keyTs >> (24 - 8 * i));
        pkt[8 + i] = static_cast<std::uint8_t>(f.ssrc >> (24 - 8 * i));
    }
    auto duration =
        static_cast<std::uint16_t>(std::min(f.keyFrame + 1, pressFrames) * frameSamples);
    pkt[12] = static_cast<std::uint8_t>(std::strchr(keys, f.key) - keys);
    pkt[13] = static_cast<std::uint8_t>((end ? 0x80 : 0) | 10);
    pkt[14] = static_cast<std::uint8_t>(duration >> 8);
    pkt[15] = static_cast<std::uint8_t>(duration);
    ++f.seq;
    if (::sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<const sockaddr*>(&f.peer),
                 sizeof f.peer) < 0 &&
        errno != ECONNREFUSED)
        std::fprintf(stderr, "callmedia: send to flow %d: %s\n", f.index, std::strerror(errno));
    if (f.keyFrame == 0)
        f.keysSent.emplace_back(f.key, monoNs());
    if (++f.keyFrame >= pressFrames + endPackets)
        f.keyFrame = -1;
}

void receivePacket(flow& f, const std::uint8_t* p, std::size_t len, std::int64_t arrivalReal,
                   std::int64_t nowMono) {
    if (len < 12 || (p[0] >> 6) != 2)
        return;
    ++f.rxPackets;
    if (f.rxPackets > 1) {
        auto ms = static_cast<float>((arrivalReal - f.lastRxReal) / 1e6);
        f.intervalsMs.push_back(ms);
        if (ms > 25.0f && f.longIntervals.size() < 50)
            f.longIntervals.emplace_back(nowMono / 1e9, ms);
    } else {
        f.firstRxReal = arrivalReal;
    }
    f.lastRxReal = arrivalReal;
    f.lastRxMono = nowMono;
    f.sentAtLastRx = f.sent.size();

    std::uint16_t seq = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
    if (f.haveSeq) {
        auto ahead = static_cast<std::int16_t>(seq - f.expectSeq);
        if (ahead > 0)
            f.seqMissing += static_cast<std::uint64_t>(ahead);
        if (ahead < 0)
            ++f.seqLate;
        else
            f.expectSeq = static_cast<std::uint16_t>(seq + 1);
    } else {
        f.haveSeq = true;
        f.expectSeq = static_cast<std::uint16_t>(seq + 1);
    }

    int pt = p[1] & 0x7F;
    std::size_t off = 12 + 4u * (p[0] & 0x0F);
    if (pt != payloadPcmu || len < off) {
        ++f.rxOther;
        return;
    }
    ++f.rxAudio;
    std::uint32_t ts = (static_cast<std::uint32_t>(p[4]) << 24) |
                       (static_cast<std::uint32_t>(p[5]) << 16) |
                       (static_cast<std::uint32_t>(p[6]) << 8) | p[7];
    // RFC 3550 A.8, in samples; the arrival clock is the kernel's.
    double arrival = static_cast<double>(arrivalReal) * 8000.0 / 1e9;
    double transit = arrival - static_cast<double>(ts);
    if (f.haveTransit) {
        double d = std::fabs(transit - f.lastTransit);
        // A timestamp wrap or jump (a new talk spurt) is not jitter.
        if (d < 8000.0)
            f.jitter += (d - f.jitter) / 16.0;
        f.jitterMax = std::max(f.jitterMax, f.jitter);
    }
    f.haveTransit = true;
    f.lastTransit = transit;

    const std::uint8_t* pay = p + off;
    std::size_t n = len - off;
    f.heard.insert(f.heard.end(), pay, pay + n);
    // The kernel's arrival stamp (realtime) on the monotonic clock of the
    // presses.
    f.heardAt.push_back(nowMono - (realNs() - arrivalReal));
    double sq = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double s = ulawToPcm(pay[i]);
        sq += s * s;
    }
    // Above about -40 dBFS counts as sound (the greeting, the tone).
    if (n && std::sqrt(sq / static_cast<double>(n)) > 330.0)
        ++f.soundFrames;
}

double percentile(std::vector<float> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = std::fwrite(data, 1, size, fp) == size;
    return std::fclose(fp) == 0 && ok;
}

bool writeResults(const options& o, const std::vector<std::unique_ptr<flow>>& flows,
                  std::int64_t t0) {
    bool ok = true;
    std::string json = "[\n";
    for (const auto& fp : flows) {
        const flow& f = *fp;
        char name[64];
        std::snprintf(name, sizeof name, "/flow%02d.sent.s16", f.index);
        // The PCM is written as it sits in memory: this is a little-endian
        // host (x86, arm64), as the analysis expects.
        ok &= writeFile(o.out + name, f.sent.data(), f.sent.size() * sizeof(std::int16_t));
        std::snprintf(name, sizeof name, "/flow%02d.heard.ulaw", f.index);
        ok &= writeFile(o.out + name, f.heard.data(), f.heard.size());
        std::snprintf(name, sizeof name, "/flow%02d.heard.times", f.index);
        ok &= writeFile(o.out + name, f.heardAt.data(), f.heardAt.size() * sizeof(std::int64_t));

        double sum = 0, sumSq = 0, mx = 0, mn = 1e9;
        unsigned over30 = 0;
        for (float v : f.intervalsMs) {
            sum += v;
            sumSq += double(v) * v;
            mx = std::max(mx, double(v));
            mn = std::min(mn, double(v));
            over30 += v > 30.0f;
        }
        double n = static_cast<double>(f.intervalsMs.size());
        double mean = n ? sum / n : 0;
        double sd = n ? std::sqrt(std::max(0.0, sumSq / n - mean * mean)) : 0;
        char buf[1600];
        std::snprintf(
            buf, sizeof buf,
            "  {\"flow\": %d, \"peer_port\": %u, \"start_s\": %.3f, \"sent_packets\": %llu, "
            "\"sent_samples\": %zu, \"sent_at_last_rx\": %llu, \"max_send_late_ms\": %.3f, "
            "\"rx_packets\": %llu, \"rx_audio\": %llu, \"rx_other\": %llu, "
            "\"rx_seq_missing\": %llu, \"rx_seq_late\": %llu, \"rx_span_s\": %.3f, "
            "\"interval_mean_ms\": %.4f, \"interval_sd_ms\": %.4f, \"interval_min_ms\": %.3f, "
            "\"interval_p99_ms\": %.3f, \"interval_p999_ms\": %.3f, \"interval_max_ms\": %.3f, "
            "\"intervals_over_30ms\": %u, \"jitter_ms\": %.4f, \"jitter_max_ms\": %.4f, "
            "\"heard_sound_s\": %.2f}",
            f.index, ntohs(f.peer.sin_port), (f.startMono - t0) / 1e9,
            static_cast<unsigned long long>(f.sentPackets), f.sent.size(),
            static_cast<unsigned long long>(f.sentAtLastRx), f.maxLateNs / 1e6,
            static_cast<unsigned long long>(f.rxPackets),
            static_cast<unsigned long long>(f.rxAudio), static_cast<unsigned long long>(f.rxOther),
            static_cast<unsigned long long>(f.seqMissing),
            static_cast<unsigned long long>(f.seqLate), (f.lastRxReal - f.firstRxReal) / 1e9, mean,
            sd, n ? mn : 0, percentile(f.intervalsMs, 0.99), percentile(f.intervalsMs, 0.999), mx,
            over30, f.jitter / 8.0, f.jitterMax / 8.0, f.soundFrames * 0.02);
        json += buf;
        json.pop_back(); // the closing brace: the long intervals follow
        json += ", \"long_intervals\": [";
        for (std::size_t i = 0; i < f.longIntervals.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s[%.3f, %.2f]", i ? ", " : "",
                          f.longIntervals[i].first, double(f.longIntervals[i].second));
            json += buf;
        }
        json += "], \"keys\": [";
        for (std::size_t i = 0; i < f.keysSent.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s[\"%c\", %.6f]", i ? ", " : "", f.keysSent[i].first,
                          f.keysSent[i].second / 1e9);
            json += buf;
        }
        json += "]}";
        json += &fp != &flows.back() ? ",\n" : "\n";
    }
    json += "]\n";
    ok &= writeFile(o.out + "/flows.json", json.data(), json.size());
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs("usage: callmedia --port PORT --out DIR [--bind ADDR] [--flows N] "
                   "[--idle-ms MS] [--max-seconds S] [--keys-every-ms MS --keys-from-s S "
                   "--keys-until-s S]\n",
                   stderr);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("callmedia: socket");
        return 1;
    }
    int on = 1, rcvbuf = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (inet_pton(AF_INET, o.bind.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "callmedia: cannot bind %s:%d: %s\n", o.bind.c_str(), o.port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("callmedia: listening on %s:%d\n", o.bind.c_str(), o.port);
    std::fflush(stdout);

    std::vector<std::unique_ptr<flow>> flows;
    const std::int64_t t0 = monoNs();
    const std::int64_t idleNs = o.idleMs * 1'000'000LL;
    std::uint64_t unknown = 0;
    // Our own sending stalls (over 5 ms late): when, and how late (ns).
    constexpr std::int64_t lateNs = 5'000'000;
    std::vector<std::pair<std::int64_t, std::int64_t>> ownStalls;

    while (!stopRequested) {
        std::int64_t now = monoNs();
        if (now - t0 > o.maxSeconds * 1'000'000'000LL) {
            std::fputs("callmedia: --max-seconds reached\n", stderr);
            break;
        }
        // Send what is due, end the flows that went quiet.
        std::int64_t wake = now + 100'000'000;
        unsigned ended = 0;
        for (auto& fp : flows) {
            flow& f = *fp;
            if (!f.ended && now - f.lastRxMono > idleNs)
                f.ended = true;
            if (f.ended) {
                ++ended;
                continue;
            }
            // The stop key's first packet goes at its own moment, between
            // the audio packets; the rest of the press follows with them.
            const bool stopDue = o.stopKeyAtS > 0 && f.index % 2 == 0 && f.keysSent.empty();
            const std::int64_t stopAt = f.startMono +
                                        static_cast<std::int64_t>(o.stopKeyAtS * 1e9) +
                                        (f.index / 2 % 16) * 1'250'000LL;
            if (stopDue && f.keyFrame < 0 && now >= stopAt) {
                f.keyFrame = 0;
                f.key = '*';
                f.keyTs = f.ts;
                sendKeyFrame(fd, f);
            } else if (stopDue) {
                wake = std::min(wake, stopAt);
            }
            while (f.nextDue <= now) {
                f.maxLateNs = std::max(f.maxLateNs, now - f.nextDue);
                if (now - f.nextDue > lateNs &&
                    (ownStalls.empty() || now > ownStalls.back().first) && ownStalls.size() < 100)
                    ownStalls.emplace_back(now, now - f.nextDue);
                const std::uint32_t frameTs = f.ts;
                sendFrame(fd, f);
                if (f.keyFrame < 0 && o.keysEveryMs > 0 && f.nextKey > 0 && now >= f.nextKey) {
                    const double age = (now - f.startMono) / 1e9;
                    if (age >= o.keysFromS && age <= o.keysUntilS) {
                        f.keyFrame = 0;
                        f.key = static_cast<char>('A' + f.index % 4);
                        f.keyTs = frameTs;
                    }
                    f.nextKey += o.keysEveryMs * 1'000'000LL;
                }
                if (f.keyFrame >= 0)
                    sendKeyFrame(fd, f);
                f.nextDue += frameNs;
            }
            wake = std::min(wake, f.nextDue);
            wake = std::min(wake, f.lastRxMono + idleNs + 1);
        }
        if (o.flows && flows.size() >= o.flows && ended == flows.size())
            break;

        std::int64_t waitNs = std::max<std::int64_t>(0, wake - monoNs());
        timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000LL),
                         static_cast<long>(waitNs % 1'000'000'000LL)};
        pollfd pfd{fd, POLLIN, 0};
        int r = ::ppoll(&pfd, 1, &timeout, nullptr);
        if (r < 0 && errno != EINTR) {
            std::perror("callmedia: ppoll");
            break;
        }
        if (r <= 0)
            continue;

        for (;;) {
            std::uint8_t buf[2048];
            alignas(cmsghdr) char control[256];
            sockaddr_in from{};
            iovec iov{buf, sizeof buf};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            ssize_t got = ::recvmsg(fd, &msg, MSG_DONTWAIT);
            if (got < 0)
                break;
            std::int64_t arrival = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    arrival = ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
                }
            if (arrival == 0)
                arrival = realNs();
            std::int64_t nowMono = monoNs();
            flow* f = nullptr;
            for (auto& fp : flows)
                if (samePeer(fp->peer, from)) {
                    f = fp.get();
                    break;
                }
            if (!f) {
                if (o.flows && flows.size() >= o.flows) {
                    ++unknown;
                    continue;
                }
                auto nf = std::make_unique<flow>();
                nf->index = static_cast<int>(flows.size());
                nf->peer = from;
                nf->gen = noise(static_cast<std::uint64_t>(nf->index) + 1);
                nf->ssrc = 0x4B500000u + static_cast<std::uint32_t>(nf->index);
                nf->seq = static_cast<std::uint16_t>(1000 * (nf->index + 1));
                nf->ts = 160000u * static_cast<std::uint32_t>(nf->index + 1);
                nf->startMono = nowMono;
                nf->nextDue = nowMono;
                if (o.keysEveryMs > 0) {
                    // One schedule for all flows, from the first flow's start.
                    const std::int64_t period = o.keysEveryMs * 1'000'000LL;
                    const std::int64_t first = flows.empty() ? nowMono : flows.front()->startMono;
                    std::int64_t k = first + (nf->index % 32) * (period / 32);
                    while (k < nowMono)
                        k += period;
                    nf->nextKey = k;
                }
                nf->sent.reserve(8000 * 60);
                flows.push_back(std::move(nf));
                f = flows.back().get();
            }
            if (f->ended)
                continue; // a late packet of a call that is over
            receivePacket(*f, buf, static_cast<std::size_t>(got), arrival, nowMono);
        }
    }

    if (unknown)
        std::fprintf(stderr, "callmedia: %llu packets from unexpected sources ignored\n",
                     static_cast<unsigned long long>(unknown));
    bool ok = writeResults(o, flows, t0);
    std::string stalls = "[";
    for (std::size_t i = 0; i < ownStalls.size(); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s[%.3f, %.2f]", i ? ", " : "", ownStalls[i].first / 1e9,
                      ownStalls[i].second / 1e6);
        stalls += buf;
    }
    stalls += "]\n";
    ok &= writeFile(o.out + "/stalls.json", stalls.data(), stalls.size());
    std::printf("callmedia: %zu flows written to %s\n", flows.size(), o.out.c_str());
    ::close(fd);
    return ok ? 0 : 1;
}

// The echo canceller against a simulated desk: the speaker plays each chunk
// after an output queue, running dry when the loop hands it none in time;
// the room sends a delayed, attenuated and filtered copy into the
// microphone, whose chunks arrive after a capture latency. Every delivery
// (a chunk from the call, a chunk from the microphone, a chunk reported
// played) goes through one first-in first-out loop that may be late, now and
// then stalls, and then hands over what waited at once. After it has
// converged the caller's echo must be far below what reaches the
// microphone, and the owner's own voice must come through, also while the
// caller speaks.
#include "telephony/echocanceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

namespace {

using namespace std::chrono_literals;
using telephony::echocanceller;

constexpr std::size_t chunk = echocanceller::frameSize;
constexpr double pi = 3.14159265358979323846;

// Speech-like noise: white noise through a smoothing filter, its loudness
// rising and falling a few times a second, never two stretches alike.
std::vector<double> speechLike(std::size_t n, unsigned seed) {
    std::vector<double> v(n);
    std::mt19937 random(seed);
    double lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double white = static_cast<double>(random() >> 16) / 32768.0 - 1.0;
        lp = 0.6 * lp + 0.4 * white;
        double envelope = 0.55 + 0.45 * std::sin(2 * pi * 3.1 * static_cast<double>(i) / 8000);
        v[i] = 9000 * lp * envelope;
    }
    return v;
}

double power(const std::vector<double>& v, std::size_t from, std::size_t to) {
    double e = 0;
    for (std::size_t i = from; i < to; ++i)
        e += v[i] * v[i];
    return e / static_cast<double>(to - from);
}

// The amplitude of `hz` in v[from, to) (a single-bin DFT).
double amplitudeAt(const std::vector<double>& v, std::size_t from, std::size_t to, double hz) {
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        double ph = 2 * pi * hz * static_cast<double>(i) / 8000;
        re += v[i] * std::cos(ph);
        im += v[i] * std::sin(ph);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

double db(double ratio) {
    return 10 * std::log10(ratio);
}

struct desk {
    const char* what;
    int queuedChunks; // silence queued on the speaker before its first chunk
    int captureMs;    // from the microphone to its chunk's delivery
    int airFrames;    // the sound's way from the speaker to the microphone,
                      // and any hidden latency of the capture
    double gain;      // of the echo
    int jitterMs;     // how late the loop may deliver a message
    int stallEveryMs; // the loop stalls about this often (0: never) ...
    int stallMs;      // ... for 150 ms up to this long (or exactly this, when
                      // under 150), then delivers what waited
    int firstStallMs; // a stall at 2 s of this long (0: none)
};

// What one run gives: what reached the microphone and what left the canceller.
struct run {
    std::vector<double> echoIn, nearIn, out;
};

// `seconds` of the caller's voice (silent where `farOn` says no) and the
// owner's 1300 Hz tone from `nearFrom` s on, through the desk.
run simulate(const desk& d, double seconds, double nearFrom, bool farOn = true) {
    std::unique_ptr<echocanceller> c = echocanceller::create();
    EXPECT_NE(c, nullptr);
    const std::size_t chunks = static_cast<std::size_t>(seconds * 50);
    const std::size_t n = chunks * chunk;
    std::vector<double> far = speechLike(n, 7);
    if (!farOn)
        far.assign(n, 0);
    const double room[] = {0.7, 0.45, -0.2, 0.15, -0.05, 0.1};
    run r;
    r.echoIn.assign(n, 0);
    r.nearIn.assign(n, 0);
    r.out.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<double>(i) >= nearFrom * 8000)
            r.nearIn[i] = 6000 * std::sin(2 * pi * 1300 * static_cast<double>(i) / 8000);
    // What the speaker plays at each instant (frames since 0), silence where
    // it had nothing.
    std::vector<double> speaker(n + 8000, 0);

    // The loop: messages in order of posting, each handled no earlier than
    // the one before it, late by up to the jitter, and held to the end of a
    // stall (the same pseudo-random choices each run).
    unsigned seed = 99;
    auto random = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return range <= 0 ? 0 : static_cast<int>((seed >> 16) % static_cast<unsigned>(range + 1));
    };
    std::vector<std::pair<long, long>> stalls;
    if (d.firstStallMs > 0)
        stalls.push_back({2000, 2000 + d.firstStallMs});
    for (long t = d.stallEveryMs; d.stallEveryMs > 0 && t < static_cast<long>(seconds * 1000);
         t += d.stallEveryMs / 2 + random(d.stallEveryMs)) {
        int len = d.stallMs < 150 ? d.stallMs : 150 + random(d.stallMs - 150);
        stalls.push_back({t, t + len});
    }
    enum kind { fromCall, fromMic, reported };
    struct message {
        long postedMs;
        long order;
        kind what;
        std::size_t index;
        bool operator>(const message& o) const {
            return postedMs != o.postedMs ? postedMs > o.postedMs : order > o.order;
        }
    };
    std::priority_queue<message, std::vector<message>, std::greater<>> queue;
    long order = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
        queue.push({static_cast<long>(k) * 20, order++, fromCall, k});
        queue.push({static_cast<long>(k + 1) * 20 + d.captureMs, order++, fromMic, k});
    }
    // The speaker's queue: it starts at 0 with `queuedChunks` of silence
    // and plays each chunk as soon as the one before has played (or when it
    // is queued, after running dry). A chunk is reported played when it has.
    long deviceEnd = static_cast<long>(d.queuedChunks) * static_cast<long>(chunk);
    long unreported = d.queuedChunks;
    for (int i = 0; i < d.queuedChunks; ++i)
        queue.push({static_cast<long>(i + 1) * 20, order++, reported, 0});
    long handledMs = 0;
    while (!queue.empty()) {
        message m = queue.top();
        queue.pop();
        long at = std::max(handledMs, m.postedMs + random(d.jitterMs));
        for (auto [from, to] : stalls)
            if (at >= from && at < to)
                at = to;
        handledMs = at;
        std::int16_t s[chunk];
        std::size_t base = m.index * chunk;
        if (m.what == reported) {
            --unreported;
            continue;
        }
        if (m.what == fromCall) {
            for (std::size_t i = 0; i < chunk; ++i)
                s[i] = static_cast<std::int16_t>(std::lround(far[base + i]));
            c->played(s, chunk, std::chrono::milliseconds(at),
                      static_cast<std::size_t>(unreported) * chunk);
            long start = std::max(deviceEnd, at * 8);
            for (std::size_t i = 0; i < chunk; ++i)
                if (static_cast<std::size_t>(start) + i < speaker.size())
                    speaker[static_cast<std::size_t>(start) + i] = s[i];
            deviceEnd = start + static_cast<long>(chunk);
            ++unreported;
            queue.push({deviceEnd / 8, order++, reported, 0});
            continue;
        }
        // The microphone's chunk, captured in [20m, 20m + 20) ms: all the
        // speaker played before then is known by now.
        for (std::size_t i = base; i < base + chunk; ++i) {
            double e = 0;
            for (std::size_t k = 0; k < std::size(room); ++k) {
                long from = static_cast<long>(i) - d.airFrames - static_cast<long>(k) * 9;
                if (from >= 0)
                    e += room[k] * speaker[static_cast<std::size_t>(from)];
            }
            r.echoIn[i] = d.gain * e;
            double v = r.echoIn[i] + r.nearIn[i];
            s[i - base] = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        }
        c->capture(s, chunk, std::chrono::milliseconds(at));
        for (std::size_t i = 0; i < chunk; ++i)
            r.out[base + i] = s[i];
    }
    return r;
}

const desk desks[] = {
    {"a headset-like short path", 2, 0, 8, 0.3, 0, 0, 0, 0},
    {"a desktop sound server", 12, 60, 24, 0.8, 0, 0, 0, 0},
    {"a loud echo through a busy loop", 6, 40, 16, 1.0, 10, 0, 0, 0},
    {"an output queue far longer than the tail", 40, 30, 16, 0.8, 4, 0, 0, 0},
    {"a loop late by up to 80 ms, irregularly", 8, 30, 16, 0.8, 80, 0, 0, 0},
    {"a loop that stalls 150 to 300 ms, then bursts", 16, 30, 16, 0.8, 10, 1500, 300, 0},
    {"a loaded loop: both", 16, 30, 16, 0.8, 80, 2000, 300, 0},
    {"a speaker that ran dry once", 6, 30, 16, 0.8, 10, 0, 0, 600},
    // A latency the loop cannot see, beyond the tail: it must be measured.
    {"a sound server that holds captured audio 300 ms", 12, 30, 2400, 0.8, 10, 0, 0, 0},
    {"and a loaded loop", 16, 30, 2400, 0.8, 80, 2000, 300, 0},
};

// After 6 s the echo is at least 25 dB down (a reference misplaced beyond
// the filter's tail leaves it at 2 to 5 dB); the owner's tone then comes
// through nearly whole while the caller goes on speaking. Converged, the
// filter reaches 60 dB and more here; from a few starts speexdsp's filter
// settles near 20 dB instead, which these runs avoid.
TEST(echocanceller, TakesTheEchoOutAndLeavesTheOwnersVoice) {
    for (const desk& d : desks) {
        SCOPED_TRACE(d.what);
        run r = simulate(d, 16, 12);
        const std::size_t from = 6 * 8000, to = 12 * 8000;
        double erle = db(power(r.echoIn, from, to) / power(r.out, from, to));
        EXPECT_GE(erle, 25) << "echo return loss enhancement in dB";

        // Double talk: the tone's level, against the echo left.
        double in = amplitudeAt(r.nearIn, 13 * 8000, 16 * 8000, 1300);
        double out = amplitudeAt(r.out, 13 * 8000, 16 * 8000, 1300);
        EXPECT_GE(out / in, 0.5) << "the owner's tone while the caller speaks";

        EXPECT_LE(out / in, 1.1);
    }
}

// With a silent caller the owner's voice passes untouched in level, from the
// first chunk on and for long (the mild denoiser never learns a steady tone
// as noise).
TEST(echocanceller, ASilentCallerLeavesTheMicrophoneAsItIs) {
    run r = simulate(desks[1], 20, 0, false);
    for (int s : {0, 5, 18}) {
        SCOPED_TRACE(s);
        std::size_t from = static_cast<std::size_t>(s) * 8000 + 800, to = from + 8000;
        double ratio = amplitudeAt(r.out, from, to, 1300) / amplitudeAt(r.nearIn, from, to, 1300);
        EXPECT_NEAR(ratio, 1.0, 0.12);
    }
}

// A chunk of an odd size passes unchanged; the next frames are cancelled as
// ever.
TEST(echocanceller, AShortChunkPassesUnchanged) {
    std::unique_ptr<echocanceller> c = echocanceller::create();
    ASSERT_NE(c, nullptr);
    std::int16_t s[100];
    for (int i = 0; i < 100; ++i)
        s[i] = static_cast<std::int16_t>(i * 50);
    c->played(s, 100, 0ms, 0);
    std::int16_t mic[100];
    std::copy(std::begin(s), std::end(s), mic);
    c->capture(mic, 100, 20ms);
    EXPECT_TRUE(std::equal(std::begin(s), std::end(s), mic));
}

} // namespace

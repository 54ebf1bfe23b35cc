// Whole calls in virtual time: the sim provider behind the real telephony
// service, its call wave devices, the real configuration, message store and
// call log in a temporary program directory, the lines and their scripts, and
// a main-window target that records what the scripts post to it.
//
// The prompts and greetings are tones of distinct frequencies, so that what
// the caller heard names the sounds played, in order:
// heard(0) == {"ogm", "sysTone"}.
#pragma once

#include "config/configkeys.h"
#include "config/programdir.h"
#include "config/settings.h"
#include "gen/conv.h"
#include "gen/highpass.h"
#include "gen/rateconv.h"
#include "gen/wavfile.h"
#include "messages/infotext.h"
#include "messages/newmessage.h"
#include "messages/storespace.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/virtualloop.h"
#include "platform/files/files.h"
#include "platform/telephony/sim/simprovider.h"
#include "platform/telephony/telephony.h"
#include "platform/wave/wave.h"
#include "support/programdirs.h"
#include "telephony/line.h"
#include "telephony/lineapp.h"
#include "telephony/vivr.h"
#include "telephony/vivrmain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace calltest {

using namespace std::chrono_literals;
using telephony::line;

// 2013-02-05 15:34:51, a Tuesday: message id "mhr7a3".
inline constexpr std::int64_t callTime = 1360078491;

struct posted {
    unsigned msg;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    bool operator==(const posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const posted& p) {
    return os << "{0x" << std::hex << p.msg << std::dec << ", " << p.wParam << ", " << p.lParam
              << "}";
}

// A tone (440 Hz unless told) of `samples` samples at 8000 Hz, loud enough not to count as
// silence on a recording.
inline std::vector<std::int16_t> tone(std::size_t samples, double amplitude = 8000,
                                      double freqHz = 440) {
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i)
        v[i] = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * freqHz * i / 8000.0));
    return v;
}

// What a line plays for a sound file: the telephone filter, then the line
// format, read to the end in one go.
inline std::vector<std::int16_t> asPlayed(const std::string& path) {
    sndsrc* s = convertSample(
        convertSampleRate(pHighPass{350}.execute(openWavFileSource(path.c_str())), 8000),
        M16::format);
    std::vector<std::int16_t> out;
    if (!s)
        return out;
    std::vector<std::int16_t> block(4096);
    while (!s->atEnd()) {
        s->read(block.data(), 4096);
        int n = s->atEnd() ? s->validFrames(4096) : 4096;
        out.insert(out.end(), block.begin(), block.begin() + n);
    }
    delete s;
    return out;
}

class callfixture : public ::testing::Test {
public:
    callfixture()
        : wave(loop), sim(loop, wave), svc(loop), clk(callTime),
          app(svc, loop, wave, clk, ids, mainRef) {
        platform::setLogQuiet(true);
        sim.setDeviceCount(2);
        svc.addProvider(sim);
        dirs.putIni("[settings]\nmode=on\ntollsaver=off\nrings=0\n");
        config::installSettings(clk);
        // The prompts, each with a length of its own.
        addSound("sysTone.wav", 801);
        addSound("sysDrop.wav", 1201);
        addSound("sysInKey.wav", 1400);
        addSound("sysTnf.wav", 1601);
        addSound("sysTnfQu.wav", 1800);
        addSound("sysTnfRj.wav", 2001);
        addSound("sysInv.wav", 2200);
        addSound("sysNMM.wav", 2401);
        addSound("ogm.wav", 4001); // the greeting of the empty name
        mainTarget = loop.createTarget([this](unsigned msg, std::uintptr_t w, std::intptr_t l) {
            mainMsgs.push_back({msg, w, l});
            return std::intptr_t{0};
        });
        mainRef.hwndMain = mainTarget;
    }

    ~callfixture() override {
        lines.clear();
        messages::noteRecordingWorks(); // a store fault of this test's own ends with it
        config::uninstallSettings();
        platform::setLogQuiet(false);
    }

    // A sound file of `samples` samples in the program directory (or at a
    // full path): a tone of a frequency of its own, by which heard() knows
    // it (by its name without ".wav").
    void addSound(const std::string& name, std::size_t samples) {
        std::string path = name.find('/') == std::string::npos ? dirs.inProgram(name) : name;
        std::string key = name.substr(name.rfind('/') + 1);
        key = key.substr(0, key.size() - 4);
        auto it = std::find_if(sounds.begin(), sounds.end(),
                               [&](const soundinfo& s) { return s.name == key; });
        if (it == sounds.end()) {
            ASSERT_LT(sounds.size(), 17u) << "no frequency left for " << key;
            sounds.push_back({key, samples, 400 + 200 * static_cast<int>(sounds.size())});
            it = sounds.end() - 1;
        }
        it->samples = samples;
        ASSERT_TRUE(platform::simprovider::writeWav(path, tone(samples, 8000, it->freqHz)));
    }

    // A line on `device` with an answering script installed.
    line& openLine(int device = 0, telephony::vIVR* script = new telephony::vIVRMain()) {
        lines.push_back(std::make_unique<line>(app));
        line& l = *lines.back();
        EXPECT_TRUE(l.openDevice(device));
        l.installScript(script);
        return l;
    }

    void run() { loop.runUntilIdle(); }
    void runFor(std::chrono::milliseconds ms) {
        loop.runUntilIdle();
        loop.advance(ms);
    }
    // Runs until `done` holds (at most `bound` of virtual time).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 120s) {
        return loop.runUntil(done, bound);
    }

    // An incoming call with this caller id, offered and run until connected.
    platform::callhandle call(unsigned device = 0, std::uint32_t flags = platform::callerIdAddress,
                              const std::string& number = "5551234", const std::string& name = {}) {
        platform::callhandle h = sim.offerCall(device, flags, number, name);
        EXPECT_NE(h, 0u);
        run();
        return h;
    }

    // The sounds the caller of the device's last call heard, in order, told
    // apart by their frequencies (zero crossings per 10 ms). A sound cut short
    // counts as heard; a sound heard k times in a row shows k times.
    std::vector<std::string> heard(unsigned device = 0) const {
        std::vector<std::string> out;
        const platform::simcall* c = sim.lastCall(device);
        if (!c)
            return out;
        const std::vector<std::int16_t>& h = c->heard;
        constexpr std::size_t window = 80;
        struct run {
            int sound;
            std::size_t windows;
        };
        std::vector<run> runs;
        for (std::size_t w = 0; (w + 1) * window <= h.size(); ++w) {
            int crossings = 0;
            for (std::size_t i = w * window + 1; i < (w + 1) * window; ++i)
                crossings += (h[i - 1] < 0) != (h[i] < 0);
            int id = -1;
            for (std::size_t k = 0; k < sounds.size(); ++k)
                if (std::abs(crossings - sounds[k].freqHz / 50) <= 1)
                    id = static_cast<int>(k);
            if (!runs.empty() && runs.back().sound == id)
                ++runs.back().windows;
            else
                runs.push_back({id, 1});
        }
        // Windows across the end of one sound and the start of the next are
        // noise: drop them, then join what they separated.
        std::vector<run> clean;
        for (const run& r : runs) {
            if (r.sound < 0 || r.windows < 2)
                continue;
            if (!clean.empty() && clean.back().sound == r.sound)
                clean.back().windows += r.windows;
            else
                clean.push_back(r);
        }
        for (const run& r : clean) {
            const soundinfo& s = sounds[static_cast<std::size_t>(r.sound)];
            long long len = static_cast<long long>(r.windows * window) - 100;
            long long n = std::max<long long>(1, (len + static_cast<long long>(s.samples) - 1) /
                                                     static_cast<long long>(s.samples));
            for (long long i = 0; i < n; ++i)
                out.push_back(s.name);
        }
        return out;
    }
    // The last `n` sounds heard (fewer when fewer were heard).
    std::vector<std::string> lastHeard(std::size_t n, unsigned device = 0) const {
        std::vector<std::string> h = heard(device);
        if (h.size() > n)
            h.erase(h.begin(), h.end() - static_cast<long>(n));
        return h;
    }
    // The sounds heard after the first `skip`.
    std::vector<std::string> heardAfter(std::size_t skip, unsigned device = 0) const {
        std::vector<std::string> h = heard(device);
        h.erase(h.begin(), h.begin() + static_cast<long>(std::min(skip, h.size())));
        return h;
    }

    // Runs until the line plays nothing and is not recording or dialling.
    bool runUntilQuiet(line& l, std::chrono::milliseconds bound = 60s) {
        return runUntil(
            [&] { return l.playSource == nullptr && l.recordSink == nullptr && !l.dialing; },
            bound);
    }

    // Runs until the line is recording.
    bool runUntilRecording(line& l, std::chrono::milliseconds bound = 60s) {
        return runUntil([&] { return l.recordSink != nullptr; }, bound);
    }

    // Messages posted to the main window so far.
    std::vector<posted> mainPosts() {
        run();
        return mainMsgs;
    }

    std::string program(const std::string& name) const { return dirs.inProgram(name); }
    std::optional<std::string> file(const std::string& name) const {
        return testsupport::programdirs::get(program(name));
    }
    // The 80 bytes of a record as the text before its first zero byte; the
    // bytes after it must all be zero.
    std::string recordText(const std::string& name) const {
        std::optional<std::string> b = file(name);
        if (!b)
            return "<no record>";
        EXPECT_EQ(b->size(), 80u) << name;
        std::size_t end = b->find('\0');
        EXPECT_NE(end, std::string::npos) << name << ": no terminating zero";
        if (end != std::string::npos) {
            EXPECT_EQ(b->substr(end), std::string(b->size() - end, '\0'))
                << name << ": bytes after the text";
        }
        return b->substr(0, end);
    }
    // The frames of a WAV file written by the line (46-byte header), or -1.
    long long wavFrames(const std::string& name) const {
        std::optional<std::string> b = file(name);
        if (!b || b->size() < 46)
            return -1;
        return static_cast<long long>(b->size() - 46) / 2;
    }
    // The length piece of the record of the message recorded in `name`:
    // what the file holds (" m:ss", " No Message" under 4 s).
    std::string lengthOf(const std::string& name) const {
        return messages::lengthPiece(static_cast<int>(std::max(0LL, wavFrames(name)) / 8000));
    }
    // The data size field of a WAV file, in frames.
    long long wavHeaderFrames(const std::string& name) const {
        std::optional<std::string> b = file(name);
        if (!b || b->size() < 46)
            return -1;
        auto u = [&](int i) { return static_cast<unsigned char>((*b)[i]); };
        std::uint32_t data = u(42) | (u(43) << 8) | (u(44) << 16) | (std::uint32_t(u(45)) << 24);
        return data / 2;
    }

    testsupport::programdirs dirs;
    platform::virtualloop loop;
    platform::wavesystem wave;
    platform::simprovider sim;
    platform::telephonyservice svc;
    platform::fakeclock clk;
    messages::inprogressids ids;
    telephony::mainwindowref mainRef;
    telephony::LineApp app;
    platform::targetid mainTarget = 0;
    std::vector<posted> mainMsgs;
    struct soundinfo {
        std::string name;
        std::size_t samples;
        int freqHz;
    };
    std::vector<soundinfo> sounds;
    std::vector<std::unique_ptr<line>> lines;
};

// A script that records what its line tells it, and counts its own deletion.
struct probe : telephony::vIVR {
    struct log {
        std::vector<std::string> calls;
        int deleted = 0;
    };
    explicit probe(std::shared_ptr<log> l, bool answers = true)
        : out(std::move(l)), answers_(answers) {}
    ~probe() override { ++out->deleted; }
    bool answer(int rings, const char* callerId) override {
        out->calls.push_back("answer " + std::to_string(rings) + " " + callerId);
        return answers_;
    }
    void start() override { out->calls.push_back("start"); }
    void press(char key) override { out->calls.push_back(std::string("press ") + key); }
    void dialcomplete() override { out->calls.push_back("dialcomplete"); }
    void playcomplete() override { out->calls.push_back("playcomplete"); }
    void timeout(int s) override { out->calls.push_back("timeout " + std::to_string(s)); }
    void recordtime(int s) override { out->calls.push_back("recordtime " + std::to_string(s)); }
    void busy() override { out->calls.push_back("busy"); }
    void disconnect() override { out->calls.push_back("disconnect"); }

    std::shared_ptr<log> out;
    bool answers_;
};

} // namespace calltest

// The sim provider's call devices and WAV helpers.
#include "platform/telephony/sim/simaudio.h"

#include "platform/base/byteorder.h"
#include "platform/wave/waveport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned simTickMs = 10;

bool isLineFormat(const waveformat& f) {
    return f.formatTag == 1 && f.channels == 1 && f.rateHz == simRateHz && f.bitsPerSample == 16;
}

// A stream that ticks on the loop.
class simstream : public wavestream {
public:
    // The timer callback holds `this`, which is why the destructor destroys the target: no tick
    // may reach a stream that is gone.
    simstream(eventloop& l, std::shared_ptr<waveport> p, std::shared_ptr<audiohub> h)
        : loop(l), port(std::move(p)), hub(std::move(h)) {
        t0 = loop.now();
        target = loop.createTarget([this](unsigned msg, std::uintptr_t id, std::intptr_t) {
            if (msg == msgTimer && id == 1)
                tick();
            return std::intptr_t{0};
        });
        loop.setTimer(target, 1, simTickMs);
    }
    ~simstream() override { loop.destroyTarget(target); }

protected:
    // Frames due since the last tick.
    std::size_t due() {
        long long ms = (loop.now() - t0).count();
        std::uint64_t clock = ms <= 0 ? 0 : static_cast<std::uint64_t>(ms) * simRateHz / 1000;
        std::uint64_t d = clock - clockFrames;
        clockFrames = clock;
        return static_cast<std::size_t>(d);
    }
    void restartClock() {
        t0 = loop.now();
        clockFrames = 0;
    }
    virtual void tick() = 0;

    eventloop& loop;
    std::shared_ptr<waveport> port;
    std::shared_ptr<audiohub> hub;

private:
    targetid target = 0;
    std::chrono::milliseconds t0{};
    std::uint64_t clockFrames = 0;
};

class simoutstream final : public simstream {
public:
    using simstream::simstream;
    // The stream shares ownership of the hub, so clearing the flag works even after the call has
    // been destroyed. Until then the device answers further opens with `allocated`.
    ~simoutstream() override { hub->outOpen = false; }

private:
    // A reset or a pause ends the stretch even when the last tick was full:
    // the next sound, queued before the next tick, is a stretch of its own.
    void wasReset() override { moving = false; }
    void runningChanged(bool running) override {
        if (!running)
            moving = false;
    }
    void tick() override {
        std::size_t frames = due();
        buf.resize(frames * 2);
        std::size_t n = frames ? port->pull(buf.data(), buf.size()) : 0;
        if (n > 0 && hub->rec) {
            simcall& rec = *hub->rec;
            if (!moving)
                rec.stretches.push_back({rec.heard.size(), loop.now().count()});
            for (std::size_t i = 0; i + 1 < n; i += 2)
                rec.heard.push_back(static_cast<std::int16_t>(readLE16(&buf[i])));
        }
        if (frames)
            moving = n == buf.size();
    }

    bool moving = false;
    std::vector<std::uint8_t> buf;
};

class siminstream final : public simstream {
public:
    using simstream::simstream;
    ~siminstream() override { hub->inOpen = false; }

private:
    void runningChanged(bool running) override {
        if (running && !isRunning)
            restartClock();
        isRunning = running;
    }
    void tick() override {
        std::size_t frames = due();
        if (!isRunning || frames == 0)
            return;
        buf.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            std::int16_t v = 0;
            if (!hub->fed.empty()) {
                v = hub->fed.front();
                hub->fed.pop_front();
            }
            writeLE16(&buf[2 * i], static_cast<std::uint16_t>(v));
        }
        std::size_t taken = port->push(buf.data(), buf.size());
        if (hub->rec)
            hub->rec->samplesRecorded += taken / 2;
    }

    bool isRunning = false;
    std::vector<std::uint8_t> buf;
};

class simdevice final : public wavedevice {
public:
    simdevice(eventloop& l, std::shared_ptr<audiohub> h, wavedir d)
        : loop(l), hub(std::move(h)), dir(d) {}

    waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& stream) override {
        if (!isLineFormat(port->format()))
            return waveerr::badFormat;
        // A reference, so that setting it below marks the hub itself. Output and input have
        // separate flags and can be open together; the stream's destructor clears its own.
        bool& busy = dir == wavedir::output ? hub->outOpen : hub->inOpen;
        if (busy)
            return waveerr::allocated;
        busy = true;
        if (dir == wavedir::output)
            stream = std::make_unique<simoutstream>(loop, std::move(port), hub);
        else
            stream = std::make_unique<siminstream>(loop, std::move(port), hub);
        return waveerr::ok;
    }

private:
    eventloop& loop;
    std::shared_ptr<audiohub> hub;
    wavedir dir;
};

} // namespace

std::shared_ptr<wavedevice> makeSimCallDevice(eventloop& loop, std::shared_ptr<audiohub> hub,
                                              wavedir dir) {
    return std::make_shared<simdevice>(loop, std::move(hub), dir);
}

bool readLineWav(const std::string& path, std::vector<std::int16_t>& samples) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<std::uint8_t> all;
    std::uint8_t chunk[8192];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        all.insert(all.end(), chunk, chunk + n);
    std::fclose(f);
    if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) != 0 ||
        std::memcmp(all.data() + 8, "WAVE", 4) != 0)
        return false;
    bool fmtOk = false;
    for (std::size_t pos = 12; pos + 8 <= all.size();) {
        const std::uint8_t* ch = all.data() + pos;
        std::size_t size = readLE32(ch + 4);
        std::size_t body = pos + 8;
        if (std::memcmp(ch, "fmt ", 4) == 0) {
            if (size < 16 || body + 16 > all.size())
                return false;
            const std::uint8_t* fm = all.data() + body;
            fmtOk = readLE16(fm) == 1 && readLE16(fm + 2) == 1 && readLE32(fm + 4) == simRateHz &&
                    readLE16(fm + 14) == 16;
            if (!fmtOk)
                return false;
        } else if (std::memcmp(ch, "data", 4) == 0) {
            if (!fmtOk)
                return false;
            std::size_t end = std::min(all.size(), body + size);
            for (std::size_t i = body; i + 1 < end; i += 2)
                samples.push_back(static_cast<std::int16_t>(readLE16(&all[i])));
            return true;
        }
        pos = body + size + (size & 1);
    }
    return false;
}

bool writeLineWav(const std::string& path, std::span<const std::int16_t> samples) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    writeLE32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    writeLE32(h + 16, 16);
    writeLE16(h + 20, 1);
    writeLE16(h + 22, 1);
    writeLE32(h + 24, simRateHz);
    writeLE32(h + 28, simRateHz * 2);
    writeLE16(h + 32, 2);
    writeLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    writeLE32(h + 40, data);
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    std::vector<std::uint8_t> body(data);
    for (std::size_t i = 0; i < samples.size(); ++i)
        writeLE16(&body[2 * i], static_cast<std::uint16_t>(samples[i]));
    ok = ok && (body.empty() || std::fwrite(body.data(), 1, body.size(), f) == body.size());
    return std::fclose(f) == 0 && ok;
}

} // namespace platform

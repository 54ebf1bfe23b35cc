// The file backend's devices. Both streams pace themselves with one loop
// timer and the loop's clock: each tick moves the frames that the clock says
// have passed since the stream began (not a fixed count per tick), so the
// rounding of rates like 22050 Hz never drifts.
#include "platform/wave/filedevice.h"

#include "platform/base/byteorder.h"
#include "platform/base/log.h"
#include "platform/wave/waveport.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// Frames the loop clock says have passed since `t0`.
std::uint64_t framesSince(const eventloop& loop, std::chrono::milliseconds t0, unsigned rate) {
    // Gives the running total since `t0`, not a step; callers subtract the total they saw last. At
    // 22050 Hz, 10 ms gives 220 frames and 20 ms gives 441, so the second tick moves 221 and the
    // lost half frame is made up. A clock at or before `t0` counts as 0.
    long long ms = (loop.now() - t0).count();
    return ms <= 0 ? 0 : static_cast<std::uint64_t>(ms) * rate / 1000;
}

// Shared by a device and its stream: one open at a time.
struct busyflag {
    bool busy = false;
};

// A stream with a loop timer; tick() runs every fileDeviceTickMs.
class tickingstream : public wavestream {
public:
    // Marks the device busy for the stream's whole life. The flag is held by shared pointer, so
    // either the device or the stream may go first. The loop is held by reference and must outlive
    // the stream, whose destructor still calls it.
    tickingstream(eventloop& l, std::shared_ptr<waveport> p, std::shared_ptr<busyflag> b)
        : loop(l), port(std::move(p)), busy(std::move(b)) {
        busy->busy = true;
        target = loop.createTarget([this](unsigned msg, std::uintptr_t id, std::intptr_t) {
            if (msg == msgTimer && id == 1)
                tick();
            return std::intptr_t{0};
        });
        loop.setTimer(target, 1, fileDeviceTickMs);
    }
    ~tickingstream() override {
        // The target's handler captures `this`, so it has to be gone before the object is.
        loop.destroyTarget(target);
        busy->busy = false;
    }

protected:
    virtual void tick() = 0;

    eventloop& loop;
    std::shared_ptr<waveport> port;

private:
    std::shared_ptr<busyflag> busy;
    targetid target = 0;
};

class fileoutstream final : public tickingstream {
public:
    fileoutstream(eventloop& l, std::shared_ptr<waveport> p, std::shared_ptr<busyflag> b,
                  std::FILE* file, std::string path)
        : tickingstream(l, std::move(p), std::move(b)), f(file), name(std::move(path)) {
        // The base class has already started the timer, but the start time is set here, before the
        // loop can deliver a tick. The first header has zero sizes and reserves the 44 bytes that
        // the audio follows.
        t0 = loop.now();
        writeHeader();
    }
    // Runs before the base destructor, so the file has its final sizes and is closed before the
    // busy flag clears and the device can be opened again.
    ~fileoutstream() override {
        writeHeader();
        if (std::fclose(f) != 0)
            logLine("wave", "cannot finish " + name);
    }

private:
    void tick() override {
        const waveformat& fmt = port->format();
        std::uint64_t clock = framesSince(loop, t0, fmt.rateHz);
        std::uint64_t due = clock - clockFrames;
        // The clock moves on even if the port hands over less than is due. Time with nothing to
        // play is thus dropped, not caught up later in a burst.
        clockFrames = clock;
        buf.resize(static_cast<std::size_t>(due) * fmt.blockAlign);
        std::size_t n = port->pull(buf.data(), buf.size());
        if (n > 0) {
            // `failed` limits the log to one line per stream; otherwise a full disk would log
            // again at each tick.
            if (std::fwrite(buf.data(), 1, n, f) != n && !failed) {
                failed = true;
                logLine("wave", "cannot write " + name);
            }
            dataBytes += n;
        }
        // 1000 / 10 makes this every 100th tick. A reader of the unfinished file, or one left by a
        // crash, then finds sizes about a second old at worst.
        if (++ticks % (1000 / fileDeviceTickMs) == 0)
            writeHeader();
    }

    // The canonical 44-byte PCM header with the sizes so far.
    void writeHeader() {
        const waveformat& fmt = port->format();
        std::uint8_t h[44];
        std::uint32_t data = static_cast<std::uint32_t>(dataBytes);
        std::memcpy(h, "RIFF", 4);
        writeLE32(h + 4, 36 + data);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        writeLE32(h + 16, 16);
        writeLE16(h + 20, fmt.formatTag);
        writeLE16(h + 22, fmt.channels);
        writeLE32(h + 24, fmt.rateHz);
        writeLE32(h + 28, fmt.avgBytesPerSec);
        writeLE16(h + 32, fmt.blockAlign);
        writeLE16(h + 34, fmt.bitsPerSample);
        std::memcpy(h + 36, "data", 4);
        writeLE32(h + 40, data);
        long end = std::ftell(f);
        if (std::fseek(f, 0, SEEK_SET) == 0) {
            std::fwrite(h, 1, sizeof h, f);
            std::fseek(f, end < 44 ? 44 : end, SEEK_SET);
        }
        std::fflush(f);
    }

    std::FILE* f;
    std::string name;
    std::chrono::milliseconds t0{};
    std::uint64_t clockFrames = 0;
    std::uint64_t dataBytes = 0;
    unsigned ticks = 0;
    bool failed = false;
    std::vector<std::uint8_t> buf;
};

// Reads a PCM WAV file frame by frame as 16-bit left/right pairs.
class wavsource {
public:
    ~wavsource() {
        if (f)
            std::fclose(f);
    }

    // False (with `why` set) when the file is not a PCM WAV we can read.
    bool open(const std::string& path, std::string& why) {
        f = std::fopen(path.c_str(), "rb");
        if (!f) {
            why = "cannot open";
            return false;
        }
        std::uint8_t riff[12];
        if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
            std::memcmp(riff + 8, "WAVE", 4) != 0) {
            why = "not a WAV file";
            return false;
        }
        bool haveFmt = false;
        std::uint8_t ch[8];
        while (std::fread(ch, 1, 8, f) == 8) {
            std::uint32_t size = readLE32(ch + 4);
            if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
                std::uint8_t fm[16];
                if (std::fread(fm, 1, 16, f) != 16)
                    break;
                unsigned tag = readLE16(fm);
                channels = readLE16(fm + 2);
                rate = readLE32(fm + 4);
                bits = readLE16(fm + 14);
                haveFmt = true;
                if ((tag != 1 && tag != 0xFFFE) || (channels != 1 && channels != 2) ||
                    (bits != 8 && bits != 16) || rate == 0) {
                    why = "not 8- or 16-bit PCM in one or two channels";
                    return false;
                }
                if (std::fseek(f, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR) != 0)
                    break;
                continue;
            }
            if (std::memcmp(ch, "data", 4) == 0) {
                if (!haveFmt)
                    break;
                // A size of 0 or past the end (a file still being written)
                // means: to the end of the file.
                remaining = size == 0 ? ~std::uint64_t{0} : size;
                return true;
            }
            if (std::fseek(f, static_cast<long>(size + (size & 1)), SEEK_CUR) != 0)
                break;
        }
        why = "no audio data";
        return false;
    }

    unsigned rateHz() const { return rate; }

    // The next frame; false after the end.
    bool next(int& left, int& right) {
        unsigned frame = channels * (bits / 8);
        if (pos >= have) {
            std::size_t want = sizeof chunk - sizeof chunk % frame;
            if (remaining < want)
                want = static_cast<std::size_t>(remaining - remaining % frame);
            have = f && want > 0 ? std::fread(chunk, 1, want, f) : 0;
            have -= have % frame;
            remaining -= have;
            pos = 0;
            if (have == 0)
                return false;
        }
        const std::uint8_t* p = chunk + pos;
        pos += frame;
        auto sample = [&](unsigned i) {
            if (bits == 8)
                return (static_cast<int>(p[i]) - 128) * 256;
            return static_cast<int>(static_cast<std::int16_t>(readLE16(p + 2 * i)));
        };
        left = sample(0);
        right = channels == 2 ? sample(1) : left;
        return true;
    }

private:
    std::FILE* f = nullptr;
    unsigned channels = 1, rate = 0, bits = 16;
    std::uint64_t remaining = 0;
    std::uint8_t chunk[8192];
    // Both start at 0, which makes the first next() fill the buffer.
    std::size_t pos = 0, have = 0;
};

class fileinstream final : public tickingstream {
public:
    // `s` may be null, which means the stream records silence.
    fileinstream(eventloop& l, std::shared_ptr<waveport> p, std::shared_ptr<busyflag> b,
                 std::unique_ptr<wavsource> s)
        : tickingstream(l, std::move(p), std::move(b)), src(std::move(s)) {}

private:
    void runningChanged(bool running) override {
        // The clock restarts only on the change from stopped to running, so stopped time yields no
        // frames and a repeated start loses none. The place in the source is kept: recording
        // resumes where it left off in the file.
        if (running && !isRunning) {
            t0 = loop.now();
            clockFrames = 0;
        }
        isRunning = running;
    }

    void tick() override {
        if (!isRunning)
            return;
        const waveformat& fmt = port->format();
        std::uint64_t clock = framesSince(loop, t0, fmt.rateHz);
        std::uint64_t due = clock - clockFrames;
        clockFrames = clock;
        buf.resize(static_cast<std::size_t>(due) * fmt.blockAlign);
        std::uint8_t* out = buf.data();
        for (std::uint64_t i = 0; i < due; ++i) {
            int l = 0, r = 0;
            frame(l, r);
            if (fmt.channels == 1)
                l = (l + r) / 2;
            for (unsigned c = 0; c < fmt.channels; ++c) {
                int s = c == 0 ? l : r;
                if (fmt.bitsPerSample == 8) {
                    *out++ = static_cast<std::uint8_t>((s >> 8) + 128);
                } else {
                    writeLE16(out, static_cast<unsigned>(s) & 0xFFFF);
                    out += 2;
                }
            }
        }
        port->push(buf.data(), buf.size());
    }

    // The source frame nearest in time to the next output frame: output
    // frame k takes source frame k * srcRate / dstRate.
    void frame(int& l, int& r) {
        // The division rounds down. From 44100 to 22050 Hz, outputs 0, 1, 2 want source frames 0,
        // 2, 4; from 11025 to 22050 Hz they want 0, 0, 1. Counting from the first output frame
        // keeps rounding errors from adding up. With no source the factor 1 is a filler, as the
        // loop below ends at once.
        std::uint64_t want = outFrames++ * (src ? src->rateHz() : 1) / port->format().rateHz;
        // `srcFrames` counts the frames read, so the current one has index srcFrames - 1. The loop
        // reads on until that index is `want`, dropping frames when the source is faster and
        // reading none when a frame is to be repeated.
        while (!ended && srcFrames <= want) {
            if (!src || !src->next(curL, curR)) {
                // Stays set for the life of the stream, so the source is not read again after its
                // end.
                ended = true;
                curL = curR = 0;
                break;
            }
            ++srcFrames;
        }
        l = ended ? 0 : curL;
        r = ended ? 0 : curR;
    }

    std::unique_ptr<wavsource> src;
    bool isRunning = false;
    bool ended = false;
    std::chrono::milliseconds t0{};
    std::uint64_t clockFrames = 0, outFrames = 0, srcFrames = 0;
    int curL = 0, curR = 0;
    std::vector<std::uint8_t> buf;
};

class fileoutdevice final : public wavedevice {
public:
    fileoutdevice(eventloop& l, std::string p) : loop(l), path(std::move(p)) {}

    waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& stream) override {
        // Has to come before fopen, which would truncate the file the open stream is still
        // writing.
        if (busy->busy)
            return waveerr::allocated;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            logLine("wave", "cannot create " + path);
            return waveerr::error;
        }
        stream = std::make_unique<fileoutstream>(loop, std::move(port), busy, f, path);
        return waveerr::ok;
    }

private:
    eventloop& loop;
    std::string path;
    std::shared_ptr<busyflag> busy = std::make_shared<busyflag>();
};

class fileindevice final : public wavedevice {
public:
    fileindevice(eventloop& l, std::string p) : loop(l), path(std::move(p)) {}

    waveerr open(std::shared_ptr<waveport> port, std::unique_ptr<wavestream>& stream) override {
        if (busy->busy)
            return waveerr::allocated;
        auto src = std::make_unique<wavsource>();
        std::string why;
        if (!src->open(path, why)) {
            logLine("wave", path + ": " + why + "; recording silence");
            // An unreadable file does not fail the open: the stream gets a null source and the
            // caller gets ok.
            src.reset();
        }
        stream = std::make_unique<fileinstream>(loop, std::move(port), busy, std::move(src));
        return waveerr::ok;
    }

private:
    eventloop& loop;
    std::string path;
    std::shared_ptr<busyflag> busy = std::make_shared<busyflag>();
};

} // namespace

// The file is not touched until the device is opened, so a bad path shows up there, not here.
// `loop` is kept by reference and must outlive the device.
std::shared_ptr<wavedevice> makeFileOutputDevice(eventloop& loop, std::string path) {
    return std::make_shared<fileoutdevice>(loop, std::move(path));
}

std::shared_ptr<wavedevice> makeFileInputDevice(eventloop& loop, std::string path) {
    return std::make_shared<fileindevice>(loop, std::move(path));
}

} // namespace platform

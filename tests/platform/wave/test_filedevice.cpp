// The file backend in virtual time: output plays into a WAV file at the
// format's rate, input records from one at its rate (converted), silence
// after its end.
#include "platform/wave/filedevice.h"

#include "platform/base/log.h"
#include "platform/eventloop/virtualloop.h"
#include "platform/wave/wave.h"

#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A file that can't be opened yields an empty vector, so callers check the size before they index
// into the result.
std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Builds the plain 44-byte header for 16-bit PCM in memory, then appends the samples. With several
// channels the samples must already be interleaved, since they are written as given.
void writeWav(const std::string& path, unsigned channels, unsigned rate,
              const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> h(44);
    // Stores the low n bytes of v, lowest first, as RIFF requires: 8000 (0x1F40) over four bytes
    // becomes 40 1F 00 00.
    auto put = [&](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so the header adds 44 - 8 = 36; 1000 samples
    // give 2036.
    put(4, 36 + data, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);
    put(22, channels, 2);
    put(24, rate, 4);
    // Bytes per second, then bytes per frame: 16000 Hz stereo gives 64000 and 4.
    put(28, rate * channels * 2, 4);
    put(32, channels * 2, 2);
    put(34, 16, 2);
    std::memcpy(h.data() + 36, "data", 4);
    put(40, data, 4);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), 44);
    f.write(reinterpret_cast<const char*>(samples.data()), data);
}

struct filedevice : ::testing::Test {
    virtualloop loop;
    testsupport::scratchdir dir;
    std::string outPath = dir.path("out.wav");
    std::string inPath = dir.path("in.wav");
    std::vector<std::pair<std::chrono::milliseconds, waveheader*>> done;
    targetid target = loop.createTarget([this](unsigned, std::uintptr_t, std::intptr_t l) {
        done.emplace_back(loop.now(), reinterpret_cast<waveheader*>(l));
        return std::intptr_t{0};
    });

    // `dev` registered in `waves` as a device of direction `way` and opened
    // in `format` (its completions to `target`) as `h`.
    void openDevice(wavesystem& waves, wavedir way, std::shared_ptr<wavedevice> dev,
                    const waveformat& format, wavehandle& h) {
        int id = static_cast<int>(waves.registerDevice(way, "file", std::move(dev)));
        ASSERT_EQ(way == wavedir::output ? waves.openOutput(h, id, format, target)
                                         : waves.openInput(h, id, format, target),
                  waveerr::ok);
    }
};

// The header points into mem's storage, so mem must not reallocate while the header is in use, and
// a copied fbuffer would still point at the source's bytes.
struct fbuffer {
    std::vector<std::uint8_t> mem;
    waveheader hdr;
    explicit fbuffer(std::size_t n) : mem(n) {
        hdr.data = mem.data();
        hdr.length = static_cast<std::uint32_t>(n);
    }
};

// Prepares and queues `buffers` on `h`, in their order.
void queueAll(wavesystem& waves, wavehandle h, std::initializer_list<fbuffer*> buffers) {
    for (fbuffer* x : buffers) {
        waves.prepare(h, x->hdr);
        waves.queue(h, x->hdr);
    }
}

TEST_F(filedevice, OutputPlaysIntoFileInRealTime) {
    waveconfig cfg;
    cfg.backend = waveconfig::kind::file;
    cfg.outFile = outPath;
    wavesystem waves(loop, cfg);
    ASSERT_EQ(waves.deviceCount(wavedir::output), 1u);
    EXPECT_EQ(waves.deviceCount(wavedir::input), 0u);
    wavehandle h = 0;
    ASSERT_EQ(waves.openOutput(h, waveDefaultDevice, waveformat::pcm(1, 8000, 16), target),
              waveerr::ok);
    wavehandle second = 0;
    EXPECT_EQ(waves.openOutput(second, 0, waveformat::pcm(1, 8000, 16), target),
              waveerr::allocated);

    fbuffer b[3] = {fbuffer(1600), fbuffer(1600), fbuffer(1600)};
    for (int i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 1600; ++j)
            b[i].mem[j] = static_cast<std::uint8_t>(i * 7 + j);
    }
    queueAll(waves, h, {&b[0], &b[1], &b[2]});

    loop.advance(90ms);
    EXPECT_TRUE(done.empty());
    loop.advance(10ms);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].first, loop.now());
    loop.advance(200ms);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[2].second, &b[2].hdr);
    loop.advance(500ms); // nothing queued: no silence is written
    waves.close(h);

    std::vector<std::uint8_t> file = readAll(outPath);
    ASSERT_EQ(file.size(), 44u + 4800u);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(file[40] | (file[41] << 8), 4800);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(file.data() + 44 + 1600 * i, b[i].mem.data(), 1600), 0);
}

TEST_F(filedevice, OutputKeepsPaceAtFractionalRates) {
    wavesystem waves(loop);
    wavehandle h = 0;
    // 22050 Hz stereo: 2205 frames are 100 ms, 220.5 frames per tick.
    ASSERT_NO_FATAL_FAILURE(openDevice(waves, wavedir::output, makeFileOutputDevice(loop, outPath),
                                       waveformat::pcm(2, 22050, 16), h));
    fbuffer a(8820), b(8820);
    queueAll(waves, h, {&a, &b});
    loop.advance(190ms);
    EXPECT_EQ(done.size(), 1u);
    loop.advance(10ms);
    EXPECT_EQ(done.size(), 2u);
}

TEST_F(filedevice, InputRecordsFileThenSilenceFromStart) {
    std::vector<std::int16_t> samples(1000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i + 1);
    writeWav(inPath, 1, 8000, samples);
    wavesystem waves(loop);
    wavehandle h = 0;
    ASSERT_NO_FATAL_FAILURE(openDevice(waves, wavedir::input, makeFileInputDevice(loop, inPath),
                                       waveformat::pcm(1, 8000, 16), h));
    fbuffer a(1600), b(1600);
    queueAll(waves, h, {&a, &b});
    loop.advance(50ms); // not started: the file does not move
    waves.start(h);
    loop.advance(100ms);
    ASSERT_EQ(done.size(), 1u);
    loop.advance(100ms);
    ASSERT_EQ(done.size(), 2u);
    auto sample = [](const fbuffer& x, int i) {
        std::int16_t s;
        std::memcpy(&s, x.mem.data() + 2 * i, 2);
        return s;
    };
    EXPECT_EQ(sample(a, 0), 1);
    EXPECT_EQ(sample(a, 799), 800);
    EXPECT_EQ(sample(b, 0), 801);
    EXPECT_EQ(sample(b, 199), 1000);
    EXPECT_EQ(sample(b, 200), 0);
    EXPECT_EQ(b.hdr.bytesRecorded, 1600u);
    waves.close(h);
}

TEST_F(filedevice, InputConvertsRateAndChannels) {
    // 16000 Hz stereo into 8000 Hz mono: every second frame, channels averaged.
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 400; ++i) {
        samples.push_back(static_cast<std::int16_t>(50 * i));
        samples.push_back(static_cast<std::int16_t>(-25 * i));
    }
    writeWav(inPath, 2, 16000, samples);
    wavesystem waves(loop);
    wavehandle h = 0;
    ASSERT_NO_FATAL_FAILURE(openDevice(waves, wavedir::input, makeFileInputDevice(loop, inPath),
                                       waveformat::pcm(1, 8000, 16), h));
    fbuffer a(400); // 200 frames, 25 ms
    queueAll(waves, h, {&a});
    waves.start(h);
    loop.advance(30ms);
    ASSERT_EQ(done.size(), 1u);
    for (int k : {0, 1, 150, 199}) {
        std::int16_t s;
        std::memcpy(&s, a.mem.data() + 2 * k, 2);
        EXPECT_EQ(s, (50 * 2 * k - 25 * 2 * k) / 2) << "frame " << k;
    }
}

TEST_F(filedevice, MissingInputFileRecordsSilence) {
    setLogQuiet(true);
    wavesystem waves(loop);
    wavehandle h = 0;
    ASSERT_NO_FATAL_FAILURE(openDevice(waves, wavedir::input,
                                       makeFileInputDevice(loop, dir.path("missing.wav")),
                                       waveformat::pcm(1, 8000, 8), h));
    fbuffer a(80);
    a.mem.assign(80, 7);
    queueAll(waves, h, {&a});
    waves.start(h);
    loop.advance(10ms);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(a.mem, std::vector<std::uint8_t>(80, 128));
    setLogQuiet(false);
}

} // namespace

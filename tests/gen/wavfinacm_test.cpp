// Compressed WAV input: files made by sox in every supported coding decode
// to sox's own decode; the length estimate, its correction at the end of the
// file, the restart on seek, and the error rule.
#include "gen/wavfinacm.h"

#include "gen/wavfile.h"
#include "platform/codec/codec.h"
#include "support/memsource.h"
#include "support/scratchdir.h"
#include "support/soxrun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string le16(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A µ-law file written by hand: fmt (tag 7), data of `data` bytes, then
// whatever `after` holds.
std::string mulawFile(const std::string& data, const std::string& after = "",
                      std::uint16_t channels = 1) {
    std::string fmt = le16(7) + le16(channels) + le32(8000) + le32(8000 * channels) +
                      le16(channels) + le16(8) + le16(0);
    std::string body = "fmt " + le32(18) + fmt + "data" + le32(data.size()) + data + after;
    return "RIFF" + le32(4 + body.size()) + "WAVE" + body;
}

// The G.711 µ-law expansion.
std::int16_t mulaw(char byte) {
    int u = ~static_cast<unsigned char>(byte) & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return static_cast<std::int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// A test signal: two tones and some noise, 16-bit.
std::vector<std::int16_t> signal(int frames, int channels, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<std::int16_t> v(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double x = 9000 * std::sin(2 * std::numbers::pi * (300 + 200 * c) * i / 8000.0) +
                       5000 * std::sin(2 * std::numbers::pi * 1700 * i / 8000.0) +
                       static_cast<int>(rng() % 2001) - 1000;
            v[static_cast<std::size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::lround(x));
        }
    return v;
}

class wavfinacmTest : public testing::Test {
protected:
    std::string write(const std::string& name, const std::string& bytes) {
        std::string p = dir.path(name);
        std::ofstream(p, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    // Writes `samples` as a 16-bit PCM file with the library's own writer.
    std::string writePcm(const std::string& name, const std::vector<std::int16_t>& samples,
                         int channels) {
        std::string p = dir.path(name);
        std::unique_ptr<sndsnk> k(
            openWavFileSink(p.c_str(), 8000, channels == 2 ? S16::format : M16::format));
        std::size_t frames = samples.size() / channels;
        for (std::size_t done = 0; done < frames;) {
            std::size_t n = std::min<std::size_t>(4096, frames - done);
            k->write(samples.data() + done * channels, static_cast<std::uint16_t>(n));
            done += n;
        }
        return p;
    }
    static std::unique_ptr<sndsrc> open(const std::string& path) {
        return std::unique_ptr<sndsrc>(openWavFileSource(path.c_str()));
    }
    testsupport::scratchdir dir;
};

} // namespace

TEST_F(wavfinacmTest, soxFilesDecodeLikeSoxDecodesThem) {
    struct caseT {
        const char* what;
        std::vector<std::string> encode; // sox options for the coded file
        int channels;
        int tolerance; // largest difference allowed to sox's decode
    } cases[] = {
        // sox decodes without dither (-D), so that 16-bit results compare.
        {"µ-law", {"-e", "mu-law"}, 1, 0},
        {"µ-law stereo", {"-e", "mu-law"}, 2, 0},
        {"A-law", {"-e", "a-law"}, 1, 0},
        {"GSM 6.10", {"-e", "gsm-full-rate"}, 1, 0},
        // The reference ADPCM decoders round differently.
        {"IMA ADPCM", {"-e", "ima-adpcm"}, 1, 32},
        {"IMA ADPCM stereo", {"-e", "ima-adpcm"}, 2, 32},
        {"MS ADPCM", {"-e", "ms-adpcm"}, 1, 64},
        {"MS ADPCM stereo", {"-e", "ms-adpcm"}, 2, 64},
        {"float", {"-e", "floating-point", "-b", "32"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pcm = writePcm("pcm.wav", signal(12345, c.channels), c.channels);
        std::string coded = dir.path("coded.wav");
        std::string ref = dir.path("ref.wav");
        // No dither when encoding either: sox dithers with a random seed when
        // it reduces the word length, which would make the coded file (and
        // the ADPCM differences) change from run to run.
        std::vector<std::string> args = {"-D", pcm};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(coded);
        ASSERT_EQ(testsupport::runSox(args), 0);
        ASSERT_EQ(testsupport::runSox({"-D", coded, "-e", "signed-integer", "-b", "16", ref}), 0);

        auto expect = open(ref);
        ASSERT_NE(expect, nullptr);
        auto got = open(coded);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->fmt, c.channels == 2 ? S16::format : M16::format);
        EXPECT_EQ(got->rate, 8000);
        auto want = testsupport::readAll<std::int16_t>(*expect, expect->len);
        std::vector<std::int16_t> have;
        std::vector<std::int16_t> block(4096 * 2);
        do {
            got->read(block.data(), 4096);
            have.insert(have.end(), block.begin(), block.begin() + 4096 * c.channels);
        } while (!got->atEnd());
        // Frames of the last block beyond sox's count are the coder's padding.
        ASSERT_GE(got->len, expect->len);
        ASSERT_GE(have.size(), want.size());
        int worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(have[i] - want[i]));
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(wavfinacmTest, lengthEstimateIsCorrectedWhereTheFileEnds) {
    // 10000 µ-law samples: srcSize is 4096, so the estimate is 8192.
    std::string data(10000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    std::string p = write("mu.wav", mulawFile(data));

    struct caseT {
        int chunk;
        int framesRead; // until the end test is true
    } cases[] = {
        {4096, 12288}, // reaches the estimate on a block boundary
        {800, 10400},  // crosses the estimate inside a read
        {10000, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        auto s = open(p);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->len, 8192);
        std::vector<std::int16_t> buf(c.chunk);
        int frames = 0;
        do {
            s->read(buf.data(), static_cast<std::uint16_t>(c.chunk));
            frames += c.chunk;
        } while (!s->atEnd());
        EXPECT_EQ(s->len, 10000);
        EXPECT_EQ(frames, c.framesRead);
        // Every frame of the file is delivered, the last one as data.
        EXPECT_EQ(frames - c.chunk + s->validFrames(c.chunk), 10000);
        EXPECT_EQ(buf[s->validFrames(c.chunk) - 1], mulaw(data.back()));
    }
}

TEST_F(wavfinacmTest, shortFileIsFoundByTheEndTestBeforeTheFirstRead) {
    // Under one input block: the estimate is 0 frames.
    auto s = open(write("short.wav", mulawFile(std::string(300, '\x80'))));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 0);
    EXPECT_FALSE(s->atEnd());
    EXPECT_EQ(s->len, 300);
    std::vector<std::int16_t> buf(400, 1);
    s->read(buf.data(), 400);
    EXPECT_TRUE(s->atEnd());
    EXPECT_EQ(s->validFrames(400), 300);
    EXPECT_EQ(buf[0], 32124);
    EXPECT_EQ(buf[299], 32124);
    EXPECT_EQ(buf[300], 0);
}

TEST_F(wavfinacmTest, adpcmEstimateStartsHighAndTheTailIsSilence) {
    // 24 blocks of 505 frames, three input blocks of 2048 bytes.
    std::string pcm = writePcm("pcm.wav", signal(24 * 505 - 20, 1), 1);
    std::string coded = dir.path("ima.wav");
    ASSERT_EQ(testsupport::runSox({pcm, "-e", "ima-adpcm", coded}), 0);
    auto s = open(coded);
    ASSERT_NE(s, nullptr);
    auto* acm = dynamic_cast<wavfinacm*>(s.get());
    ASSERT_NE(acm, nullptr);
    // sox writes 256-byte blocks of 505 frames: 8 blocks (4040 frames) per
    // input block of 2048 bytes, estimated as 4096 frames.
    EXPECT_EQ(acm->srcSize, 2048u);
    EXPECT_EQ(s->len, 3 * 4096);
    std::int32_t estimate = s->len;
    std::vector<std::int16_t> buf(4096);
    std::int32_t trueEnd = 0;
    do {
        s->read(buf.data(), 4096);
        if (acm->srcEnd && trueEnd == 0)
            trueEnd = s->len;
    } while (!s->atEnd());
    EXPECT_GT(estimate, s->len);
    EXPECT_EQ(s->len, 24 * 505); // whole blocks, the last one padded
    EXPECT_EQ(trueEnd, 24 * 505);
    int valid = s->validFrames(4096);
    for (int i = valid; i < 4096; ++i)
        ASSERT_EQ(buf[i], 0) << i;
}

TEST_F(wavfinacmTest, seekAlwaysRestartsFromFrameZero) {
    std::string pcm = writePcm("pcm.wav", signal(9000, 1), 1);
    std::string coded = dir.path("gsm.wav");
    ASSERT_EQ(testsupport::runSox({pcm, "-e", "gsm-full-rate", coded}), 0);
    auto s = open(coded);
    ASSERT_NE(s, nullptr);
    auto first = testsupport::readAll<std::int16_t>(*s, 6000, 1000);
    for (std::int32_t to : {5000, 0, -300, 100000}) {
        SCOPED_TRACE(to);
        s->seek(to);
        EXPECT_EQ(s->pos, 0);
        EXPECT_EQ(testsupport::readAll<std::int16_t>(*s, 6000, 777), first);
    }
}

TEST_F(wavfinacmTest, streamedReadsEqualOneShotForRandomSizes) {
    std::string pcm = writePcm("pcm.wav", signal(20000, 2), 2);
    std::string coded = dir.path("ms.wav");
    ASSERT_EQ(testsupport::runSox({pcm, "-e", "ms-adpcm", coded}), 0);
    auto whole = open(coded);
    auto expect = testsupport::readAll<std::int16_t>(*whole, 21000, 4096);
    std::mt19937 rng(3);
    for (int round = 0; round < 4; ++round) {
        auto s = open(coded);
        std::vector<std::int16_t> got;
        while (got.size() < expect.size()) {
            std::size_t n =
                std::min<std::size_t>(1 + rng() % 4096, (expect.size() - got.size()) / 2);
            std::vector<std::int16_t> piece(n * 2);
            s->read(piece.data(), static_cast<std::uint16_t>(n));
            got.insert(got.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(got, expect) << round;
    }
}

TEST_F(wavfinacmTest, chunkAfterTheDataReachesTheDecoder) {
    std::string after = "LIST" + le32(6) + std::string(6, '\xFF');
    auto s = open(write("tail.wav", mulawFile(std::string(100, '\x00'), after)));
    ASSERT_NE(s, nullptr);
    std::vector<std::int16_t> buf(200);
    s->read(buf.data(), 200);
    EXPECT_EQ(s->len, 114); // 100 data bytes, 8 header bytes, 6 body bytes
    EXPECT_EQ(buf[99], -32124);
    EXPECT_EQ(buf[108], 0); // 0xFF decodes to 0
    EXPECT_EQ(buf[113], 0);
}

TEST_F(wavfinacmTest, readerInErrorLeavesBuffersAsTheyWere) {
    struct caseT {
        const char* what;
        std::uint16_t tag, channels, blockAlign;
    } cases[] = {
        {"no decoder", 0x55, 1, 1},
        {"three channels", 7, 3, 3},
        {"block decodes to more than 4096 frames", 0x11, 1, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = write("x.wav", "0123456789");
        int fd = ::open(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        platform::waveformat f;
        f.tag = c.tag;
        f.channels = c.channels;
        f.samplesPerSec = 8000;
        f.blockAlign = c.blockAlign;
        f.bitsPerSample = c.tag == 0x11 ? 4 : 8;
        f.hasBits = true;
        wavfinacm s(fd, f, 10);
        EXPECT_TRUE(s.Error());
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1); // the file was closed
        std::vector<std::int16_t> buf(16, 0x1234);
        s.read(buf.data(), 16);
        EXPECT_EQ(buf, std::vector<std::int16_t>(16, 0x1234));
        EXPECT_EQ(s.pos, 0);
    }
    // openWavFileSource gives null for them.
    std::string fmt = le16(0x55) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
    std::string body = "fmt " + le32(16) + fmt + "data" + le32(4) + "abcd";
    EXPECT_EQ(open(write("y.wav", "RIFF" + le32(4 + body.size()) + "WAVE" + body)), nullptr);
}

TEST_F(wavfinacmTest, extensibleFormWithACodedSubFormat) {
    std::string guid("\x07\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    std::string fmt = le16(0xFFFE) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8) +
                      le16(22) + le16(8) + le32(4) + guid;
    std::string body =
        "fmt " + le32(fmt.size()) + fmt + "data" + le32(4) + std::string("\x00\x80\xFF\x7F", 4);
    auto s = open(write("ext.wav", "RIFF" + le32(4 + body.size()) + "WAVE" + body));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dynamic_cast<wavfinacm*>(s.get()), nullptr);
    std::int16_t buf[4];
    s->read(buf, 4);
    EXPECT_EQ(std::vector<std::int16_t>(buf, buf + 4),
              (std::vector<std::int16_t>{-32124, 32124, 0, 0}));
}

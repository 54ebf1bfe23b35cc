// The WAV reader and writer: chunk walking, PCM reading at and beyond the
// data's ends, the 46-byte header and its refresh, the writer's buffer,
// cutting a recording, and reading a file while it is being written.
#include "gen/wavfile.h"

#include "platform/files/files.h"
#include "support/memsource.h"
#include "support/scratchdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Low byte first, as WAV fields are stored; bits above the lower 16 are dropped. 0x1234 becomes
// the bytes 34 12.
std::string le16(std::uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string le32(std::uint32_t v) {
    return le16(v & 0xFFFF) + le16(v >> 16);
}

// A chunk with its size field (the body's length unless `size` says
// otherwise) and, for odd bodies, the pad byte.
std::string chunk(const std::string& id, const std::string& body, long long size = -1) {
    // A negative size stands for the body's real length. The parameter is wider than 32 bits so
    // that a claimed size up to 0xFFFFFFFF still fits beside that marker.
    std::string c = id +
                    le32(size < 0 ? static_cast<std::uint32_t>(body.size())
                                  : static_cast<std::uint32_t>(size)) +
                    body;
    // The pad byte is not counted in the size field: a body of 5 bytes is stored as size 5 and
    // takes 6.
    if (body.size() % 2)
        c.push_back('\0');
    return c;
}

// Gives the 16 bytes of a plain format body, with the byte rate derived from the other fields.
// Callers cut it short or append to it to get other lengths.
std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                    std::uint16_t blockAlign, std::uint16_t bits) {
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * blockAlign) + le16(blockAlign) +
           le16(bits);
}

std::string pcmFmt(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate = 8000) {
    return chunk("fmt ", fmtBody(1, channels, rate, channels * bits / 8, bits));
}

// The size field counts the form type as well, hence the 4, but not the 8 bytes in front of it.
std::string riff(const std::string& body) {
    return "RIFF" + le32(4 + body.size()) + "WAVE" + body;
}

// Copies the samples in the machine's own byte order, so the result is valid WAV data on a
// little-endian machine.
std::string samples16(const std::vector<std::int16_t>& v) {
    std::string s(v.size() * 2, '\0');
    std::memcpy(s.data(), v.data(), s.size());
    return s;
}

// Starts at 1 by default so that no early sample looks like silence. Long ramps wrap: ramp(60000,
// 5) passes 32767 and goes on from -32768.
std::vector<std::int16_t> ramp(int n, int start = 1) {
    std::vector<std::int16_t> v(n);
    for (int i = 0; i < n; ++i)
        v[i] = static_cast<std::int16_t>(start + i);
    return v;
}

// The temporary stream closes at the end of the statement, so the bytes are in the file when a
// reader opens it on the next line.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Sees what has reached the file, not what an open sink still gathers in memory; the tests of the
// sink's buffer depend on that difference. A missing file gives an empty string.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Needs at least off + 4 bytes. In the header written here offset 4 holds the form's size and
// offset 42 the size of the data.
std::uint32_t fieldAt(const std::string& bytes, std::size_t off) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + off, 4);
    return v;
}

class wavfileTest : public testing::Test {
protected:
    // Each call writes a file of its own, so a source opened earlier in the same test keeps its
    // data. A refused file shows as a null pointer.
    std::unique_ptr<sndsrc> open(const std::string& bytes) {
        std::string p = dir.path("in" + std::to_string(++files) + ".wav");
        writeBytes(p, bytes);
        return std::unique_ptr<sndsrc>(openWavFileSource(p.c_str()));
    }
    testsupport::scratchdir dir;
    int files = 0;
};

} // namespace

TEST_F(wavfileTest, opensPcmInEachLayoutItAccepts) {
    struct caseT {
        const char* what;
        std::string file;
        // In these rows the code is twice the bytes one sample occupies, plus 1 for stereo: 16-bit
        // mono is 4 and 32-bit stereo 9. Samples of 12 bits stored in 16 therefore count as
        // 16-bit.
        int code;
        // The length is in frames, not bytes: 24 bytes of 32-bit stereo at 8 bytes a frame are 3.
        std::int32_t rate, len;
    } cases[] = {
        {"16-bit mono", riff(pcmFmt(1, 16) + chunk("data", samples16(ramp(10)))), 4, 8000, 10},
        {"8-bit stereo", riff(pcmFmt(2, 8, 11025) + chunk("data", std::string(10, 'x'))), 3, 11025,
         5},
        {"32-bit stereo", riff(pcmFmt(2, 32) + chunk("data", std::string(24, 'x'))), 9, 8000, 3},
        {"12 bits in 16", riff(chunk("fmt ", fmtBody(1, 1, 8000, 2, 12)) + chunk("data", "abcd")),
         4, 8000, 2},
        {"24 bits in 32", riff(chunk("fmt ", fmtBody(1, 1, 8000, 4, 24)) + chunk("data", "abcd")),
         8, 8000, 1},
        {"first top-level chunk is not RIFF WAVE",
         chunk("JUNK", "WAVEabcdef") + "RIFF" + le32(8) + "AVI xxxx" +
             riff(pcmFmt(1, 16) + chunk("data", "abcdef")),
         4, 8000, 3},
        {"LIST of odd size between fmt and data",
         riff(pcmFmt(1, 16) + chunk("LIST", "abcde") + chunk("data", "ab")), 4, 8000, 1},
        {"data chunk before fmt is skipped",
         riff(chunk("data", "zz") + pcmFmt(1, 16) + chunk("data", "abcd")), 4, 8000, 2},
        {"fmt of 14 bytes takes bits from block align",
         riff(chunk("fmt ", fmtBody(1, 2, 8000, 4, 16).substr(0, 14)) + chunk("data", "abcdefgh")),
         5, 8000, 2},
        {"fmt of 18 bytes with extra size",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 1, 8) + le16(0)) + chunk("data", "abc")), 2, 8000,
         3},
        {"odd fmt size with its pad byte",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 2, 16) + "\x00") + chunk("data", "abcd")), 4, 8000,
         2},
        {"extensible with a PCM sub-format",
         riff(chunk(
                  "fmt ",
                  fmtBody(0xFFFE, 1, 8000, 2, 16) + le16(22) + le16(16) + le32(4) +
                      std::string(
                          "\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16)) +
              chunk("data", "abcd")),
         4, 8000, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = open(c.file);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->fmt.code, c.code);
        EXPECT_EQ(s->rate, c.rate);
        EXPECT_EQ(s->len, c.len);
        // Opening reads through the headers, but the source must stand at the first frame of the
        // data afterwards.
        EXPECT_EQ(s->pos, 0);
    }
}

// Unlike a sink, which is returned even when it is broken, a source that cannot be opened is a
// null pointer. Most rows keep the valid data chunk, so the refusal comes from the one thing that
// is wrong. The large format body has 16 + 2034 = 2050 bytes, just over the limit.
TEST_F(wavfileTest, refusesWhatIsMissingOrMalformed) {
    const std::string data = chunk("data", "abcd");
    struct caseT {
        const char* what;
        std::string file;
    } cases[] = {
        {"empty file", ""},
        {"no RIFF WAVE form", chunk("JUNK", "WAVEabcd")},
        {"top-level chunk of size 4", "RIFX" + le32(4) + "WAVE"},
        {"empty chunk before the data", riff(pcmFmt(1, 16) + chunk("LIST", "") + data)},
        {"empty chunk before fmt", riff(chunk("JUNK", "") + pcmFmt(1, 16) + data)},
        {"fmt of 13 bytes", riff(chunk("fmt ", fmtBody(1, 1, 8000, 2, 16).substr(0, 13)) + data)},
        {"fmt over 2048 bytes",
         riff(chunk("fmt ", fmtBody(1, 1, 8000, 2, 16) + std::string(2034, '\0')) + data)},
        {"fmt cut short by the file's end", riff(chunk("fmt ", "abcdefgh", 16))},
        {"no data chunk after fmt", riff(pcmFmt(1, 16) + chunk("LIST", "ab"))},
        {"three channels", riff(chunk("fmt ", fmtBody(1, 3, 8000, 6, 16)) + data)},
        {"no channels", riff(chunk("fmt ", fmtBody(1, 0, 8000, 2, 16)) + data)},
        {"rate 0", riff(chunk("fmt ", fmtBody(1, 1, 0, 2, 16)) + data)},
        {"packed 24-bit samples", riff(chunk("fmt ", fmtBody(1, 1, 8000, 3, 24)) + data)},
        {"unknown codec", riff(chunk("fmt ", fmtBody(0x55, 1, 8000, 1, 0)) + data)},
        {"huge chunk size before the data", riff(pcmFmt(1, 16) + "LIST" + le32(0xFFFFFFFF) + "ab")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open(c.file), nullptr);
    }
    EXPECT_EQ(openWavFileSource(dir.path("missing.wav").c_str()), nullptr);
    EXPECT_EQ(openWavFileSource(nullptr), nullptr);
}

// What is not a regular file is refused at once: a FIFO would block the
// open for good, a device that never ends would keep the header walk busy.
TEST_F(wavfileTest, refusesFifosAndDevicesWithoutBlocking) {
    std::string fifo = dir.path("fifo.wav"), device = dir.path("urandom.wav");
    // Without the FIFO in place the refusal below would merely repeat the case of a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The device is reached through a link with a .wav name, so the check has to look at the
    // link's target and not at the link.
    ASSERT_EQ(::symlink("/dev/urandom", device.c_str()), 0);
    EXPECT_EQ(openWavFileSource(fifo.c_str()), nullptr);
    EXPECT_EQ(openWavFileSource(device.c_str()), nullptr);
    EXPECT_EQ(openWavFileSource("/dev/zero"), nullptr);
}

// Chunk sizes never carry the walk past the end of the file.
TEST_F(wavfileTest, headerWalkStopsAtTheEndOfTheFile) {
    // Both files contain well-formed chunks after the oversized one. A walk that ignored the
    // claimed size would find them and open the file.
    const std::string data = chunk("data", "abcd");
    struct caseT {
        const char* what;
        std::string file;
    } cases[] = {
        {"a top-level chunk larger than the file",
         "JUNK" + le32(0x7FFFFFF0) + "WAVE" + riff(pcmFmt(1, 16) + data)},
        {"a chunk in the form larger than the file",
         riff(pcmFmt(1, 16) + "LIST" + le32(4000) + "ab") + data},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(open(c.file), nullptr);
    }
}

TEST_F(wavfileTest, readsSilenceBeforeFrameZeroAndAfterTheEnd) {
    auto s = open(riff(pcmFmt(1, 16) + chunk("data", samples16(ramp(200)))));
    ASSERT_NE(s, nullptr);
    // The buffer starts with a value that is neither silence nor a ramp sample, so frames that a
    // read leaves untouched are noticed.
    std::vector<std::int16_t> buf(150, 0x5555);

    // Frames -100 to 49 are asked for: 100 frames of silence, then the samples 1 to 50, which
    // leaves pos at 50.
    s->seek(-100);
    s->read(buf.data(), 150);
    EXPECT_EQ(s->pos, 50);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(buf[i], 0) << i;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(buf[100 + i], 1 + i) << i;

    // A read wholly before frame 0 leaves the file where it is.
    s->seek(-300);
    s->read(buf.data(), 150);
    s->read(buf.data(), 150);
    EXPECT_EQ(buf[0], 0);
    // Two reads of 150 have moved pos from -300 to 0, so this one must deliver the first frame. It
    // would not if the silent reads had also advanced the file.
    s->read(buf.data(), 10);
    EXPECT_EQ(buf[0], 1);

    // A block that straddles len: the valid frames, then silence.
    s->seek(150);
    // Filled anew so that the silence found below must come from this read and not from the
    // earlier ones.
    std::fill(buf.begin(), buf.end(), 0x5555);
    s->read(buf.data(), 100);
    EXPECT_EQ(s->pos, 250);
    EXPECT_TRUE(s->atEnd());
    // Counts how many of the last 100 frames were real: the block ran from 150 to 250 and the data
    // ends at 200.
    EXPECT_EQ(s->validFrames(100), 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(buf[i], 151 + i) << i;
    for (int i = 50; i < 100; ++i)
        ASSERT_EQ(buf[i], 0) << i;
}

TEST_F(wavfileTest, eightBitSilenceIs128AndAShortFileEndsWhereItsDataEnds) {
    // The data chunk claims 8 frames, the file holds 5: the length is what
    // is there, and the rest of a read is silence.
    std::string file = riff(pcmFmt(1, 8) + "data" + le32(8) + "\x01\x02\x03\x04\x05");
    auto s = open(file);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 5);
    std::uint8_t buf[12];
    // Twelve frames reach past both the 5 present and the 8 claimed, so both kinds of missing
    // frame must come out as 128, the middle value of unsigned 8-bit samples.
    s->read(buf, 12);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 12),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 128, 128, 128, 128, 128, 128, 128}));
    EXPECT_TRUE(s->atEnd());
    EXPECT_EQ(s->validFrames(12), 5);
}

TEST_F(wavfileTest, sizeFieldBeyondTheFileDoesNotPromiseHoursOfSilence) {
    // A streaming writer leaves 0xFFFFFFFF; a truncated copy keeps the size
    // of the whole. Either way a consumer reading to the end test stops after
    // the frames that are there (and a file that grows is followed).
    std::vector<std::int16_t> v = ramp(3000);
    // The smallest claim, 10000 bytes, is 5000 frames against the 3000 present, so an ordinary
    // truncated copy is covered beside the extreme sizes.
    for (std::uint32_t claimed : {0xFFFFFFFFu, 0x7FFFF000u, 10000u}) {
        SCOPED_TRACE(claimed);
        std::string file = riff(pcmFmt(1, 16) + "data" + le32(claimed) + samples16(v));
        std::string p = dir.path("claims.wav");
        writeBytes(p, file);
        std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->len, 3000);
        std::vector<std::int16_t> got;
        std::vector<std::int16_t> buf(1024);
        // Reads first and tests afterwards, so the last block is a partly filled one: three reads
        // give 3072 frames, and 3000 - 2048 = 952 of the last block are real.
        do {
            s->read(buf.data(), 1024);
            got.insert(got.end(), buf.begin(), buf.end());
        } while (!s->atEnd());
        ASSERT_EQ(got.size(), 3072u);
        EXPECT_EQ(s->validFrames(1024), 3000 - 2048);
        EXPECT_EQ(std::vector<std::int16_t>(got.begin(), got.begin() + 3000), v);

        // Appends 200 bytes, which are 100 frames, to the file while the source has it open.
        std::ofstream(p, std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(v.data()), 200);
        // Looks at the file's size again and takes the new frames into len. The header is
        // unchanged, so the growth can come from nowhere else.
        s->confirmEnd();
        EXPECT_EQ(s->len, 3100);
    }
}

TEST_F(wavfileTest, streamedReadsEqualOneShotForRandomSizes) {
    std::vector<std::int16_t> all(2 * 9000);
    // The fixed seed makes the samples and the block sizes below the same in each run, so a
    // failure can be repeated.
    std::mt19937 rng(7);
    for (auto& v : all)
        v = static_cast<std::int16_t>(rng());
    std::string file = riff(pcmFmt(2, 16) + chunk("data", samples16(all)));
    auto oneShot = open(file);
    ASSERT_NE(oneShot, nullptr);
    // Asks for 500 frames beyond the 9000 in the file, so the comparison covers the passage from
    // data to silence as well.
    auto expect = testsupport::readAll<std::int16_t>(*oneShot, 9500, 4096);
    for (int round = 0; round < 5; ++round) {
        auto s = open(file);
        std::vector<std::int16_t> got;
        while (got.size() < expect.size()) {
            // Between 1 and 3000 frames, but no more than remain. The sizes count samples, two to
            // a stereo frame, hence the halving, and the loop ends on the exact total.
            std::size_t n =
                std::min<std::size_t>(1 + rng() % 3000, (expect.size() - got.size()) / 2);
            std::vector<std::int16_t> piece(n * 2);
            s->read(piece.data(), static_cast<std::uint16_t>(n));
            got.insert(got.end(), piece.begin(), piece.end());
        }
        ASSERT_EQ(got, expect) << round;
    }
}

TEST_F(wavfileTest, sinkWritesTheFortySixByteHeader) {
    struct caseT {
        sft f;
        std::int32_t rate;
        int channels, align, bits;
    } cases[] = {
        {M8::format, 8000, 1, 1, 8},    {S8::format, 11025, 2, 2, 8},
        {M16::format, 8000, 1, 2, 16},  {S16::format, 44100, 2, 4, 16},
        {M32::format, 16000, 1, 4, 32}, {S32::format, 22050, 2, 8, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.f.code));
        std::string p = dir.path("out.wav");
        {
            // The inner scope destroys the sink before the file is read, since the frames and the
            // final sizes are not certain to be on disk earlier.
            std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), c.rate, c.f));
            ASSERT_FALSE(k->Error());
            std::vector<std::uint8_t> frames(10 * c.align, 0x42);
            k->write(frames.data(), 10);
            EXPECT_EQ(k->pos, 10);
        }
        std::string b = readBytes(p);
        // The form's size is the data plus 38, which is the 46-byte header less its first 8 bytes.
        // For 10 frames of 16-bit stereo the data size is 40 and the form size 78.
        std::string expect = "RIFF" + le32(10 * c.align + 38) + "WAVE" + "fmt " + le32(18) +
                             le16(1) + le16(c.channels) + le32(c.rate) + le32(c.rate * c.align) +
                             le16(c.align) + le16(c.bits) + le16(0) + "data" + le32(10 * c.align);
        ASSERT_EQ(b.size(), 46u + 10 * c.align);
        EXPECT_EQ(b.substr(0, 46), expect);
        EXPECT_EQ(b.substr(46), std::string(10 * c.align, '\x42'));
    }
}

TEST_F(wavfileTest, writtenFilesReadBackInEveryFormat) {
    for (sft f : {M8::format, S8::format, M16::format, S16::format, M32::format, S32::format}) {
        SCOPED_TRACE(int(f.code));
        std::string p = dir.path("rt.wav");
        // The shift is the base-2 logarithm of the bytes in a frame, so 300 frames of 32-bit
        // stereo, with shift 3, take 2400 bytes.
        std::vector<std::uint8_t> frames(300 << f.shift);
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<std::uint8_t>(i * 7);
        {
            std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, f));
            k->write(frames.data(), 100);
            // The second write begins 100 frames in, to show that writes join without a gap or an
            // overlap.
            k->write(frames.data() + (100 << f.shift), 200);
        }
        std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->fmt, f);
        EXPECT_EQ(s->fmt.shift, f.shift);
        EXPECT_EQ(s->len, 300);
        std::vector<std::uint8_t> back(frames.size());
        s->read(back.data(), 300);
        EXPECT_EQ(back, frames);
    }
}

TEST_F(wavfileTest, headerIsRefreshedEverySecondOfFrames) {
    std::string p = dir.path("long.wav");
    std::vector<std::int16_t> block(2048, 3);
    // Reads the file anew on each call, so it shows the header a second program would find while
    // the sink is still open.
    auto dataSizeOnDisk = [&] { return fieldAt(readBytes(p).substr(0, 46), 42); };
    {
        std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
        // Three blocks make 6144 frames, below the 8000 of one second, so they wait in memory and
        // the header still says 0.
        for (int i = 0; i < 3; ++i)
            k->write(block.data(), 2048);
        EXPECT_EQ(dataSizeOnDisk(), 0u); // 6144 frames: not yet a second
        k->write(block.data(), 2048);    // the 4th write, at 8192 frames
        EXPECT_EQ(dataSizeOnDisk(), 8192u * 2);
        EXPECT_EQ(readBytes(p).size(), 46u + 8192 * 2) << "the frames it counts are there";
        for (std::int32_t done = 4 * 2048; done < 300000;) {
            // The last write is shorter, as 300000 is not a multiple of 2048: 146 blocks leave 992
            // frames.
            std::uint16_t n = static_cast<std::uint16_t>(std::min(2048, 300000 - done));
            k->write(block.data(), n);
            done += n;
            // A crash loses about a second at most: header and data lag by less.
            ASSERT_LT(std::int64_t{done} * 2 - dataSizeOnDisk(), 8000 * 2 + 2048 * 2) << done;
        }
        EXPECT_EQ(k->pos, 300000);
    }
    std::string b = readBytes(p);
    EXPECT_EQ(b.size(), 46u + 600000);
    // Destruction brings both size fields up to the full length, including frames written since
    // the last refresh.
    EXPECT_EQ(fieldAt(b, 42), 600000u);
    EXPECT_EQ(fieldAt(b, 4), 600038u);
}

// The limit here is time, not space: at a low rate the buffer alone would hold back several
// seconds of sound.
TEST_F(wavfileTest, sinkGathersAtMostOneSecondAtItsRate) {
    // 8000 Hz 8-bit mono: one second is 8000 bytes, well below the buffer.
    std::string p = dir.path("slow.wav");
    std::vector<std::uint8_t> block(1000, 7);
    std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M8::format));
    for (int i = 0; i < 7; ++i)
        k->write(block.data(), 1000);
    EXPECT_EQ(readBytes(p).size(), 46u) << "7000 frames wait";
    // This write completes the 8000th frame, and with it everything gathered goes to the file.
    k->write(block.data(), 1000);
    EXPECT_EQ(readBytes(p).size(), 46u + 8000) << "the second is written out";
}

TEST_F(wavfileTest, sinkSeekOnlyCutsBackwards) {
    std::string p = dir.path("cut.wav");
    std::vector<std::int16_t> block = ramp(1000);
    std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
    k->write(block.data(), 1000);
    // A seek to the current end and one beyond it both leave pos at 1000; the sink does not fill a
    // gap with silence.
    k->seek(1000);
    k->seek(5000);
    EXPECT_EQ(k->pos, 1000);
    // The 1000 frames were still waiting in memory. The cut puts the 600 that remain into the
    // file, 1200 bytes, together with a matching header.
    k->seek(600);
    EXPECT_EQ(k->pos, 600);
    std::string b = readBytes(p);
    EXPECT_EQ(b.size(), 46u + 1200);
    EXPECT_EQ(fieldAt(b, 42), 1200u); // the header is rewritten at once
    k->write(block.data(), 10);       // writing goes on at the cut
    // Ten frames would otherwise stay in memory and the next check would find nothing. The cast is
    // valid because openWavFileSink made this object.
    static_cast<wavfoutpcm&>(*k).flush();
    // The frame at position 600 is the first of the new block, 1, and not the 601 that stood there
    // before the cut.
    EXPECT_EQ(readBytes(p).substr(46 + 1200, 2), samples16({1}));
    // A negative position counts as 0 and cuts the recording to nothing.
    k->seek(-5);
    EXPECT_EQ(k->pos, 0);
    EXPECT_EQ(readBytes(p).size(), 46u);
    k.reset();
    std::string empty = readBytes(p);
    EXPECT_EQ(empty.size(), 46u);
    EXPECT_EQ(fieldAt(empty, 42), 0u);
    // With no data the form size is just the 38 bytes of header that follow the field.
    EXPECT_EQ(fieldAt(empty, 4), 38u);
}

TEST_F(wavfileTest, sinkThatCannotBeCreatedReportsError) {
    std::unique_ptr<sndsnk> k(
        openWavFileSink(dir.path("no/such/dir.wav").c_str(), 8000, M16::format));
    // The sink exists even though its file does not, so a caller must ask Error() and cannot rely
    // on a null check.
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(k->Error());
    std::int16_t s[4] = {};
    k->write(s, 4); // harmless
    // A sink that never had a file still counts the frames given to it. One that fails later, as
    // in the next test, keeps pos where the file ends.
    EXPECT_EQ(k->pos, 4);
    std::unique_ptr<sndsnk> bad(openWavFileSink(dir.path("bad.wav").c_str(), 8000, sft{7, 2}));
    EXPECT_TRUE(bad->Error());
    // The format is checked before the file is created, so a refused format leaves no empty file
    // behind.
    EXPECT_FALSE(platform::fileExists(dir.path("bad.wav")));
}

TEST_F(wavfileTest, failedWriteEndsTheRecordingWithWhatWasWritten) {
    std::string p = dir.path("full.wav");
    std::vector<std::int16_t> a = ramp(100, 1), b = ramp(100, 1001), c = ramp(100, 2001);
    {
        std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
        k->write(a.data(), 100);
        EXPECT_FALSE(k->Error());
        // The next write seen by the file layer fails; 0 switches the failure off again. The 100
        // frames of the first block are still waiting in memory at this point.
        platform::failNthWrite(1);
        k->write(b.data(), 100);
        platform::failNthWrite(0);
        EXPECT_TRUE(k->Error());
        // The failure keeps the system's error number, so a caller can tell a full disk from other
        // causes.
        EXPECT_EQ(static_cast<wavfoutpcm&>(*k).failure(), ENOSPC);
        EXPECT_EQ(k->pos, 100) << "the frames before the failure";
        k->write(c.data(), 100); // ignored: the recording has ended
        EXPECT_EQ(k->pos, 100);
        std::string now = readBytes(p);
        // The first block was merely gathered when the failure came, and it still reaches the
        // file; nothing of the second block does.
        EXPECT_EQ(now.size(), 46u + 200);
        EXPECT_EQ(fieldAt(now, 42), 200u) << "the header says so at once";
    }
    std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->len, 100);
    // The sink was destroyed after its failure, and that must not damage the file: the reader
    // finds the first block whole.
    EXPECT_EQ(testsupport::readAll<std::int16_t>(*s, 100), a);
}

TEST_F(wavfileTest, readerFollowsAFileBeingRecorded) {
    std::string p = dir.path("rec.wav");
    std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
    std::vector<std::int16_t> block = ramp(2048);
    k->write(block.data(), 2048);
    std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
    ASSERT_NE(s, nullptr);
    // The 2048 frames are below one second, so the sink still holds them and the reader finds a
    // file with a header and no data.
    EXPECT_EQ(s->len, 0); // the header on disk still says 0
    std::vector<std::int16_t> buf(2048);
    s->read(buf.data(), 2048);
    EXPECT_TRUE(s->atEnd());
    EXPECT_EQ(buf[0], 0);

    for (int i = 0; i < 107; ++i) // past 220500 frames: the header catches up
        k->write(block.data(), 2048);
    // The earlier read moved pos to 2048 although it returned silence, so the reader has to go
    // back to see the first block.
    s->seek(0);
    s->read(buf.data(), 2048);
    EXPECT_EQ(buf, block); // a read that straddles len asks the file again
    // A refresh falls on each fourth block, where 8192 frames exceed one second. 108 is a multiple
    // of 4, so the last block is on disk too and len covers all 221184 frames.
    EXPECT_EQ(s->len, 108 * 2048);
    EXPECT_FALSE(s->atEnd());
}

TEST_F(wavfileTest, readerOfAGrowingFileReadsEveryFrameAtItsPosition) {
    // Silence given past the end moves `pos` and not the file: what is read
    // after the file has grown must be the frames at `pos`, up to the end.
    std::vector<std::int16_t> all = ramp(8 * 1024);
    auto part = [&](int from, int to) {
        return std::vector<std::int16_t>(all.begin() + from, all.begin() + to);
    };
    std::string p = dir.path("growing.wav");
    writeBytes(p, riff(pcmFmt(1, 16) + "data" + le32(0xFFFFFFFF) + samples16(part(0, 1024))));
    std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
    ASSERT_NE(s, nullptr);
    // Appends frames to the open file as a recorder would; the header keeps its size of 0xFFFFFFFF
    // throughout.
    auto grow = [&](int from, int to) {
        std::string more = samples16(part(from, to));
        std::ofstream(p, std::ios::binary | std::ios::app)
            .write(more.data(), static_cast<std::streamsize>(more.size()));
    };
    std::vector<std::int16_t> buf(1024);
    s->read(buf.data(), 1024);
    EXPECT_EQ(buf, part(0, 1024));
    // Nothing is there yet, so this read returns silence and still moves pos from 1024 to 2048.
    s->read(buf.data(), 1024);
    EXPECT_EQ(buf, std::vector<std::int16_t>(1024, 0)) << "not there yet";
    grow(1024, 4096);
    EXPECT_FALSE(s->atEnd()); // as a player asks before each read
    // Frames 1024 to 2047 have arrived in the meantime, but their turn is over. The file must be
    // positioned by pos, or the reader would return them now, 1024 frames late.
    s->read(buf.data(), 1024);
    EXPECT_EQ(buf, part(2048, 3072));
    s->read(buf.data(), 1024);
    EXPECT_EQ(buf, part(3072, 4096));
    grow(4096, 8192);
    for (int from = 4096; from < 8192; from += 1024) {
        // The question itself makes the source notice the growth, so it must be false before each
        // block that exists.
        EXPECT_FALSE(s->atEnd());
        s->read(buf.data(), 1024);
        EXPECT_EQ(buf, part(from, from + 1024)) << from;
    }
    EXPECT_TRUE(s->atEnd());
    // A seek goes back to the frames there, wherever the file was read last.
    s->seek(1500);
    s->read(buf.data(), 1024);
    EXPECT_EQ(buf, part(1500, 2524));
}

namespace {

// One step of a sink's life: write `n` fresh frames, or seek to frame `n`.
struct sinkop {
    char kind; // 'w' or 's'
    // Up to 65535 for a write, the most that one call can take; for a seek it may be negative or
    // beyond the end.
    int n;
};

std::vector<sinkop> repeatWrites(int count, int frames) {
    return std::vector<sinkop>(static_cast<std::size_t>(count), sinkop{'w', frames});
}

// Takes its left side by value and appends to that copy, so a row can join a run of equal writes
// to single steps that follow.
std::vector<sinkop> operator+(std::vector<sinkop> a, const std::vector<sinkop>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the expected header from the format alone, independent of the sink: 16-bit stereo has
// shift 2, so 4 bytes to a frame.
std::string headerFor(sft f, std::int32_t rate, std::uint32_t dataBytes) {
    const std::uint32_t align = 1u << f.shift;
    return "RIFF" + le32(dataBytes + 38) + "WAVE" + "fmt " + le32(18) + le16(1) +
           le16(f.stereo() ? 2 : 1) + le32(rate) + le32(rate * align) + le16(align) +
           le16(f.bitsPerSample()) + le16(0) + "data" + le32(dataBytes);
}

} // namespace

// The writer gathers frames before they reach the file. Whatever the sizes of
// the writes and wherever the cuts fall, the closed file is the header plus
// the frames that survived, and while it is open the file never falls more
// than one buffer behind, never holds a frame that was cut off, and always
// holds the frames its header counts.
TEST_F(wavfileTest, bufferedSinkFileEqualsTheFramesWrittenForAnySequence) {
    // The buffer size is given in bytes. Halving it gives frames of 16-bit mono, so this count is
    // used in the M16 rows alone.
    const int bufFrames = static_cast<int>(wavWriteBufferBytes / 2); // M16
    struct caseT {
        const char* what;
        sft f;
        std::vector<sinkop> ops;
    } cases[] = {
        {"writes below the buffer", M16::format, {{'w', 100}, {'w', 2048}, {'w', 2048}}},
        {"record buffers filling it several times", M16::format, repeatWrites(20, 2048)},
        {"a write equal to the buffer", M16::format, {{'w', bufFrames}, {'w', 1}}},
        {"a write of several buffers, unaligned",
         M16::format,
         {{'w', 3}, {'w', 40000}, {'w', bufFrames - 3}, {'w', 5}}},
        {"seek back into buffered frames", M16::format,
         repeatWrites(3, 2048) + std::vector<sinkop>{{'s', 5000}, {'w', 10}}},
        {"seek back into frames already in the file", M16::format,
         repeatWrites(10, 2048) + std::vector<sinkop>{{'s', 1000}, {'w', 2048}, {'s', 1500}}},
        {"seek to the buffer's first frame",
         M16::format,
         {{'w', bufFrames}, {'w', 700}, {'s', bufFrames}, {'w', 9}}},
        {"seek before frame 0, then forward (ignored)",
         M16::format,
         {{'w', 500}, {'s', -5}, {'w', 7}, {'s', 100}}},
        {"header refresh crossed, then a cut before it", M16::format,
         repeatWrites(110, 2048) + std::vector<sinkop>{{'s', 220000}, {'w', 100}}},
        {"8-byte frames, largest writes",
         S32::format,
         {{'w', 5000}, {'w', 4096}, {'s', 4000}, {'w', 65535}, {'w', 65535}}},
        {"8-bit mono, odd sizes", M8::format, {{'w', 32767}, {'w', 2}, {'s', 32768}, {'w', 1}}},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one name, so opening a sink must also discard the longer file that an
        // earlier row may have left.
        const std::string p = dir.path("buffered.wav");
        const std::size_t frameBytes = std::size_t{1} << c.f.shift;
        std::string model; // the frames the file should hold, as bytes
        {
            std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, c.f));
            ASSERT_FALSE(k->Error());
            for (std::size_t i = 0; i < c.ops.size(); ++i) {
                const sinkop& op = c.ops[i];
                if (op.kind == 'w') {
                    std::string frames(static_cast<std::size_t>(op.n) * frameBytes, '\0');
                    // Fresh random bytes for each write make a frame left over from before a cut
                    // differ from the one that replaced it.
                    for (char& ch : frames)
                        ch = static_cast<char>(rng());
                    k->write(frames.data(), static_cast<std::uint16_t>(op.n));
                    model += frames;
                } else {
                    k->seek(op.n);
                    // The model follows the sink's rule: a negative target means 0, and a target
                    // at or past the end changes nothing. With 507 frames less a cut to 0 and 7
                    // new ones, a seek to 100 leaves 7.
                    std::size_t keep = static_cast<std::size_t>(std::max(op.n, 0)) * frameBytes;
                    if (keep < model.size())
                        model.resize(keep);
                }
                ASSERT_EQ(k->pos, static_cast<std::int32_t>(model.size() / frameBytes)) << i;
                const std::string disk = readBytes(p);
                ASSERT_GE(disk.size(), 46u) << i;
                // The check above guarantees at least 46 bytes, so this subtraction cannot wrap
                // around.
                const std::size_t onDisk = disk.size() - 46;
                ASSERT_LE(onDisk, model.size()) << i;
                // What is missing from the file is what the sink holds, so the difference can be
                // no larger than its buffer.
                ASSERT_LE(model.size() - onDisk, wavWriteBufferBytes) << i;
                // Frames must go to the file before the header that counts them. In the other
                // order a reader could be promised data that is not there.
                ASSERT_GE(onDisk, fieldAt(disk, 42)) << i;
                // The file must be an exact beginning of the model, which also rules out bytes
                // from before a cut.
                ASSERT_TRUE(disk.compare(46, onDisk, model, 0, onDisk) == 0) << i;
            }
            EXPECT_FALSE(k->Error());
        }
        const std::string disk = readBytes(p);
        ASSERT_EQ(disk.size(), 46 + model.size());
        EXPECT_EQ(disk.substr(0, 46),
                  headerFor(c.f, 8000, static_cast<std::uint32_t>(model.size())));
        EXPECT_TRUE(disk.compare(46, std::string::npos, model) == 0);
    }
}

TEST_F(wavfileTest, failedFlushKeepsOnlyTheFramesAlreadyInTheFile) {
    // 9000 frames are in the file (a second passed: the header refresh wrote
    // them out), 1000 more wait. The next write's own report to the file
    // layer passes (1st); writing the full buffer out fails (2nd): the file
    // keeps the 9000, whole.
    std::string p = dir.path("fullflush.wav");
    std::vector<std::int16_t> a = ramp(10000, 1), b = ramp(20000, -20000);
    {
        std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
        // 9000 frames exceed one second, so this single write is enough to send them all to the
        // file.
        k->write(a.data(), 9000);
        k->write(a.data() + 9000, 1000);
        platform::failNthWrite(2);
        // 20000 frames are 40000 bytes, enough to fill the buffer together with the 1000 frames
        // waiting, so the sink has to write it out during this call.
        k->write(b.data(), 20000);
        platform::failNthWrite(0);
        EXPECT_TRUE(k->Error());
        // The position falls back from 10000 to 9000: frames that were accepted but had not
        // reached the file are no longer counted.
        EXPECT_EQ(k->pos, 9000);
    }
    std::unique_ptr<sndsrc> s(openWavFileSource(p.c_str()));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->len, 9000);
    EXPECT_EQ(testsupport::readAll<std::int16_t>(*s, 9000),
              std::vector<std::int16_t>(a.begin(), a.begin() + 9000));
}

// Whatever write of a recording fails, the file is a valid WAV whose header
// counts exactly the frames it holds, and they are the first frames written.
TEST_F(wavfileTest, failingEachWriteOfARecordingLeavesAWholeShorterFile) {
    std::vector<std::int16_t> all = ramp(60000, 5);
    // One complete recording: 29 blocks of 2048 frames, a last one of 608, then a cut of the final
    // 3000. Running the same steps each time is what makes the nth write mean the same thing in
    // each run.
    auto record = [&](const std::string& p) {
        std::unique_ptr<sndsnk> k(openWavFileSink(p.c_str(), 8000, M16::format));
        for (std::size_t at = 0; at < all.size(); at += 2048)
            k->write(all.data() + at,
                     static_cast<std::uint16_t>(std::min<std::size_t>(2048, all.size() - at)));
        // The target is relative to pos, which is lower after a failure. If fewer than 3000 frames
        // remain it is negative, and the sink takes that as 0.
        k->seek(k->pos - 3000);
        // The result is taken before the sink is destroyed, so a failure while it closes does not
        // show up here.
        return k->Error();
    };
    // A clean run measures how many writes a recording makes. The counter runs on across sinks, so
    // the difference is needed.
    long long before = platform::writesCounted();
    ASSERT_FALSE(record(dir.path("clean.wav")));
    long long writes = platform::writesCounted() - before;
    ASSERT_GT(writes, 30);
    // Goes one past the number of writes in a clean run, so the loop ends with a recording in
    // which the failure has nothing left to hit.
    for (long long n = 1; n <= writes + 1; ++n) {
        SCOPED_TRACE(n);
        std::string p = dir.path("n" + std::to_string(n) + ".wav");
        platform::failNthWrite(static_cast<int>(n));
        bool failed = record(p);
        // Must be switched off before the next round, or a failure that did not fire would be left
        // armed for later writes.
        platform::failNthWrite(0);
        std::string b = readBytes(p);
        if (!failed) { // the failure hit the final header, which is written again
            // 57000 frames remain after the cut, so an undisturbed file has 114046 bytes.
            EXPECT_EQ(b.size(), 46u + 2 * (all.size() - 3000));
        }
        ASSERT_GE(b.size(), 46u);
        // Holds for any length the failure may leave, so the test need not know which write was
        // hit.
        EXPECT_EQ(fieldAt(b, 42), b.size() - 46);
        // Compares with the same number of bytes from the start of the input: the file may be
        // short, but it must not have a gap or a repeated block.
        EXPECT_EQ(b.compare(46, std::string::npos,
                            std::string(reinterpret_cast<const char*>(all.data()), b.size() - 46)),
                  0);
    }
}

// The kept line form of sound files: what calls play from it is bit for bit
// what the conversion chain gives, for every kind of file and however the
// calls' reads interleave; a changed file is converted again; the budget
// drops the least recently played copies; what cannot be played is not kept.
#include "telephony/soundcache.h"

#include "gen/conv.h"
#include "gen/rateconv.h"
#include "support/scratchdir.h"
#include "support/soxrun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

using telephony::openLineForm;
using telephony::soundcache;
using testsupport::runSox;
using testsupport::scratchdir;

constexpr std::uint16_t block = 4096;

// A source as a line takes it: through the line's own conversions (which
// leave the line form as it is), in blocks, the last one cut to its valid
// frames. Reads one block at a time: call step() until it returns false.
class linereader {
public:
    explicit linereader(sndsrc* s)
        : src(convertSample(convertSampleRate(s, 8000), M16::format)), buf(block) {}

    bool ok() const { return src && !src->Error(); }
    bool step() {
        if (!ok() || src->atEnd())
            return false;
        src->read(buf.data(), block);
        std::size_t n = src->atEnd() ? static_cast<std::size_t>(src->validFrames(block)) : block;
        heard.insert(heard.end(), buf.begin(), buf.begin() + static_cast<long>(n));
        return true;
    }
    std::vector<std::int16_t> all() {
        while (step()) {
        }
        return heard;
    }

    std::unique_ptr<sndsrc> src;
    std::vector<std::int16_t> buf;
    std::vector<std::int16_t> heard;
};

std::vector<std::int16_t> chainOf(const std::string& path) {
    return linereader(openLineForm(path.c_str())).all();
}

// A sine of `frames` (sox's length syntax) at `rate` Hz with `channels`,
// coded as `coding` says.
std::string makeSound(const scratchdir& dir, const std::string& name, int rate, int channels,
                      const std::vector<std::string>& coding, const std::string& frames,
                      const std::string& freq = "440") {
    std::vector<std::string> args{"-V1", "-r", std::to_string(rate), "-c", std::to_string(channels),
                                  "-n"};
    args.insert(args.end(), coding.begin(), coding.end());
    args.insert(args.end(), {dir.path(name), "synth", frames, "sine", freq, "gain", "-3"});
    EXPECT_EQ(runSox(args), 0) << name;
    return dir.path(name);
}

const std::vector<std::string> pcm16{"-b", "16", "-e", "signed-integer"};

TEST(soundcache, callsHearExactlyWhatTheChainGivesForEveryKindOfFile) {
    scratchdir dir;
    struct {
        const char* name;
        int rate;
        int channels;
        std::vector<std::string> coding;
        const char* frames;
    } files[] = {
        // Lengths: not a whole block, exactly three blocks of the line form,
        // and short of one block.
        {"s16_44k.wav", 44100, 2, pcm16, "3.3"},
        {"m16_8k.wav", 8000, 1, pcm16, "12288s"},
        {"m8_11k.wav", 11025, 1, {"-b", "8", "-e", "unsigned-integer"}, "1.7"},
        {"s16_22k.wav", 22050, 2, pcm16, "777s"},
        {"mulaw.wav", 8000, 1, {"-e", "mu-law"}, "10000s"},
        {"gsm.wav", 8000, 1, {"-e", "gsm-full-rate"}, "8000s"},
    };
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(makeSound(dir, f.name, f.rate, f.channels, f.coding, f.frames));
    // And a sound of no frames at all: a 16-bit mono header with an empty data chunk.
    static const unsigned char emptyWav[44] = {
        'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x40, 0x1F, 0,   0,   0x80, 0x3E,
        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
    std::ofstream(dir.path("empty.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(emptyWav), sizeof emptyWav);
    paths.push_back(dir.path("empty.wav"));
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::vector<std::int16_t> want = chainOf(path);
        soundcache cache;
        // The first call is ahead by two blocks, the second catches up and
        // overtakes it, a third starts when the copy is complete.
        linereader first(cache.open(path.c_str()));
        linereader second(cache.open(path.c_str()));
        ASSERT_TRUE(first.ok() && second.ok());
        first.step();
        first.step();
        while (second.step())
            first.step();
        EXPECT_EQ(first.all(), want);
        EXPECT_EQ(second.heard, want);
        EXPECT_EQ(linereader(cache.open(path.c_str())).all(), want);
        EXPECT_EQ(cache.files(), 1u);
    }
}

TEST(soundcache, aChangedFileIsConvertedAgainWhileOldCallsPlayOn) {
    scratchdir dir;
    std::string path = makeSound(dir, "ogm.wav", 16000, 1, pcm16, "20000s", "440");
    std::vector<std::int16_t> before = chainOf(path);
    soundcache cache;
    linereader old(cache.open(path.c_str()));
    old.step();

    // The same size, another sound, put in place by rename (a new inode) and
    // then written over in place with an older modification time.
    std::string other = makeSound(dir, "new.wav", 16000, 1, pcm16, "20000s", "1000");
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    std::vector<std::int16_t> after = chainOf(path);
    ASSERT_NE(after, before);
    EXPECT_EQ(linereader(cache.open(path.c_str())).all(), after);
    EXPECT_EQ(old.all(), before);

    std::string third = makeSound(dir, "third.wav", 16000, 1, pcm16, "20000s", "2000");
    {
        std::ifstream in(third, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::in);
        out << in.rdbuf();
    }
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(linereader(cache.open(path.c_str())).all(), chainOf(path));
    EXPECT_NE(chainOf(path), after);
    EXPECT_EQ(cache.files(), 1u);
}

TEST(soundcache, theBudgetDropsTheLeastRecentlyPlayedCopies) {
    scratchdir dir;
    std::vector<std::string> paths;
    for (const char* n : {"a.wav", "b.wav", "c.wav"})
        paths.push_back(makeSound(dir, n, 8000, 1, pcm16, "8000s"));
    // Room for two copies of 8000 frames (16000 bytes each) and one being
    // made (room for its length and a block).
    soundcache cache(50000);
    for (const std::string& p : paths)
        linereader(cache.open(p.c_str())).all();
    EXPECT_EQ(cache.files(), 2u);
    EXPECT_LE(cache.bytes(), 50000u);
    // "a" went first; playing it again makes it the newest, dropping "b".
    std::vector<std::int16_t> a = linereader(cache.open(paths[0].c_str())).all();
    EXPECT_EQ(a, chainOf(paths[0]));
    EXPECT_EQ(cache.files(), 2u);
}

TEST(soundcache, whatCannotBePlayedIsNotKept) {
    scratchdir dir;
    std::ofstream(dir.path("bad.wav")) << "not a sound file";
    ::mkdir(dir.path("folder.wav").c_str(), 0700);
    soundcache cache;
    for (const std::string& p :
         {dir.path("missing.wav"), dir.path("bad.wav"), dir.path("folder.wav")}) {
        SCOPED_TRACE(p);
        std::unique_ptr<sndsrc> s(cache.open(p.c_str()));
        EXPECT_TRUE(s == nullptr || s->Error());
    }
    EXPECT_EQ(cache.open(nullptr), nullptr);
    EXPECT_EQ(cache.files(), 0u);
}

} // namespace

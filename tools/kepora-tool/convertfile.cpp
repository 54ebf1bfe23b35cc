// The conversion shared by the convert and line commands.
#include "convertfile.h"

#include "gen/conv.h"
#include "gen/highpass.h"
#include "gen/rateconv.h"
#include "gen/wavfile.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <unistd.h>

namespace convertfile {

namespace {

// Builds a pull chain over a WAV source, each requested step wrapping the one before, then pumps
// blocks from its top into a writer. The rate and format of that top source, not the requested
// steps, set up the writer, size the buffer and appear in the success line. One name table serves
// both lookup directions, so parsed and printed names agree.
constexpr std::uint16_t blockFrames = 4096;

struct namedformat {
    const char* name;
    sft format;
};

constexpr namedformat formats[] = {{"M8", M8::format},   {"S8", S8::format},
                                   {"M16", M16::format}, {"S16", S16::format},
                                   {"M32", M32::format}, {"S32", S32::format}};

} // namespace

const char* formatName(sft f) {
    for (const auto& n : formats)
        if (n.format == f)
            return n.name;
    return "?";
}

std::optional<sft> formatFromName(const std::string& name) {
    for (const auto& n : formats)
        if (name == n.name)
            return n.format;
    return std::nullopt;
}

std::optional<std::int32_t> parseHz(const std::string& text) {
    std::int32_t v = 0;
    const char* end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so "8000Hz" leaves p short of end and
    // is refused. A value too large for 32 bits sets ec, and "-5" parses but falls to the v < 1
    // test.
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || v < 1)
        return std::nullopt;
    return v;
}

int run(const char* cmd, const std::string& in, const std::string& out, const steps& s) {
    std::unique_ptr<sndsrc> src(openWavFileSource(in.c_str()));
    if (!src) {
        std::fprintf(stderr, "kepora-tool: %s: cannot open %s as a WAV file\n", cmd, in.c_str());
        return 1;
    }
    // Each step takes the chain and hands back its new top (null only when
    // memory ran out, the chain then being gone).
    if (s.highpassHz) {
        // release() empties src before reset() stores the new top, so the chain has one owner
        // throughout.
        src.reset(pHighPass{*s.highpassHz}.execute(src.release()));
        if (!src) {
            std::fprintf(stderr, "kepora-tool: %s: out of memory\n", cmd);
            return 1;
        }
    }
    if (s.rateHz) {
        const std::int32_t from = src->rate;
        src.reset(convertSampleRate(src.release(), *s.rateHz));
        if (!src) {
            std::fprintf(stderr, "kepora-tool: %s: out of memory\n", cmd);
            return 1;
        }
        // A non-null result does not prove that the rate changed, so the rate it reports is
        // checked.
        if (src->rate != *s.rateHz) {
            std::fprintf(stderr, "kepora-tool: %s: cannot convert %s from %d Hz to %d Hz\n", cmd,
                         in.c_str(), from, *s.rateHz);
            return 1;
        }
    }
    if (s.format) {
        src.reset(convertSample(src.release(), *s.format));
        if (!src) {
            std::fprintf(stderr, "kepora-tool: %s: out of memory\n", cmd);
            return 1;
        }
    }

    // The process id keeps simultaneous runs apart, and staying in the directory of out lets
    // rename() work within one file system.
    const std::string tmp = out + ".kepora-" + std::to_string(::getpid()) + ".tmp";
    std::unique_ptr<wavfoutpcm> sink(new (std::nothrow)
                                         wavfoutpcm(tmp.c_str(), src->rate, src->fmt));
    if (!sink || sink->Error()) {
        sink.reset();
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "kepora-tool: %s: cannot create %s\n", cmd, out.c_str());
        return 1;
    }
    // Bytes are frames shifted left by fmt.shift: a shift of 1 gives 4096 << 1 = 8192.
    std::vector<unsigned char> buf(std::size_t{blockFrames} << src->fmt.shift);
    for (;;) {
        src->read(buf.data(), blockFrames);
        // The end test follows the read, so this block may be partly filled or hold no valid
        // frames.
        if (src->atEnd()) {
            int valid = src->validFrames(blockFrames);
            if (valid > 0)
                sink->write(buf.data(), static_cast<std::uint16_t>(valid));
            break;
        }
        sink->write(buf.data(), blockFrames);
        if (sink->Error())
            break;
    }
    sink->flush(); // buffered frames count for the success reported below
    // Error and frame count must be read before the reset destroys the sink.
    const bool failed = sink->Error();
    const std::int32_t frames = sink->pos;
    sink.reset(); // writes the final header and closes the file
    // After a failed write the || skips the rename, leaving out untouched.
    if (failed || std::rename(tmp.c_str(), out.c_str()) != 0) {
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "kepora-tool: %s: cannot write %s\n", cmd, out.c_str());
        return 1;
    }
    std::printf("wrote %s: format=%s rate=%d frames=%d\n", out.c_str(), formatName(src->fmt),
                src->rate, frames);
    return 0;
}

} // namespace convertfile

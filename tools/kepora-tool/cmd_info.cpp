// kepora-tool info FILE: prints the format, rate and length of a WAV file as
// the program's reader sees it after opening, one line:
//   format=M16 rate=8000 frames=N
// For compressed files the length is the reader's estimate before decoding.
#include "gen/gensnd.h"
#include "gen/wavfile.h"
#include "toolcommand.h"

#include <cstdio>
#include <memory>

namespace {

const char* formatName(sft f) {
    switch (f.code) {
    case 2:
        return "M8";
    case 3:
        return "S8";
    case 4:
        return "M16";
    case 5:
        return "S16";
    case 8:
        return "M32";
    case 9:
        return "S32";
    default:
        return "?";
    }
}

int runInfo(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::fprintf(stderr, "usage: kepora-tool info FILE\n");
        return 2;
    }
    std::unique_ptr<sndsrc> src(openWavFileSource(args[0].c_str()));
    if (!src) {
        std::fprintf(stderr, "kepora-tool: info: cannot open %s as a WAV file\n", args[0].c_str());
        return 1;
    }
    std::printf("format=%s rate=%d frames=%d\n", formatName(src->fmt), src->rate, src->len);
    return 0;
}

const toolcommand info("info", "FILE", runInfo);

} // namespace

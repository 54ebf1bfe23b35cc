// kepora-tool level FILE: the levels the program's meters and silence
// detector see, one line per block of 2048 frames:
//   FRAME left=DB right=DB [rms=DB]
// FRAME is the block's first frame; left and right are the peak levels
// (getMaxDB), rms the mean-square level (getRMSDB), given for 16-bit mono
// sources only. The last block is measured over its valid frames.
#include "convertfile.h"
#include "gen/wavfile.h"
#include "toolcommand.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr std::uint16_t blockFrames = 2048;

int runLevel(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        std::fprintf(stderr, "usage: kepora-tool level FILE\n");
        return 2;
    }
    std::unique_ptr<sndsrc> src(openWavFileSource(args[0].c_str()));
    if (!src) {
        std::fprintf(stderr, "kepora-tool: level: cannot open %s as a WAV file\n", args[0].c_str());
        return 1;
    }
    const bool mono16 = src->fmt == M16::format;
    std::vector<unsigned char> buf(std::size_t{blockFrames} << src->fmt.shift);
    for (;;) {
        const std::int32_t first = src->pos;
        src->read(buf.data(), blockFrames);
        const bool end = src->atEnd();
        const int valid = end ? src->validFrames(blockFrames) : blockFrames;
        if (valid > 0) {
            const auto n = static_cast<std::uint16_t>(valid);
            levdbstereo peak = src->fmt.getMaxDB(buf.data(), n);
            if (mono16)
                std::printf("%d left=%d right=%d rms=%d\n", first, int(peak.left), int(peak.right),
                            int(M16::getRMSDB(buf.data(), n)));
            else
                std::printf("%d left=%d right=%d\n", first, int(peak.left), int(peak.right));
        }
        if (end)
            break;
    }
    return 0;
}

const toolcommand level("level", "FILE", runLevel);

} // namespace

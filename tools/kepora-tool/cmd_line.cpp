// kepora-tool line IN OUT: what a caller hears of a greeting. The same chain
// a telephone line plays through: the 350 Hz telephone filter, the rate
// conversion to 8000 Hz and the narrowing to 16-bit mono
// (convert --highpass 350 --rate 8000 --format M16).
#include "convertfile.h"
#include "toolcommand.h"

#include <cstdio>

namespace {

int runLine(const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[0].size() > 1 && args[0][0] == '-') ||
        (args[1].size() > 1 && args[1][0] == '-')) {
        std::fprintf(stderr, "usage: kepora-tool line IN OUT\n");
        return 2;
    }
    convertfile::steps s;
    s.highpassHz = 350;
    s.rateHz = 8000;
    s.format = M16::format;
    return convertfile::run("line", args[0], args[1], s);
}

const toolcommand line("line", "IN OUT", runLine);

} // namespace

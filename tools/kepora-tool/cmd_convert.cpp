// kepora-tool convert IN OUT [--highpass HZ] [--rate HZ] [--format FORMAT]:
// converts a WAV file with the program's own sound library, applying in this
// order the telephone filter at the file's rate, the rate conversion and the
// format conversion, and writes OUT with the program's own WAV writer.
#include "convertfile.h"
#include "toolcommand.h"

#include <cstdio>

namespace {

int usage(const char* why) {
    std::fprintf(stderr, "kepora-tool: convert: %s\n", why);
    std::fprintf(stderr, "usage: kepora-tool convert IN OUT [--highpass HZ] [--rate HZ] "
                         "[--format M8|S8|M16|S16|M32|S32]\n");
    return 2;
}

int runConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    convertfile::steps s;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--highpass" || a == "--rate" || a == "--format") {
            if (i + 1 >= args.size())
                return usage((a + " needs a value").c_str());
            const std::string& v = args[++i];
            if (a == "--format") {
                s.format = convertfile::formatFromName(v);
                if (!s.format)
                    return usage(("unknown format " + v).c_str());
            } else {
                auto hz = convertfile::parseHz(v);
                if (!hz)
                    return usage((a + " takes a whole number of hertz above 0").c_str());
                (a == "--rate" ? s.rateHz : s.highpassHz) = hz;
            }
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            return usage(("unknown option " + a).c_str());
        files.push_back(a);
    }
    if (files.size() != 2)
        return usage("want an input and an output file");
    return convertfile::run("convert", files[0], files[1], s);
}

const toolcommand convert("convert", "IN OUT [--highpass HZ] [--rate HZ] [--format FORMAT]",
                          runConvert);

} // namespace

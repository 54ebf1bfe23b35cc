// Fuzz target for the single-instance socket's request lines: what a later
// copy (or any process of the same user) writes is cut into lines and each
// made fit for the log and the handlers. The input is the bytes sent. Every
// line taken is at most 200 characters without control characters, and each
// line end gives one line.
#include "fuzzscratch.h"

#include "platform/shell/singleinstance.h"

#include <cstdint>
#include <string>
#include <string_view>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::size_t ends = 0;
    for (char c : in)
        ends += c == '\n';
    std::size_t lines = 0;
    std::string line;
    while (platform::singleinstance::takeRequestLine(in, line)) {
        ++lines;
        check(line.size() <= 200);
        check(fuzz::oneLine(line));
    }
    check(lines == ends && in.find('\n') == std::string::npos);
    return 0;
}

#include "platform/base/log.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<bool> quietFlag{false};
}

void logLine(std::string_view area, std::string_view text) {
    if (quietFlag.load(std::memory_order_relaxed))
        return;
    std::string line = "kepora: ";
    line.append(area).append(": ").append(text).push_back('\n');
    // One write(2) per line keeps lines from different threads whole.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void setLogQuiet(bool quiet) {
    quietFlag.store(quiet, std::memory_order_relaxed);
}

} // namespace platform

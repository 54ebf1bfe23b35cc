/*
 * Sends programming-error warnings through one atomic function pointer that starts at the stderr
 * handler, so showAssertBox() works before any handler is set.
 */
#include "platform/base/assertbox.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<asserthandler> currentHandler{&stderrAssertHandler};
}

assertanswer stderrAssertHandler(std::string_view caption, int line) {
    std::string text(caption);
    text.append(": line ").append(std::to_string(line)).push_back('\n');
    // One write(2) so that the line stays whole beside other threads' output.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    return assertanswer::retry;
}

assertanswer showAssertBox(std::string_view caption, int line) {
    return currentHandler.load()(caption, line);
}

// Null is turned into the default, so showAssertBox() never calls a null pointer.
asserthandler setAssertHandler(asserthandler handler) {
    return currentHandler.exchange(handler ? handler : &stderrAssertHandler);
}

} // namespace platform

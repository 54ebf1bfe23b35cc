// What the program writes to stderr while a step of a test runs, and how often
// a line stands in it. Header-only.
#pragma once

#include "platform/base/log.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// What goes to stderr while `run` runs.
inline std::string stderrOf(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// What the program logs while `run` runs, for tests that keep the log quiet
// otherwise: it speaks for the step, and is quiet again after it.
inline std::string logOf(const std::function<void()>& run) {
    platform::setLogQuiet(false);
    std::string out = stderrOf(run);
    platform::setLogQuiet(true);
    return out;
}

// How often `what` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace testsupport

// The warning box for programming errors (an impossible sample format): a
// caption naming the source and the line number as its text, with Abort,
// Retry and Ignore. The program's GUI replaces the handler with a real
// message box; the default one, for tests and headless processes, writes
// "<caption>: line N" to stderr and answers Retry. Safe to call from any
// thread; setting the handler is done once at start-up, on the main thread.
#pragma once

#include <string_view>

namespace platform {

enum class assertanswer { abort, retry, ignore };

using asserthandler = assertanswer (*)(std::string_view caption, int line);

// Shows the box through the current handler and returns the answer. The
// caller acts on it (Abort ends the process).
assertanswer showAssertBox(std::string_view caption, int line);

// Replaces the handler (nullptr restores the default) and returns the
// previous one.
asserthandler setAssertHandler(asserthandler handler);

// The default handler: one line on stderr, answers Retry.
assertanswer stderrAssertHandler(std::string_view caption, int line);

} // namespace platform

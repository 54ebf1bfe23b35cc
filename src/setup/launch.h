// The installer's and uninstaller's dealings with the attendant: asking a
// running one to end (through the single-instance channel, which the
// desktop's frame answers), waiting until it has, and starting the
// installed one.
//
// Loop thread (a QCoreApplication must exist).
#pragma once

#include <string>
#include <sys/types.h>

namespace setup {

enum class endreason {
    install,  // "queryendsession" then "close": it closes without a question
              // and, while answering, leaves its start-at-log-on entry
    uninstall // "uninstall" then "close": it closes without a question
};

// Sends the requests; false when no attendant runs.
bool askAttendantToEnd(endreason reason);

// Waits until no attendant answers, at most `timeoutMs`; false when one
// still does.
bool waitForAttendantToEnd(int timeoutMs);

// The log the started attendant writes to, in its program directory.
inline constexpr const char* logFileName = "orukepora.log";

// Starts `program` in `dir` in a session of its own (it outlives the
// installer), detached: stdin from /dev/null, stdout and stderr appended to
// `dir`/orukepora.log (mode 0600; /dev/null when it cannot be opened).
// False with a sentence in `error` when it cannot be started.
bool startProgram(const std::string& program, const std::string& dir, pid_t& pid,
                  std::string& error);

} // namespace setup

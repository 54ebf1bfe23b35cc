// One line per event on stderr. Never pass a password, a PIN or a remote-access
// code here. Safe to call from any thread; lines are not interleaved.
//
// A line reads "<local time> kepora: <area>: <text>"; the time is left out
// when stderr is the systemd journal, which stamps lines itself. Text from
// outside may be passed as it is: control characters and bytes that are not
// UTF-8 are written as \xNN. A line that repeats is written at most a few
// times a minute (see repeatlimit in logtext.h); a line then says how many
// were left out.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "<time> kepora: <area>: <text>\n" to stderr in one write.
void logLine(std::string_view area, std::string_view text);

// Writes `header` as a line of `area` and then each line of `body` indented,
// cleaned but never held back (for traces the user asked for).
void logBlock(std::string_view area, std::string_view header, std::string_view body);

// Writes the counts of lines left out in minutes that have ended (logging a
// line does it too; call this now and then so that a count is not held back
// until the next line).
void logDue();
// Writes the counts of lines left out so far (at the end of the program).
void flushLog();

// Silences logLine (tests that expect failures keep their output short).
void setLogQuiet(bool quiet);

// While one lives on a thread, the lines that thread logs concern line
// `number`: their text starts "line <number>: ". They nest; the innermost
// counts.
class logcontext {
public:
    explicit logcontext(int number);
    ~logcontext();
    logcontext(const logcontext&) = delete;
    logcontext& operator=(const logcontext&) = delete;

private:
    int previous;
};

// Sends what libraries print on stdio's stderr through the log: each line
// becomes a line of area "library", cleaned and limited as any other.
// Idempotent. Our own lines never pass through stdio.
void captureLibraryOutput();

} // namespace platform

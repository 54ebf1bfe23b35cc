// The monthly call log.
#include "messages/calllog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "config/programdir.h"
#include "messages/infotext.h"
#include "messages/store.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace messages {

namespace {

constexpr std::size_t logTextLength = 77;

// Sends the bytes in as many write calls as it takes: done is the offset of the next byte, so a
// short write resumes there. An interrupted call is repeated, and a return of 0 counts as failure,
// so the loop cannot spin.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string logName(int year, int month) {
    char name[32];
    std::snprintf(name, sizeof name, "log%.2i%.2i.txt", month, year % 100);
    return name;
}

std::string logPath(int year, int month) {
    return config::programFile(logName(year, month));
}

bool appendLogLine(std::string_view path, std::string_view line) {
    if (!platform::writeAllowed())
        return false;
    // Never through a link planted under the name, only into a regular file.
    int fd = platform::openForAppend(path, 0600);
    if (fd < 0) {
        // A folder, a FIFO or a device under the log's name (a link is
        // logged where it is refused) would lose the line unseen.
        const int err = errno;
        if (err != ELOOP)
            platform::logLine("store", "the call log " + std::string(path) +
                                           " cannot be written (" +
                                           (err == EINVAL || err == ENXIO || err == EISDIR
                                                ? std::string("not a regular file")
                                                : std::string(std::strerror(err))) +
                                           "): a line is lost");
        return false;
    }
    // One write of the whole line: appends of two lines never interleave.
    std::string bytes(line);
    bytes += "\r\n";
    bool ok = writeAll(fd, bytes);
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

bool logMessage(msgid id) {
    std::optional<std::string> text = readRecordText(id);
    if (!text)
        return false;
    // The id is itself the time of the call, so a call from 31 January logged after midnight still
    // goes into January's log.
    platform::walltime t = platform::brokenDown(id);
    // A full text of 79 characters loses its last two here; substr takes a shorter one whole.
    return appendLogLine(logPath(t.year, t.month),
                         std::string_view(*text).substr(0, logTextLength));
}

namespace {

std::string unansweredLineAt(const platform::walltime& t, std::string_view callerText) {
    char head[32];
    std::snprintf(head, sizeof head, "%.2i-%.2i-%.2i %.2i:%.2i ", t.year % 100, t.month, t.day,
                  t.hour, t.minute);
    // Replacing control characters keeps a CR or LF in the caller text from splitting the entry.
    // Unlike a message line, this one is not cut to length.
    return head + safeCallerText(callerText) + " [Answer Mode Off]";
}

} // namespace

std::string unansweredLine(const platform::clock& clk, std::string_view callerText) {
    return unansweredLineAt(platform::brokenDown(clk.wallSeconds()), callerText);
}

bool logUnansweredCall(const platform::clock& clk, std::string_view callerText) {
    // One reading of the clock names both the line's time and its month's file.
    platform::walltime t = platform::brokenDown(clk.wallSeconds());
    return appendLogLine(logPath(t.year, t.month), unansweredLineAt(t, callerText));
}

} // namespace messages

#include "platform/base/log.h"

#include "platform/base/logtext.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> quietFlag{false};
// Each thread has its own number, set through logcontext; -1 means none, so 0 is a real line.
thread_local int currentLine = -1;

// Monotonic time, so setting the wall clock does not disturb the limiter's intervals.
std::uint64_t monoMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The variable alone proves nothing, since a process can inherit it and have stderr redirected;
// the device and inode of the real descriptor are compared with it.
bool stderrIsJournal() {
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return isJournalStream(std::getenv("JOURNAL_STREAM"), static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino));
}

std::string prefix(std::string_view area) {
    std::string line;
    if (!stderrIsJournal())
        line = logTimeStamp(std::time(nullptr)) + " ";
    line.append("kepora: ").append(area).append(": ");
    return line;
}

void writeOut(const std::string& line) {
    // One write(2) per line keeps lines from different threads whole.
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void writeSummaries(const repeatlimit::lines& due);

// The counts of lines held back; what is still counted at the end of the
// program is written then. The limiter is never destroyed: lines can still
// come after the exit handlers ran (stdio's last flush of a library's output).
struct limiter {
    std::mutex mtx;
    repeatlimit limit;
    void flushAtExit() {
        repeatlimit::lines due;
        {
            std::lock_guard<std::mutex> lock(mtx);
            limit.flush(due);
        }
        if (!quietFlag.load(std::memory_order_relaxed))
            writeSummaries(due);
    }
};

limiter& theLimiter() {
    // The exit handler calls theLimiter() again only at exit, when this static is already set.
    // Calling it during the initialisation would re-enter it.
    static limiter* l = [] {
        auto* made = new limiter;
        std::atexit([] { theLimiter().flushAtExit(); });
        return made;
    }();
    return *l;
}

void writeSummaries(const repeatlimit::lines& due) {
    for (const auto& [area, text] : due)
        writeOut(prefix(area) + text + "\n");
}

} // namespace

void logLine(std::string_view area, std::string_view text) {
    if (quietFlag.load(std::memory_order_relaxed))
        return;
    std::string body;
    if (currentLine >= 0)
        body = "line " + std::to_string(currentLine) + ": ";
    body += cleanLogText(text, logTextLimit);
    std::string cleanArea = cleanLogText(area, 40);
    limiter& l = theLimiter();
    repeatlimit::lines due;
    bool admitted;
    {
        std::lock_guard<std::mutex> lock(l.mtx);
        admitted = l.limit.admit(cleanArea, body, monoMs(), due);
    }
    writeSummaries(due);
    if (admitted)
        writeOut(prefix(cleanArea) + body + "\n");
}

void logBlock(std::string_view area, std::string_view header, std::string_view body) {
    if (quietFlag.load(std::memory_order_relaxed))
        return;
    std::string out = prefix(cleanLogText(area)) + cleanLogText(header) + "\n";
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view piece = body.substr(pos, end - pos);
        if (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        out.append("    ").append(cleanLogText(piece)).push_back('\n');
        // A final line end adds no empty piece, but an empty line inside is kept: "a\n\nb\n" gives
        // three indented lines, the second blank.
        pos = end + 1;
    }
    writeOut(out);
}

void logDue() {
    limiter& l = theLimiter();
    repeatlimit::lines due;
    {
        std::lock_guard<std::mutex> lock(l.mtx);
        l.limit.due(monoMs(), due);
    }
    // While quiet, the summaries taken from the limiter are dropped, not kept for later.
    if (!quietFlag.load(std::memory_order_relaxed))
        writeSummaries(due);
}

void flushLog() {
    limiter& l = theLimiter();
    repeatlimit::lines due;
    {
        std::lock_guard<std::mutex> lock(l.mtx);
        l.limit.flush(due);
    }
    if (!quietFlag.load(std::memory_order_relaxed))
        writeSummaries(due);
}

void setLogQuiet(bool quiet) {
    quietFlag.store(quiet, std::memory_order_relaxed);
}

// Saves the number it replaces, so nested contexts on one thread restore the outer one when they
// end.
logcontext::logcontext(int number) : previous(currentLine) {
    currentLine = number;
}

logcontext::~logcontext() {
    currentLine = previous;
}

namespace {

// The stream the libraries' stderr output is sent to: whole lines go to the
// log.
// The FILE's own lock serialises the calls.
struct librarystream {
    std::string pending;

    // Text without a line end waits in pending for the next call: "ab" and then "c\nd" emits "abc"
    // and keeps "d".
    void take(const char* data, std::size_t size) {
        pending.append(data, size);
        std::size_t start = 0;
        for (;;) {
            std::size_t nl = pending.find('\n', start);
            if (nl == std::string::npos)
                break;
            // The view points into pending, which must stay unchanged until emit() returns; the
            // erase therefore waits until after the loop.
            emit(std::string_view(pending).substr(start, nl - start));
            start = nl + 1;
        }
        pending.erase(0, start);
        // A library that never ends its line still gets heard.
        if (pending.size() > 2000) {
            emit(pending);
            pending.clear();
        }
    }

    static void emit(std::string_view line) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            logLine("library", line);
    }
};

// Never destroyed: stdio flushes the stream after every destructor ran.
librarystream& theLibraryStream() {
    static librarystream* stream = new librarystream;
    return *stream;
}

ssize_t libraryWrite(void* cookie, const char* data, std::size_t size) {
    static_cast<librarystream*>(cookie)->take(data, size);
    // Reports everything as taken, since a smaller count would look like a write error to stdio.
    return static_cast<ssize_t>(size);
}

} // namespace

void captureLibraryOutput() {
    static std::once_flag once;
    std::call_once(once, [] {
        cookie_io_functions_t io{};
        io.write = libraryWrite;
        FILE* f = fopencookie(&theLibraryStream(), "w", io);
        if (!f)
            return;
        setvbuf(f, nullptr, _IOLBF, 0);
        // Pushes out what the old stream still buffers before it is replaced.
        std::fflush(stderr);
        // The log's own output uses write(2) on the descriptor, not this stream, so it cannot loop
        // back into the capture.
        stderr = f;
        // A library's last words without a line end are still heard.
        std::atexit([] {
            // The flush moves text still buffered by stdio into pending, so it has to come before
            // the check.
            std::fflush(stderr);
            librarystream& s = theLibraryStream();
            if (!s.pending.empty()) {
                librarystream::emit(s.pending);
                s.pending.clear();
            }
        });
    });
}

} // namespace platform

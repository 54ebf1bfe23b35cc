// The pieces of a log line that do not depend on where it goes: text made
// safe for a terminal, the local time stamp, whether stderr is the journal,
// and the limit on lines that repeat. Pure functions and a plain class; the
// writer (log.cpp) puts them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// `text` with every control character (C0, DEL, C1) and every byte that is
// not part of valid UTF-8 written as \xNN, so that nothing from outside can
// move the cursor, recolour or retitle a terminal, or start a line that
// looks like one of ours. The bidirectional embedding, override and isolate
// controls (U+202A..U+202E, U+2066..U+2069), which reorder what a terminal
// shows, are written so too. Printable UTF-8 passes unchanged.
std::string cleanLogText(std::string_view text);

// As cleanLogText, at most `limit` bytes of it (never half a character or
// half an escape); a text cut short ends "…(N bytes)", N its length as given.
std::string cleanLogText(std::string_view text, std::size_t limit);

// The longest text of one log line: values from outside (addresses, names,
// URIs) are cut with it, so that no single line can fill the disk.
inline constexpr std::size_t logTextLimit = 480;

// Local time as ISO 8601 to the second with the zone's offset:
// "2026-12-25T01:02:03+01:00".
std::string logTimeStamp(std::time_t when);

// True when JOURNAL_STREAM (`journalStream`, "device:inode" in decimal, as
// systemd sets it for a service's stderr) names the file stderr is
// (`device`, `inode`). The journal stamps lines itself.
bool isJournalStream(const char* journalStream, std::uint64_t device, std::uint64_t inode);

// Holds back lines that repeat. A line (its area and text) may be written
// `burst` times a minute; further copies in that minute are counted, not
// written, and once the minute is over one line says how many were left
// out. Each area may also write at most `areaBudget` lines a minute of any
// text, so that a stream of lines that all differ is bounded too, and the
// whole log at most `logBudget` (summed up under the area "log"). Time is
// given by the caller (monotonic milliseconds).
class repeatlimit {
public:
    static constexpr std::uint64_t windowMs = 60000;
    static constexpr unsigned burst = 10;
    static constexpr unsigned areaBudget = 300;
    static constexpr unsigned logBudget = 600;
    static constexpr std::size_t maxTracked = 512;

    using lines = std::vector<std::pair<std::string, std::string>>; // (area, text)

    // Whether the line may be written now. Summaries of minutes that have
    // ended are appended to `due`.
    bool admit(std::string_view area, std::string_view text, std::uint64_t nowMs, lines& due);
    // Appends the summaries of minutes that have ended to `due`.
    void due(std::uint64_t nowMs, lines& out);
    // Appends every pending summary to `due` and forgets all counts.
    void flush(lines& due);

private:
    struct window {
        std::string area;
        std::uint64_t startMs = 0;
        unsigned written = 0;
        unsigned limit = burst;
        std::uint64_t leftOut = 0;
        std::string sample; // the first line left out
    };
    static bool count(window& w, std::string_view text, std::uint64_t nowMs, lines& due);
    static void summarize(window& w, lines& due);
    void sweep(std::uint64_t nowMs, lines& due);

    std::map<std::string, window> byText; // by area and text
    std::map<std::string, window> byArea;
    window all; // every line of every area
    std::uint64_t lastSweepMs = 0;
};

} // namespace platform

// The clock. The program takes every time as local wall-clock time with no
// zone correction: "wall seconds" are seconds since 1970 of the local wall
// clock read as if it were UTC, that is UTC now plus the local zone's offset
// now. Broken down with the UTC rules they give the local date and time.
// Message ids, log names, dates in texts and the answer schedule all use them.
#pragma once

#include <cstdint>

namespace platform {

// A broken-down wall time.
struct walltime {
    int year;    // e.g. 2026
    int month;   // 1..12
    int day;     // 1..31
    int weekday; // 0 Sunday .. 6 Saturday
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..59 (60 is folded into 59)
};

class clock {
public:
    virtual ~clock() = default;
    // Wall seconds now.
    virtual std::int64_t wallSeconds() const = 0;
};

// The system's clock: time(nullptr) plus the local zone's offset now.
clock& systemClock();

// A clock for tests that shows a set time until told otherwise.
class fakeclock final : public clock {
public:
    explicit fakeclock(std::int64_t wallSeconds = 0) : t(wallSeconds) {}
    std::int64_t wallSeconds() const override { return t; }
    void set(std::int64_t wallSeconds) { t = wallSeconds; }
    void advance(std::int64_t seconds) { t += seconds; }

private:
    std::int64_t t;
};

// Breaks wall seconds down by the UTC rules.
walltime brokenDown(std::int64_t wallSeconds);

// Wall seconds of a broken-down wall time (weekday ignored). Fields out of
// range carry over as with timegm: month 13 is January of the next year,
// day 0 the last day of the previous month, hour 24 the next day.
std::int64_t wallSecondsOf(int year, int month, int day, int hour, int minute, int second);

} // namespace platform

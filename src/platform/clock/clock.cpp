// The clock. Dates are computed with the proleptic Gregorian day count
// (days from civil and back, valid for any 64-bit day number in the year
// range of int), so nothing depends on the C library's time zone state.
#include "platform/clock/clock.h"

#include <ctime>

namespace platform {

namespace {

constexpr std::int64_t secondsPerDay = 86400;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a date; months outside 1..12 carry into the year,
// days outside the month carry into the next or previous months.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Bring the month into 1..12 first.
    std::int64_t carry = floorDiv(m - 1, 12);
    y += carry;
    m -= 12 * carry;
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400; // [0, 399]
    const std::int64_t doy =
        (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;             // [0, 365] for d in range
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy; // [0, 146096]
    return era * 146097 + doe - 719468;
}

struct civil {
    std::int64_t year;
    int month, day;
};

civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;                                      // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);               // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                    // [0, 11]
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (m <= 2), m, d};
}

class systemclock final : public clock {
public:
    std::int64_t wallSeconds() const override {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        if (!::localtime_r(&now, &local))
            return static_cast<std::int64_t>(now);
        return static_cast<std::int64_t>(now) + local.tm_gmtoff;
    }
};

} // namespace

clock& systemClock() {
    static systemclock c;
    return c;
}

walltime brokenDown(std::int64_t wallSeconds) {
    std::int64_t days = floorDiv(wallSeconds, secondsPerDay);
    std::int64_t secs = wallSeconds - days * secondsPerDay;
    civil c = civilFromDays(days);
    walltime w{};
    w.year = static_cast<int>(c.year);
    w.month = c.month;
    w.day = c.day;
    // 1970-01-01 was a Thursday.
    w.weekday = static_cast<int>(days + 4 - 7 * floorDiv(days + 4, 7));
    w.hour = static_cast<int>(secs / 3600);
    w.minute = static_cast<int>(secs / 60 % 60);
    w.second = static_cast<int>(secs % 60);
    return w;
}

std::int64_t wallSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return daysFromCivil(year, month, day) * secondsPerDay + std::int64_t{hour} * 3600 +
           std::int64_t{minute} * 60 + second;
}

} // namespace platform

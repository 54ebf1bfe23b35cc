// Wall seconds: the broken-down rule against known dates, the round trip
// with wallSecondsOf, and the system clock's zone offset.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using platform::brokenDown;
using platform::wallSecondsOf;

TEST(clock, BreaksDownKnownDates) {
    // The fields are year, month, day, weekday, hour, minute, second, with Sunday as weekday 0;
    // the first day of 1970 was a Thursday, 4. Second -1 has to round down to the day before, not
    // towards zero, to give 23:59:59.
    struct {
        std::int64_t seconds;
        platform::walltime want;
    } cases[] = {
        {0, {1970, 1, 1, 4, 0, 0, 0}},
        {951782400, {2000, 2, 29, 2, 0, 0, 0}},     // a leap day of a 400-year leap year
        {1362095999, {2013, 2, 28, 4, 23, 59, 59}}, // last second of February
        {1362096000, {2013, 3, 1, 5, 0, 0, 0}},
        {4107542399, {2100, 2, 28, 0, 23, 59, 59}}, // 2100 is not a leap year
        {4107542400, {2100, 3, 1, 1, 0, 0, 0}},
        {-1, {1969, 12, 31, 3, 23, 59, 59}},
        {-2208988800, {1900, 1, 1, 1, 0, 0, 0}},
        {253402300799, {9999, 12, 31, 5, 23, 59, 59}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        platform::walltime w = brokenDown(c.seconds);
        EXPECT_EQ(w.year, c.want.year);
        EXPECT_EQ(w.month, c.want.month);
        EXPECT_EQ(w.day, c.want.day);
        EXPECT_EQ(w.weekday, c.want.weekday);
        EXPECT_EQ(w.hour, c.want.hour);
        EXPECT_EQ(w.minute, c.want.minute);
        EXPECT_EQ(w.second, c.want.second);
        EXPECT_EQ(wallSecondsOf(w.year, w.month, w.day, w.hour, w.minute, w.second), c.seconds);
    }
}

TEST(clock, AgreesWithTheCLibraryOverManyYears) {
    // Every 1000003 s for ~120 years either side of 1970.
    for (std::int64_t s = -3786825600; s < 3786825600; s += 1000003) {
        std::time_t t = static_cast<std::time_t>(s);
        std::tm g{};
        // The UTC form is the right one to compare with, as brokenDown applies no zone to the
        // seconds it is given.
        ASSERT_NE(::gmtime_r(&t, &g), nullptr);
        platform::walltime w = brokenDown(s);
        // The C library counts years from 1900 and months from 0, hence the additions here and
        // below.
        ASSERT_EQ(w.year, g.tm_year + 1900) << s;
        ASSERT_EQ(w.month, g.tm_mon + 1) << s;
        ASSERT_EQ(w.day, g.tm_mday) << s;
        ASSERT_EQ(w.weekday, g.tm_wday) << s;
        ASSERT_EQ(w.hour * 3600 + w.minute * 60 + w.second,
                  g.tm_hour * 3600 + g.tm_min * 60 + g.tm_sec)
            << s;
        ASSERT_EQ(wallSecondsOf(w.year, w.month, w.day, w.hour, w.minute, w.second), s);
    }
}

TEST(clock, OutOfRangeFieldsCarryOver) {
    // Month 13 is January of the next year, month 0 December of the year before, and -11 a full
    // year before January. Day 0 is the last day of the month before; hours and seconds carry into
    // the day in the same way.
    EXPECT_EQ(wallSecondsOf(2012, 13, 1, 0, 0, 0), wallSecondsOf(2013, 1, 1, 0, 0, 0));
    EXPECT_EQ(wallSecondsOf(2013, 0, 15, 0, 0, 0), wallSecondsOf(2012, 12, 15, 0, 0, 0));
    EXPECT_EQ(wallSecondsOf(2013, -11, 1, 0, 0, 0), wallSecondsOf(2012, 1, 1, 0, 0, 0));
    EXPECT_EQ(wallSecondsOf(2013, 3, 0, 0, 0, 0), wallSecondsOf(2013, 2, 28, 0, 0, 0));
    EXPECT_EQ(wallSecondsOf(2013, 2, 28, 24, 0, 0), wallSecondsOf(2013, 3, 1, 0, 0, 0));
    EXPECT_EQ(wallSecondsOf(2013, 3, 1, 0, 0, -1), wallSecondsOf(2013, 2, 28, 23, 59, 59));
}

// Runs with TZ set to `zone`, restoring the old value afterwards.
class withzone {
public:
    // The old value is copied before it is overwritten. Objects must end in the reverse order of
    // their making, as each puts back what it found.
    explicit withzone(const char* zone) {
        if (const char* tz = std::getenv("TZ"))
            old = tz;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~withzone() {
        if (old)
            ::setenv("TZ", old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty means TZ was not set, which is not the same as set to an empty text; the destructor
    // then removes the variable.
    std::optional<std::string> old;
};

TEST(clock, SystemClockIsUtcPlusTheZoneOffsetNow) {
    struct {
        const char* zone;
        // Seconds ahead of UTC, opposite in sign to the zone text: "XST-5:30" is 5.5 hours ahead,
        // 19800, and "YST+8" is 8 hours behind, -28800.
        std::int64_t offset;
    } zones[] = {{"UTC0", 0}, {"XST-5:30", 19800}, {"YST+8", -28800}};
    for (auto& z : zones) {
        SCOPED_TRACE(z.zone);
        withzone tz(z.zone);
        // The time may move on between the calls, so the clock is read between two readings of UTC
        // and has to lie within them once the offset is added.
        std::int64_t before = std::time(nullptr);
        std::int64_t wall = platform::systemClock().wallSeconds();
        std::int64_t after = std::time(nullptr);
        EXPECT_GE(wall, before + z.offset);
        EXPECT_LE(wall, after + z.offset);
    }
}

TEST(clock, FakeClockShowsWhatItIsTold) {
    platform::fakeclock c(wallSecondsOf(2013, 2, 28, 23, 59, 30));
    // Read through the base type, as code that takes any clock would, while the fake is moved
    // through its own type.
    const platform::clock& asClock = c;
    c.advance(30);
    // Thirty seconds after 23:59:30 on 28 February 2013 it is midnight on 1 March, so the month
    // changes.
    EXPECT_EQ(brokenDown(asClock.wallSeconds()).month, 3);
    // The value is replaced, not added to, and may lie before the time shown so far.
    c.set(5);
    EXPECT_EQ(asClock.wallSeconds(), 5);
}

} // namespace

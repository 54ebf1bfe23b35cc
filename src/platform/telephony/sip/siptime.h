// The clock every interval of the SIP side runs on: the monotonic clock,
// never the wall clock (call ids, records and log lines keep the wall clock).
//
// The SIP library's timers (the media tick's wake-up, ring cadence, the
// transactions, the renewal of a registration) read the time through its
// tmr_jiffies(), which libre 1.1.0 takes from gettimeofday(): a step of the
// wall clock stalled them or made them fire at once. siptime.cpp defines
// tmr_jiffies in the program itself, so that the library's own calls (made
// through its PLT) reach ours, the same interposition by which a program
// replaces malloc; the time source behind it can be replaced by a test.
#pragma once

#include <cstdint>

namespace platform::sip {

// Microseconds and milliseconds of the time source (the monotonic clock
// unless a test replaced it).
std::uint64_t monoUs();
std::uint64_t monoMs();

// Replaces the time source (microseconds); null restores the monotonic clock.
using timesource = std::uint64_t (*)();
void setTimeSource(timesource source);

} // namespace platform::sip

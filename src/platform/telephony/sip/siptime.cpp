/*
 * Serves the SIP side's time through one replaceable function pointer, which tmr_jiffies reads
 * too, so a replaced source also drives the library's timers.
 */
#include "platform/telephony/sip/siptime.h"

#include <atomic>
#include <ctime>

namespace platform::sip {

namespace {

std::uint64_t monotonicUs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Atomic, so replacing it while another thread reads the clock is no data race; relaxed order is
// enough for a lone pointer.
std::atomic<timesource> source{monotonicUs};

} // namespace

std::uint64_t monoUs() {
    return source.load(std::memory_order_relaxed)();
}

std::uint64_t monoMs() {
    return monoUs() / 1000u;
}

void setTimeSource(timesource s) {
    source.store(s ? s : monotonicUs, std::memory_order_relaxed);
}

} // namespace platform::sip

// The SIP library's clock for its timers, in milliseconds (see siptime.h).
extern "C" std::uint64_t tmr_jiffies(void) {
    return platform::sip::monoMs();
}

// The media tick's microsecond wake-up (see the header).
#include "platform/telephony/sip/ticktimer.h"

#include "platform/telephony/sip/siptime.h"

#include <cerrno>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform::sip {

ticktimer::ticktimer(handler h, void* a) : onTick(h), arg(a) {
    tmr_init(&fallback);
}

ticktimer::~ticktimer() {
    close();
}

bool ticktimer::open() {
    if (fd >= 0)
        return true;
    if (failed)
        return false;
    fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd >= 0 && fd_listen(fd, FD_READ, readable, this) != 0) {
        ::close(fd);
        fd = -1;
    }
    failed = fd < 0;
    return !failed;
}

void ticktimer::at(std::uint64_t deadlineUs) {
    const std::uint64_t nowUs = monoUs();
    const std::uint64_t waitUs = deadlineUs > nowUs ? deadlineUs - nowUs : 0;
    if (!open()) {
        tmr_start(&fallback, (waitUs + 999) / 1000, fallbackFired, this);
        return;
    }
    // The deadline is on monoUs()'s scale, which tests may replace: it goes
    // to the kernel's clock as the same distance from now. A past deadline
    // (1 ns) fires at once; a zero value would disarm the timer.
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(now.tv_nsec) + waitUs * 1000u;
    struct itimerspec when {};
    if (waitUs == 0) {
        when.it_value.tv_nsec = 1;
    } else {
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000u);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000u);
    }
    (void)::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
}

void ticktimer::cancel() {
    tmr_cancel(&fallback);
    if (fd < 0)
        return;
    // Setting the timer also clears an expiry counted but not yet read, so
    // the handler does not run after the cancel.
    struct itimerspec off {};
    (void)::timerfd_settime(fd, 0, &off, nullptr);
}

void ticktimer::close() {
    tmr_cancel(&fallback);
    if (fd < 0)
        return;
    fd_close(fd);
    ::close(fd);
    fd = -1;
}

void ticktimer::readable(int, void* a) {
    auto* t = static_cast<ticktimer*>(a);
    std::uint64_t expiries = 0;
    // Nothing to read: a cancel or a new deadline came after the wake-up.
    if (::read(t->fd, &expiries, sizeof expiries) != sizeof expiries)
        return;
    t->onTick(t->arg);
}

void ticktimer::fallbackFired(void* a) {
    auto* t = static_cast<ticktimer*>(a);
    t->onTick(t->arg);
}

} // namespace platform::sip

// The process-wide barrier of the wave gate: membarrier(2), registered for
// the private expedited command on first use. Where the kernel refuses
// (older than 4.14, or a filter that forbids the call), the gate falls back
// to sequentially consistent stores on both sides.
#include "platform/wave/wavegate.h"

#include <cstdlib>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

long membarrier(int cmd) {
    return ::syscall(__NR_membarrier, cmd, 0U, 0);
}

bool registerBarrier() {
    long cmds = membarrier(MEMBARRIER_CMD_QUERY);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) ||
        !(cmds & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
        return false;
    return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

} // namespace

bool wavegate::processBarrierAvailable() {
    static const bool available = registerBarrier();
    return available;
}

void wavegate::heavyBarrier() {
    // Registered before any gate used it; failing now would break the
    // regular side's ordering, so it must not go unnoticed.
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0)
        std::abort();
}

} // namespace platform

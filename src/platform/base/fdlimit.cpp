#include "platform/base/fdlimit.h"

#include <algorithm>
#include <sys/resource.h>

namespace platform {

std::size_t descriptorLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    return lim.rlim_cur == RLIM_INFINITY ? maxDescriptors : static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t raiseDescriptorLimit() {
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    rlim_t want = std::min<rlim_t>(lim.rlim_max, maxDescriptors);
    if (lim.rlim_cur < want) {
        lim.rlim_cur = want;
        (void)::setrlimit(RLIMIT_NOFILE, &lim);
    }
    return descriptorLimit();
}

} // namespace platform

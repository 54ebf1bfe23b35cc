// The process's descriptor limit. Desktops start programs with a soft limit
// of 1 024 while the hard limit is far higher; every TCP connection, call
// socket and open message file takes one, so the soft limit is raised at
// start to the hard one (up to `maxDescriptors`, the most the SIP library's
// poll table is sized for).
#pragma once

#include <cstddef>

namespace platform {

inline constexpr std::size_t maxDescriptors = 65536;

// Raises the soft RLIMIT_NOFILE to min(hard, maxDescriptors) when it is
// lower; the soft limit now. Any thread, best called before others start.
std::size_t raiseDescriptorLimit();
// The soft RLIMIT_NOFILE now.
std::size_t descriptorLimit();

} // namespace platform

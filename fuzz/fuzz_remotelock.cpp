// Fuzz target for remotelock.dat, the remote-access lockout's state in the
// program directory (anyone who can write there can write it). The input is
// the file. Whatever it holds, the lockout reads a count that is not
// negative and a delay no longer than the longest there is, and it writes a
// state back that reads as what it holds.
#include "fuzzscratch.h"

#include "config/programdir.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/virtualloop.h"
#include "telephony/remotelockout.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

// The program directory: the scratch folder, set once.
const std::string& scratch() {
    static const std::string& dir = []() -> const std::string& {
        const std::string& d = fuzz::scratchFolder("lock");
        config::setProgramDirectory(d);
        platform::setLogQuiet(true);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch() + "/" + telephony::lockoutStateFile;
    if (!fuzz::put(path, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    platform::virtualloop loop;
    platform::fakeclock clk(1800000000);
    int failures = 0;
    std::chrono::seconds left{};
    {
        telephony::remotelockout lock(loop, clk);
        lock.load();
        failures = lock.failures();
        left = lock.delayLeft();
        check(failures >= 0);
        check(left.count() >= 0 && left.count() <= telephony::lockoutMaxDelaySeconds);
        (void)lock.statusText();
        // One more failure is written back.
        auto e = lock.beginEntry();
        if (lock.mayCheck(e))
            lock.entryFailed(e, true, true, "fuzz");
    }
    telephony::remotelockout again(loop, clk);
    again.load();
    check(again.failures() >= failures || failures >= 1000000);
    check(again.delayLeft().count() <= telephony::lockoutMaxDelaySeconds);
    return 0;
}

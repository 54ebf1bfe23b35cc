// Fuzz target for remotelock.dat, the remote-access lockout's state in the
// program directory (anyone who can write there can write it). The input is
// the file. Whatever it holds, the lockout reads a count that is not
// negative and a delay no longer than the longest there is, and it writes a
// state back that reads as what it holds.
#include "config/programdir.h"
#include "platform/base/log.h"
#include "platform/clock/clock.h"
#include "platform/eventloop/virtualloop.h"
#include "telephony/remotelockout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string scratchDir;

const std::string& scratch() {
    static const std::string dir = [] {
        scratchDir = "/tmp/kepora-fuzz-lock-XXXXXX";
        if (!::mkdtemp(scratchDir.data()))
            std::abort();
        config::setProgramDirectory(scratchDir);
        platform::setLogQuiet(true);
        std::atexit([] {
            ::unlink((scratchDir + "/" + telephony::lockoutStateFile).c_str());
            ::rmdir(scratchDir.c_str());
        });
        return scratchDir;
    }();
    return dir;
}

// Writes `bytes` to `path` (plain, unsynced: the fuzzer writes it often).
bool put(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch() + "/" + telephony::lockoutStateFile;
    if (!put(path, std::string_view(reinterpret_cast<const char*>(data), size)))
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

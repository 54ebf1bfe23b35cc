// getProfileString on a 40-line settings file, as the lines read it once a
// second each: with the read cache reusing a settled file ("cached") against
// a file read and parsed whole at every call ("disk", the cache's clock
// moved back so that nothing is kept). Both rows stat the file; "disk" also
// opens, reads and parses it.
//
// Run: build without sanitizers, then
//   bench_profile
// and compare the times of the two rows of one key position.
#include "platform/profile/profile.h"
#include "platform/files/files.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A settings file of 40 lines: two sections of keys, a few comments.
const std::string& settingsFile() {
    static const std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "kepora-bench-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr)
            std::abort();
        std::string bytes = "; settings\n[Settings]\n";
        for (int i = 0; i < 24; ++i)
            bytes += "key" + std::to_string(i) + " = value " + std::to_string(i) + "\n";
        bytes += "\n; mailboxes\n[MailBox0]\n";
        for (int i = 0; i < 11; ++i)
            bytes += "mbkey" + std::to_string(i) + "=mailbox value " + std::to_string(i) + "\n";
        std::string p = dir + "/orukepora.ini";
        if (!platform::writeFileAtomic(p, bytes))
            std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::path(settingsFile()).parent_path(), ec);
        });
        return p;
    }();
    return path;
}

// state.range(0): 1 reads the cached file, 0 reads it from the disk every
// time; state.range(1): 0 a key near the top, 1 one in the last section.
void profileRead(benchmark::State& state) {
    const std::string& path = settingsFile();
    platform::setProfileCacheClockShift(state.range(0) ? 3600 : -3600);
    std::string bytes;
    // Rewritten, the file loses what an earlier row kept of it.
    if (!state.range(0) &&
        !(platform::readFile(path, bytes) && platform::writeFileAtomic(path, bytes)))
        std::abort();
    const char* section = state.range(1) ? "mailbox0" : "settings";
    const char* key = state.range(1) ? "MBKEY10" : "key1";
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::getProfileString(section, key, "", 255, path));
    platform::setProfileCacheClockShift(0);
    state.SetLabel(state.range(0) ? "cached" : "disk");
}
BENCHMARK(profileRead)->ArgsProduct({{0, 1}, {0, 1}});

} // namespace

BENCHMARK_MAIN();

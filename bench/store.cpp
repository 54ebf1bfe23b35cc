// Starting remote access (and every '1' key, which starts the walk again) at
// 10, 1000 and 10 000 messages in a temporary program directory: the loop
// thread's time from the request to the first record to look at.
//
//   listAndSort  what every start did before the listing was kept: list
//                the directory's "icm*.txt" and sort them (the former
//                messages::listMessages)
//   walkStart    the walk's start now (icmsearch::begin): one stat of the
//                directory and the kept listing
//
// Run: build without sanitizers, then bench_store.
#include "messages/store.h"
#include "config/programdir.h"
#include "messages/msgid.h"
#include "platform/files/files.h"
#include "telephony/icmsearch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A program directory with `n` messages (record and recording), made once
// per size; its time is put an hour back, as it is between calls.
std::string programWith(int n) {
    static std::vector<std::pair<int, std::string>> made;
    for (auto& [k, dir] : made)
        if (k == n)
            return dir;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kepora-bench-store-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    config::setProgramDirectory(tmpl);
    const messages::msgid first = 1360078491;
    for (int i = 0; i < n; ++i) {
        messages::msgid id = first + static_cast<messages::msgid>(i) * 97;
        messages::writeRecord(id, "#1 13-02-05 15:34 No Caller ID  1:05");
        platform::writeFileAtomic(messages::audioPath(id), "RIFF");
    }
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, tmpl.c_str(), times, 0);
    made.push_back({n, tmpl});
    return tmpl;
}

void listAndSort(benchmark::State& state) {
    const std::string dir = programWith(static_cast<int>(state.range(0)));
    config::setProgramDirectory(dir);
    for (auto _ : state) {
        std::vector<messages::icmentry> out;
        for (std::string& name : platform::findFiles(dir, "icm*.txt")) {
            messages::msgid id = messages::idFromName(name);
            out.push_back({std::move(name), id});
        }
        std::sort(out.begin(), out.end(), messages::listedBefore);
        benchmark::DoNotOptimize(out.data());
    }
}

void walkStart(benchmark::State& state) {
    const std::string dir = programWith(static_cast<int>(state.range(0)));
    config::setProgramDirectory(dir);
    telephony::icmsearch warm;
    warm.begin();
    for (auto _ : state) {
        telephony::icmsearch search;
        benchmark::DoNotOptimize(search.begin());
        benchmark::DoNotOptimize(search.name().data());
    }
}

BENCHMARK(listAndSort)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(walkStart)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int n : {10, 1000, 10000}) {
        std::error_code ec;
        std::filesystem::remove_all(programWith(n), ec);
    }
    return 0;
}

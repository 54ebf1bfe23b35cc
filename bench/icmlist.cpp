// The main window's message list filled from a store of 10 000 and 100 000
// messages, beside a plain Qt list of the same records, in one run:
//
//   plainList   a QListWidget shown offscreen, each record read and added
//               at the end in listing order (no order of its own, no
//               index): what a list costs at the least
//   icmList     the window's list (TICMList::fill): the records read,
//               sorted by text, letter case ignored, and listed in slices on
//               the loop; "hold_ms" is the longest the loop thread was held
//               by one slice (a message posted during the fill waited that
//               long at most)
//
// Each fill ends with Qt's pending layout and paint done. The rounds of the
// two alternate (--benchmark_enable_random_interleaving); at the end the
// ratio icmList / plainList is printed per size (medians of the rounds).
//
// Run: build without sanitizers, then
//   bench_icmlist --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true
#include "ui/icmlist.h"
#include "config/programdir.h"
#include "messages/store.h"
#include "platform/eventloop/virtualloop.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const callers[] = {"No Caller ID", "0123 456789", "alice", "Bob", "ALICE"};

std::map<int, std::string> made; // program directories by size

// A program directory with `n` records, made once per size.
std::string programWith(int n) {
    if (auto it = made.find(n); it != made.end())
        return it->second;
    std::string tmpl = (std::filesystem::temp_directory_path() / "kepora-bench-icmlist-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr)
        std::abort();
    config::setProgramDirectory(tmpl);
    const messages::msgid first = 1360078491;
    for (int i = 0; i < n; ++i) {
        messages::msgid id = first + static_cast<messages::msgid>(i) * 61;
        std::string text = (i % 4 == 0 ? "#" + std::to_string(i % 10) + " " : std::string()) +
                           "13-0" + std::to_string(1 + i % 9) +
                           "-05 15:" + std::to_string(10 + i % 50) + " " + callers[i % 5] +
                           "  1:05";
        std::ofstream(messages::recordPath(id), std::ios::binary) << messages::recordBytes(text);
    }
    made[n] = tmpl;
    return tmpl;
}

void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void plainList(benchmark::State& state) {
    config::setProgramDirectory(programWith(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        QListWidget list;
        list.resize(300, 200);
        list.show();
        for (const messages::icmentry& e : messages::listMessages())
            list.addItem(QString::fromStdString(messages::recordTextOrDefault(e)));
        settle();
        benchmark::DoNotOptimize(list.count());
        state.PauseTiming();
        list.clear();
        state.ResumeTiming();
    }
}

void icmList(benchmark::State& state) {
    config::setProgramDirectory(programWith(static_cast<int>(state.range(0))));
    using clock = std::chrono::steady_clock;
    double holdMs = 0;
    for (auto _ : state) {
        platform::virtualloop loop;
        ui::TICMList list(nullptr, loop);
        list.resize(300, 200);
        list.show();
        // A probe between every two slices: the gap between two of its
        // deliveries is one slice's hold of the loop thread.
        clock::time_point last = clock::now();
        platform::targetid probe = 0;
        probe = loop.createTarget([&](unsigned, std::uintptr_t, std::intptr_t) {
            clock::time_point now = clock::now();
            holdMs =
                std::max(holdMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            if (list.filling())
                loop.post(probe, 1, 0, 0);
            return std::intptr_t{0};
        });
        list.fill(messages::listMessages());
        last = clock::now();
        loop.post(probe, 1, 0, 0);
        loop.runUntilIdle();
        settle();
        benchmark::DoNotOptimize(list.count());
        state.PauseTiming();
        loop.destroyTarget(probe);
        list.clear();
        state.ResumeTiming();
    }
    state.counters["hold_ms"] = holdMs;
}

BENCHMARK(plainList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(icmList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps every run's time and prints icmList / plainList per size at the end.
class ratioreporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            std::string name = r.benchmark_name();
            times[name].push_back(r.GetAdjustedRealTime());
        }
    }
    void printRatios() const {
        for (const char* size : {"10000", "100000"}) {
            auto p = times.find(std::string("plainList/") + size + "/real_time");
            auto k = times.find(std::string("icmList/") + size + "/real_time");
            if (p == times.end() || k == times.end())
                continue;
            std::printf("%6s messages: icmList %.1f ms, plainList %.1f ms, ratio %.2f "
                        "(medians of %zu / %zu rounds; target <= 2)\n",
                        size, median(k->second), median(p->second),
                        median(k->second) / median(p->second), k->second.size(), p->second.size());
        }
    }

private:
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    ratioreporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    for (const auto& [n, dir] : made) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    return 0;
}

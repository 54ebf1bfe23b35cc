// The cost of recording to a WAV file, per 4096-byte buffer of 8000 Hz mono
// 16-bit sound (what a line hands the writer eight times a second): the
// writer, which gathers buffers before they reach the file, beside one
// write() per buffer with the same header refreshes. Each iteration records
// 60 s into a fresh file and closes it; creating the file is not timed.
// Files go to $TMPDIR (or /tmp), so the kernel costs are those of that file
// system.
#include "gen/fileio.h"
#include "gen/wavfile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int bufferFrames = 2048;                      // 4096 bytes of M16
constexpr int buffersPerRun = 60 * 8000 / bufferFrames; // 60 s

std::string benchPath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/kepora-bench-wavwrite-" +
           std::to_string(::getpid()) + ".wav";
}

std::vector<std::int16_t> recordBuffer() {
    std::vector<std::int16_t> b(bufferFrames);
    for (int i = 0; i < bufferFrames; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 37);
    return b;
}

void countBuffers(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * buffersPerRun);
    state.counters["s_per_buffer"] =
        benchmark::Counter(static_cast<double>(state.iterations() * buffersPerRun),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_wavfoutpcm(benchmark::State& state) {
    const std::string path = benchPath();
    const std::vector<std::int16_t> buf = recordBuffer();
    for (auto _ : state) {
        state.PauseTiming();
        auto sink = std::make_unique<wavfoutpcm>(path.c_str(), 8000, M16::format);
        if (sink->Error()) {
            state.SkipWithError("cannot create the file");
            break;
        }
        state.ResumeTiming();
        for (int i = 0; i < buffersPerRun; ++i)
            sink->write(buf.data(), bufferFrames);
        sink.reset();
    }
    countBuffers(state);
    ::unlink(path.c_str());
}
BENCHMARK(BM_wavfoutpcm)->Unit(benchmark::kMillisecond);

// One write() per buffer, the header rewritten as the writer does.
void BM_writePerBuffer(benchmark::State& state) {
    const std::string path = benchPath();
    const std::vector<std::int16_t> buf = recordBuffer();
    const std::vector<std::uint8_t> header(wavHeaderBytes, 0);
    for (auto _ : state) {
        state.PauseTiming();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        genio::writeFull(fd, header.data(), header.size());
        state.ResumeTiming();
        std::int32_t sinceHeader = 0;
        for (int i = 0; i < buffersPerRun; ++i) {
            genio::writeFull(fd, buf.data(), bufferFrames * 2);
            sinceHeader += bufferFrames;
            if (sinceHeader >= 8000 * wavHeaderRefreshSeconds) {
                std::int64_t here = genio::tell(fd);
                genio::seekTo(fd, 0);
                genio::writeFull(fd, header.data(), header.size());
                genio::seekTo(fd, here);
                sinceHeader = 0;
            }
        }
        genio::seekTo(fd, 0);
        genio::writeFull(fd, header.data(), header.size());
        ::close(fd);
    }
    countBuffers(state);
    ::unlink(path.c_str());
}
BENCHMARK(BM_writePerBuffer)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

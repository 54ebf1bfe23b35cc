// What a call costs to play its greeting: the whole line form of a one-minute
// greeting, read the way a line reads it (4096-frame blocks with the end test
// after each), per call.
//
//   chain   what every call did before the line form was kept: the file, the
//           telephone filter, 8000 Hz and M16, made again for each call
//   cached  a call after the first: the kept copy (soundcache), through the
//           line's own (here idle) conversions
//   first   the first call, which makes the copy while it plays (a cache of
//           its own each time)
//
// For a 44.1 kHz stereo greeting (what an owner records on a sound card) and
// an 8000 Hz mono one (the default greetings). Time per iteration is the CPU
// one call spends on one minute of greeting.
//
// Run: build without sanitizers, then bench_linesound.
#include "gen/conv.h"
#include "gen/gensnd.h"
#include "gen/highpass.h"
#include "gen/rateconv.h"
#include "gen/wavfile.h"
#include "telephony/lineaudio.h"
#include "telephony/soundcache.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int seconds = 60;
constexpr std::uint16_t blockFrames = 4096;

// A one-minute greeting-like WAV (tones with a slow envelope, some noise and
// a little hum) in a temporary file, made once per kind.
std::string greeting(int rate, int channels) {
    static std::vector<std::pair<std::pair<int, int>, std::string>> made;
    for (auto& [k, path] : made)
        if (k == std::make_pair(rate, channels))
            return path;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("kepora-bench-ogm-" + std::to_string(::getpid()) + "-" +
                         std::to_string(rate) + "-" + std::to_string(channels) + ".wav"))
                           .string();
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 200);
    const std::uint32_t frames = static_cast<std::uint32_t>(rate) * seconds;
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t);
        double s =
            env * (6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1330 * t)) +
            800 * std::sin(2 * M_PI * 50 * t);
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<std::size_t>(i) * channels + c] =
                static_cast<std::int16_t>(std::lround(s + noise(rng)));
    }
    auto le = [](std::FILE* f, std::uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            std::fputc(static_cast<int>((v >> (8 * b)) & 0xFF), f);
    };
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::uint32_t data = static_cast<std::uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    le(f, 36 + data, 4);
    std::fwrite("WAVEfmt ", 1, 8, f);
    le(f, 16, 4);
    le(f, 1, 2);
    le(f, static_cast<std::uint32_t>(channels), 2);
    le(f, static_cast<std::uint32_t>(rate), 4);
    le(f, static_cast<std::uint32_t>(rate * channels * 2), 4);
    le(f, static_cast<std::uint32_t>(channels * 2), 2);
    le(f, 16, 2);
    std::fwrite("data", 1, 4, f);
    le(f, data, 4);
    std::fwrite(pcm.data(), 2, pcm.size(), f);
    std::fclose(f);
    made.push_back({{rate, channels}, path});
    return path;
}

// Plays `s` the way a line does: through its conversions to 8000 Hz M16, in
// blocks, until the end test says so. Returns the frames a caller hears.
std::int64_t playAsLine(sndsrc* s) {
    std::unique_ptr<sndsrc> src(convertSample(convertSampleRate(s, 8000), M16::format));
    std::int16_t block[blockFrames];
    std::int64_t heard = 0;
    while (src && !src->Error() && !src->atEnd()) {
        src->read(block, blockFrames);
        heard += src->atEnd() ? src->validFrames(blockFrames) : blockFrames;
        benchmark::DoNotOptimize(block);
    }
    return heard;
}

void run(benchmark::State& state, int rate, int channels, int mode) {
    const std::string path = greeting(rate, channels);
    telephony::soundcache warm;
    if (mode == 1)
        playAsLine(warm.open(path.c_str()));
    std::int64_t heard = 0;
    for (auto _ : state) {
        switch (mode) {
        case 0: // the chain every call went through before
            heard = playAsLine(
                pHighPass{telephony::telephoneFilterHz}.execute(openWavFileSource(path.c_str())));
            break;
        case 1:
            heard = playAsLine(warm.open(path.c_str()));
            break;
        default: {
            telephony::soundcache cold;
            heard = playAsLine(cold.open(path.c_str()));
        }
        }
    }
    // Every way must give the call the same frames.
    const std::int64_t want = playAsLine(
        pHighPass{telephony::telephoneFilterHz}.execute(openWavFileSource(path.c_str())));
    if (heard != want || want < 8000 * (seconds - 1))
        state.SkipWithError("the call did not hear the whole greeting");
    state.counters["line_s"] = static_cast<double>(heard) / 8000.0;
}

void chain44kStereo(benchmark::State& s) {
    run(s, 44100, 2, 0);
}
void cached44kStereo(benchmark::State& s) {
    run(s, 44100, 2, 1);
}
void first44kStereo(benchmark::State& s) {
    run(s, 44100, 2, 2);
}
void chain8kMono(benchmark::State& s) {
    run(s, 8000, 1, 0);
}
void cached8kMono(benchmark::State& s) {
    run(s, 8000, 1, 1);
}
void first8kMono(benchmark::State& s) {
    run(s, 8000, 1, 2);
}

BENCHMARK(chain44kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(cached44kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(first44kStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(chain8kMono)->Unit(benchmark::kMillisecond);
BENCHMARK(cached8kMono)->Unit(benchmark::kMillisecond);
BENCHMARK(first8kMono)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    for (auto [rate, ch] : {std::pair{44100, 2}, std::pair{8000, 1}})
        std::filesystem::remove(greeting(rate, ch), ec);
    return 0;
}

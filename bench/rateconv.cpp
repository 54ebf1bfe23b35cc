// The rate converter against the resamplers a user would otherwise pick, in
// one run on the same one-minute input, reported as output frames per second
// ("frames/s"); and the whole line chain that turns a 44.1 kHz stereo
// greeting into what a caller hears.
//
// Run: build without sanitizers, then
//   bench_rateconv --benchmark_counters_tabular=true
// and compare the ratios of the frames/s column between rows of one ratio.
#include "gen/rateconv.h"
#include "gen/conv.h"
#include "gen/gensnd.h"
#include "gen/highpass.h"
#include "gen/ratekernel.h"

#include <benchmark/benchmark.h>

#include <samplerate.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Length of the test signal, so a mono input at 44100 Hz holds 2646000 samples and one at 8000 Hz
// holds 480000.
constexpr int seconds = 60;
// Frames moved per call in every row, so that no converter gains from larger blocks. It must fit
// the 16-bit frame count that sndsrc::read takes.
constexpr int blockFrames = 4096;

// One minute of a greeting-like signal: a few tones with a slow envelope and
// some noise, peaking near half of full scale.
const std::vector<std::int16_t>& input(int rate, int channels) {
    // Signals are kept for the whole run, made[i] belonging to keys[i]. Callers fetch theirs
    // before their timed loop, so generating it is not measured. A call that adds a new signal can
    // move the earlier ones in memory, so a returned reference is good only until then; each
    // benchmark asks once and finishes with it.
    static std::vector<std::vector<std::int16_t>> made;
    static std::vector<std::pair<int, int>> keys;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == std::make_pair(rate, channels))
            return made[i];
    // The fixed seed gives every run the same noise, so all rows at one input rate convert
    // identical samples.
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0, 300);
    const std::size_t frames = static_cast<std::size_t>(rate) * seconds;
    std::vector<std::int16_t> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        // The envelope swings between 0.10 and 1.00 and the three tones add up to at most 12500,
        // which leaves the noise ample room before the 16-bit limit of 32767.
        double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.7 * t);
        double s =
            env * (6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1330 * t) +
                   2500 * std::sin(2 * M_PI * 2900 * t));
        // Samples are interleaved. The second channel is quieter and draws its own noise, so the
        // two sides of a stereo signal are never plain copies.
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] =
                static_cast<std::int16_t>(std::lround(s * (c ? 0.8 : 1.0) + noise(rng)));
    }
    keys.emplace_back(rate, channels);
    made.push_back(std::move(v));
    return made.back();
}

// A source over frames held in memory (16-bit, mono or stereo).
class memsrc final : public sndsrc {
public:
    // The samples are referenced, not copied, so the vector must outlive the source. The length is
    // in frames: 5292000 stereo samples give 2646000.
    memsrc(const std::vector<std::int16_t>& samples, int channels, int rateHz) : data(samples) {
        fmt = channels == 2 ? S16::format : M16::format;
        rate = rateHz;
        len = static_cast<std::int32_t>(samples.size() / channels);
        ch = channels;
    }
    // Fills the whole buffer whatever the position: frames before the start or past the end come
    // out as silence. The position moves on by the full request even beyond the end, which is what
    // lets loops testing pos against len stop.
    void read(snd* buf, std::uint16_t frames) override {
        auto* out = static_cast<std::int16_t*>(buf);
        std::int64_t first = pos;
        pos += frames;
        // The wanted range is cut to what exists. With 100 frames held and the position at -10, a
        // read of 20 gives from 0 and to 10: ten silent frames, then frames 0 to 9. Wholly
        // outside, both ends clamp to the same value and nothing is copied.
        std::int64_t from = std::clamp<std::int64_t>(first, 0, len);
        std::int64_t to = std::clamp<std::int64_t>(first + frames, 0, len);
        std::fill(out, out + frames * ch, 0);
        if (to > from)
            std::memcpy(out + (from - first) * ch, data.data() + from * ch,
                        static_cast<std::size_t>(to - from) * ch * 2);
    }
    void seek(std::int32_t frame) override { pos = frame; }

private:
    const std::vector<std::int16_t>& data;
    int ch;
};

// Takes the frames summed over all iterations, since a rate counter is divided by the time of the
// whole run, not of one iteration.
void setRate(benchmark::State& state, std::int64_t outFrames) {
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(outFrames), benchmark::Counter::kIsRate);
}

void ours(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto& samples = input(in, 1);
    std::vector<std::int32_t> buf(blockFrames);
    std::int64_t total = 0;
    for (auto _ : state) {
        // The converter is built anew in each iteration, so its setup is part of the measured
        // time, as it is for the other libraries below.
        std::unique_ptr<sndsrc> s(convertSampleRate(new memsrc(samples, 1, in), out));
        while (s->pos < s->len) {
            s->read(buf.data(), blockFrames);
            // Whole blocks are counted, including the part of the last one past the end: a length
            // of 480000 frames takes 118 reads and counts as 483328.
            total += blockFrames;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    setRate(state, total);
}

// The same narrowed to 16-bit output (the limiter of convertSample), as the
// other resamplers' int16 rows deliver it.
void ours16(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto& samples = input(in, 1);
    std::vector<std::int16_t> buf(blockFrames);
    std::int64_t total = 0;
    for (auto _ : state) {
        std::unique_ptr<sndsrc> s(
            convertSample(convertSampleRate(new memsrc(samples, 1, in), out), M16::format));
        while (s->pos < s->len) {
            s->read(buf.data(), blockFrames);
            total += blockFrames;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    setRate(state, total);
}

// The same with the inner loop forced to the instructions every x86-64
// processor has, to show what the run-time choice of wider ones brings.
void oursSse2(benchmark::State& state) {
    // The choice is global to the process, so it is put back afterwards; otherwise later rows
    // would run with the narrower instructions too.
    const ratekernel::isa saved = ratekernel::current();
    ratekernel::force(ratekernel::isa::sse2);
    ours(state);
    ratekernel::force(saved);
}

void soxrInt16(benchmark::State& state, unsigned long quality) {
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto& samples = input(in, 1);
    // Four blocks of room: the steepest rise in the ratios, 8000 to 16000, makes about 8192 frames
    // from a block of 4096.
    std::vector<std::int16_t> buf(blockFrames * 4);
    std::int64_t total = 0;
    for (auto _ : state) {
        soxr_error_t err;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        soxr_quality_spec_t q = soxr_quality_spec(quality, 0);
        // One thread, to compare the work of a single core.
        soxr_runtime_spec_t rt = soxr_runtime_spec(1);
        soxr_t s = soxr_create(in, out, 1, &err, &io, &q, &rt);
        for (std::size_t i = 0; i < samples.size(); i += blockFrames) {
            std::size_t n = std::min<std::size_t>(blockFrames, samples.size() - i);
            std::size_t idone = 0, odone = 0;
            soxr_process(s, samples.data() + i, n, &idone, buf.data(), buf.size(), &odone);
            total += static_cast<std::int64_t>(odone);
        }
        std::size_t odone = 0;
        // A null input tells soxr that the signal has ended; it then hands out the frames its
        // filter still holds, until a call yields none.
        do {
            soxr_process(s, nullptr, 0, nullptr, buf.data(), buf.size(), &odone);
            total += static_cast<std::int64_t>(odone);
        } while (odone > 0);
        soxr_delete(s);
        benchmark::DoNotOptimize(buf.data());
    }
    setRate(state, total);
}

void soxrQQ(benchmark::State& state) {
    soxrInt16(state, SOXR_QQ);
}
void soxrLQ(benchmark::State& state) {
    soxrInt16(state, SOXR_LQ);
}

// libsamplerate works on floats: the conversions from and to 16 bits are part
// of its cost here, as they would be in use.
void samplerateFastest(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto& samples = input(in, 1);
    std::vector<float> fin(blockFrames);
    std::vector<float> fout(blockFrames * 4);
    std::vector<std::int16_t> sout(fout.size());
    std::int64_t total = 0;
    for (auto _ : state) {
        int err = 0;
        SRC_STATE* s = src_new(SRC_SINC_FASTEST, 1, &err);
        for (std::size_t i = 0; i < samples.size(); i += blockFrames) {
            long n = static_cast<long>(std::min<std::size_t>(blockFrames, samples.size() - i));
            src_short_to_float_array(samples.data() + i, fin.data(), static_cast<int>(n));
            SRC_DATA d{};
            d.data_in = fin.data();
            d.data_out = fout.data();
            d.input_frames = n;
            d.output_frames = static_cast<long>(fout.size());
            // libsamplerate wants output over input, so 44100 to 8000 is about 0.181.
            d.src_ratio = static_cast<double>(out) / in;
            // True for the last block only: with 480000 samples that block starts at 479232 and
            // holds 768.
            d.end_of_input = i + blockFrames >= samples.size();
            src_process(s, &d);
            src_float_to_short_array(fout.data(), sout.data(),
                                     static_cast<int>(d.output_frames_gen));
            total += d.output_frames_gen;
        }
        src_delete(s);
        benchmark::DoNotOptimize(sout.data());
    }
    setRate(state, total);
}

void speexQ3(benchmark::State& state) {
    const int in = static_cast<int>(state.range(0));
    const int out = static_cast<int>(state.range(1));
    const auto& samples = input(in, 1);
    std::vector<std::int16_t> buf(blockFrames * 4);
    std::int64_t total = 0;
    for (auto _ : state) {
        int err = 0;
        SpeexResamplerState* s = speex_resampler_init(1, static_cast<spx_uint32_t>(in),
                                                      static_cast<spx_uint32_t>(out), 3, &err);
        for (std::size_t i = 0; i < samples.size(); i += blockFrames) {
            spx_uint32_t n =
                static_cast<spx_uint32_t>(std::min<std::size_t>(blockFrames, samples.size() - i));
            // Both counts go in as limits and come back as frames used and made, so they are set
            // afresh for each block and only the returned output count is added.
            spx_uint32_t o = static_cast<spx_uint32_t>(buf.size());
            speex_resampler_process_int(s, 0, samples.data() + i, &n, buf.data(), &o);
            total += o;
        }
        speex_resampler_destroy(s);
        benchmark::DoNotOptimize(buf.data());
    }
    setRate(state, total);
}

// A 44.1 kHz stereo 16-bit greeting through the telephone filter, the rate
// converter and the narrowing to 8000 Hz mono 16-bit, as a line plays it.
void lineChain(benchmark::State& state) {
    const auto& samples = input(44100, 2);
    std::vector<std::int16_t> buf(blockFrames);
    std::int64_t total = 0;
    for (auto _ : state) {
        sndsrc* s = new memsrc(samples, 2, 44100);
        // The filter works on the full 44.1 kHz stereo signal, before the rate drops; the
        // narrowing to mono 16-bit comes last, which is why the buffer holds 16-bit samples.
        s = pHighPass{350}.execute(s);
        s = convertSampleRate(s, 8000);
        std::unique_ptr<sndsrc> line(convertSample(s, M16::format));
        while (line->pos < line->len) {
            line->read(buf.data(), blockFrames);
            total += blockFrames;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    setRate(state, total);
}

void ratios(benchmark::internal::Benchmark* b) {
    b->Args({44100, 8000})
        ->Args({22050, 8000})
        ->Args({11025, 8000})
        ->Args({16000, 8000})
        ->Args({8000, 16000})
        ->Args({8000, 44100});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(ours)->Apply(ratios);
BENCHMARK(ours16)->Apply(ratios);
BENCHMARK(oursSse2)->Apply(ratios);
BENCHMARK(soxrQQ)->Apply(ratios);
BENCHMARK(soxrLQ)->Apply(ratios);
BENCHMARK(samplerateFastest)->Apply(ratios);
BENCHMARK(speexQ3)->Apply(ratios);
BENCHMARK(lineChain)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

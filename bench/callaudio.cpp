// The media thread's per-call work at the call's wave devices, for 32 calls:
// each 20 ms tick takes one frame from the call's output device (what the
// line plays) and gives one to its input device (what the caller says), as
// the SIP stack's tick does; the line's buffers are re-queued as they come
// back, the way a playing and recording line keeps them going. And the
// playout buffer's work per packet (one packet in, one frame out), whose
// presence bits are counted with popcount.
//
// Built against the tree before a change as well (it uses only the devices'
// and the playout buffer's interfaces), so that the two can run side by
// side: time per call and tick, or per packet.
//
// Run: build without sanitizers, then bench_callaudio.
#include "platform/telephony/sip/callaudio.h"
#include "platform/eventloop/virtualloop.h"
#include "platform/telephony/sip/playout.h"
#include "platform/wave/wave.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

using namespace platform;

constexpr int calls = 32;
constexpr std::size_t frameSamples = sip::callaudio::frameSamples;

struct buffer {
    std::vector<std::uint8_t> mem;
    waveheader hdr;
    explicit buffer(std::size_t n) : mem(n, 0) {
        for (std::size_t i = 0; i < n; ++i)
            mem[i] = static_cast<std::uint8_t>(i * 7);
        hdr.data = mem.data();
        hdr.length = static_cast<std::uint32_t>(n);
    }
};

// 32 calls with 16 playback buffers of 8192 bytes and 8 record buffers of
// 4096 bytes each, as a line keeps them.
struct callset {
    virtualloop loop;
    wavesystem waves{loop};
    std::vector<std::shared_ptr<sip::callaudio>> audio;
    std::vector<wavehandle> outs, ins;
    std::deque<buffer> bufs;
    targetid target = loop.createTarget([this](unsigned msg, std::uintptr_t h, std::intptr_t l) {
        auto* hdr = reinterpret_cast<waveheader*>(l);
        (void)msg;
        waves.queue(static_cast<wavehandle>(h), *hdr);
        return std::intptr_t{0};
    });

    callset() {
        const waveformat line = waveformat::pcm(1, 8000, 16);
        for (int c = 0; c < calls; ++c) {
            auto a = std::make_shared<sip::callaudio>();
            unsigned o = waves.registerDevice(wavedir::output, "out", a->outputDevice());
            unsigned i = waves.registerDevice(wavedir::input, "in", a->inputDevice());
            wavehandle ho = 0, hi = 0;
            waves.openOutput(ho, static_cast<int>(o), line, target);
            waves.openInput(hi, static_cast<int>(i), line, target);
            for (int k = 0; k < 16; ++k) {
                bufs.emplace_back(8192);
                waves.prepare(ho, bufs.back().hdr);
                waves.queue(ho, bufs.back().hdr);
            }
            for (int k = 0; k < 8; ++k) {
                bufs.emplace_back(4096);
                waves.prepare(hi, bufs.back().hdr);
                waves.queue(hi, bufs.back().hdr);
            }
            waves.start(hi);
            audio.push_back(a);
            outs.push_back(ho);
            ins.push_back(hi);
        }
    }
    ~callset() {
        for (wavehandle h : outs)
            waves.close(h);
        for (wavehandle h : ins)
            waves.close(h);
        for (auto& a : audio)
            a->end();
    }
};

void callDevicesPerTick(benchmark::State& state) {
    callset set;
    std::int16_t frame[frameSamples];
    std::int64_t ticks = 0;
    for (auto _ : state) {
        for (auto& a : set.audio) {
            a->takeOutput(frame);
            a->giveInput(frame);
        }
        benchmark::DoNotOptimize(frame);
        // The loop thread's side (re-queueing what came back) is not the
        // media thread's cost.
        if ((++ticks & 63) == 0) {
            state.PauseTiming();
            set.loop.runUntilIdle();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

void playoutPerPacket(benchmark::State& state) {
    std::vector<sip::playout> rx(calls);
    std::int16_t pkt[frameSamples];
    for (std::size_t i = 0; i < frameSamples; ++i)
        pkt[i] = static_cast<std::int16_t>(i * 97);
    std::int16_t frame[frameSamples];
    std::uint32_t ts = 1000;
    for (auto _ : state) {
        for (auto& p : rx) {
            p.put(0x1234, ts, pkt, frameSamples);
            p.take(frame);
        }
        ts += frameSamples;
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

BENCHMARK(callDevicesPerTick);
BENCHMARK(playoutPerPacket);

} // namespace

BENCHMARK_MAIN();

// The time stretcher alone, as the producer thread drives it: one block of
// 11025 frames (0.25 s of track) put in and everything that came out taken,
// per iteration, at a DJ speed. The counter "cpu_per_s" is the CPU time spent
// per second of output audio, in milliseconds (20 is 2 % of a core). The
// engine's stretcher beside SoundTouch as tuned for kicks before it, on music
// of kicks, a bass line and a chord.

#include "engine/longbuffer/Stretcher.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr double kRateHz = 44100.0;
constexpr unsigned kBlockFrames = 11025;
constexpr double kSeconds = 8.0;

const std::vector<float>& music() {
    static const std::vector<float> frames = [] {
        const auto n = std::size_t(kSeconds * kRateHz);
        std::vector<float> out(2 * n);
        const double bass[] = {55.0, 65.41, 82.41, 49.0};
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRateHz;
            const double beat = std::fmod(t, 0.5);
            const double kick = 0.7 * std::exp(-14.0 * beat) *
                                std::sin(2.0 * M_PI * (50.0 * beat + 3.6667 * (1.0 - std::exp(-30.0 * beat))));
            const double hz = bass[std::size_t(t / 0.5) % 4];
            const double line = 0.25 * std::sin(2.0 * M_PI * hz * beat);
            const double chord = 0.05 * (std::sin(2.0 * M_PI * 220.0 * t) + std::sin(2.0 * M_PI * 277.18 * t) +
                                         std::sin(2.0 * M_PI * 329.63 * t));
            const double hat = (std::fmod(t + 0.25, 0.5) < 0.01) ? 0.05 * std::sin(2.0 * M_PI * 7000.0 * t) : 0.0;
            out[2 * i] = out[2 * i + 1] = float(kick + line + chord + hat);
        }
        return out;
    }();
    return frames;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void stretchBlocks(benchmark::State& state, std::unique_ptr<tw::Stretcher> stretcher) {
    const std::vector<float>& track = music();
    const double tempo = double(state.range(0)) / 100.0;
    stretcher->SetTempo(float(tempo));
    std::vector<float> out(2 * 65536);
    const std::size_t blocks = track.size() / 2 / kBlockFrames;
    std::size_t block = 0;
    std::int64_t produced = 0;
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        stretcher->PutSamples(track.data() + 2 * block * kBlockFrames, kBlockFrames);
        while (const unsigned got = stretcher->ReceiveSamples(out.data(), 65536)) {
            produced += got;
        }
        benchmark::DoNotOptimize(out.data());
        block = (block + 1) % blocks;
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBlockFrames);
    state.counters["cpu_per_s"] = produced > 0 ? 1000.0 * cpu / (double(produced) / kRateHz) : 0.0;
}

void BM_EngineStretcher(benchmark::State& state) {
    stretchBlocks(state, tw::Stretcher::Create());
}

void BM_SoundTouchStretcher(benchmark::State& state) {
    stretchBlocks(state, tw::Stretcher::CreateSoundTouch());
}

// Tempo in hundredths.
BENCHMARK(BM_EngineStretcher)->Arg(80)->Arg(87)->Arg(94)->Arg(106)->Arg(120)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundTouchStretcher)->Arg(80)->Arg(87)->Arg(94)->Arg(106)->Arg(120)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

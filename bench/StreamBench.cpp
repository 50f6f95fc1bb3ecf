// Streamed decks: what the primary output callback spends per 512-frame
// block with two streamed decks playing at speed 1.07 (pitch lock on and off),
// what one producer cycle spends rendering a chunk and refilling the
// output buffer, and what a loader pass costs when it has nothing to decode.
// The callback figures are taken at the pace of real time so
// that the producer threads keep the output buffers filled, as they would
// with a sound card; the counter "silent_blocks" says how often they did not.

#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/longbuffer/LongBufferRing.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using tw::bench::kBlockFrames;
using tw::bench::kSampleRateHz;
constexpr int kTrackSeconds = 30;
constexpr float kDeckSpeed = 1.07f;
constexpr auto kBlockPeriod = std::chrono::microseconds(1000000 * kBlockFrames / kSampleRateHz);

// Three mixed tones, so the stretcher has something to match.
const std::filesystem::path& toneWav() {
    static const tw::bench::ToneTrack track("streambench", kTrackSeconds, [](double t) {
        return 6000.0 * (std::sin(2 * M_PI * 110 * t) + 0.5 * std::sin(2 * M_PI * 440 * t) +
                         0.25 * std::sin(2 * M_PI * 1760 * t));
    });
    return track.path();
}

void BM_PrimaryCallbackTwoStreamedDecksOneBlock(benchmark::State& state) {
    const bool pitchLock = state.range(0) != 0;
    tw::UserDefaults::resetStandard({});
    tw::setEngineLogSink([](std::string_view) {});
    const std::filesystem::path& wav = toneWav();
    {
        tw::bench::ManualPlayback playback;
        tw::DJPlaybackMgr& mgr = playback.mgr();
        for (int deck = 0; deck < 2; ++deck) {
            tw::DJSound* sound = mgr.CreateSound(wav.c_str(), true, true, -1.0f, true);
            sound->SetLooping(true);
            sound->SetLockSpeedPitch(pitchLock);
            sound->SetSpeed(kDeckSpeed);
            sound->PlayFromTime(float(3 * deck));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the producers fill their rings

        std::vector<float> out(2 * kBlockFrames);
        std::int64_t silent = 0;
        auto slot = std::chrono::steady_clock::now();
        for (auto _ : state) {
            slot += kBlockPeriod;
            std::this_thread::sleep_until(slot);
            const auto start = std::chrono::steady_clock::now();
            playback.pullBlock(out.data());
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(out.data());
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            bool quiet = true;
            for (float f : out) {
                quiet = quiet && f == 0.0f;
            }
            silent += quiet;
        }
        state.counters["silent_blocks"] = double(silent);
        state.SetItemsProcessed(state.iterations() * std::int64_t(kBlockFrames));
    }
    tw::setEngineLogSink(nullptr);
}

BENCHMARK(BM_PrimaryCallbackTwoStreamedDecksOneBlock)
    ->ArgName("pitch_lock")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

// One producer cycle that renders a chunk (0.25 s of output) at speed 1.07
// and, every second cycle, refills the output buffer; the ring is kept short
// so that every cycle renders.
void BM_ProducerCycleRendersOneChunk(benchmark::State& state) {
    const bool pitchLock = state.range(0) != 0;
    tw::setEngineLogSink([](std::string_view) {});
    const std::filesystem::path& wav = toneWav();
    {
        tw::LongBufferProcessor::Options options;
        options.startThreads = false;
        tw::LongBufferProcessor proc(options);
        proc.SetFilePath(wav.c_str(), true);
        proc.SetSpeedPitchLock(pitchLock);
        proc.SetSpeed(kDeckSpeed);
        std::vector<float> block(2 * kBlockFrames);
        unsigned jumpTo = 0;
        auto restart = [&] {
            jumpTo = (jumpTo + 5 * 88200) % (20 * 88200);
            proc.TrackPosSkipped(jumpTo);
            for (int i = 0; i < 4; ++i) {
                proc.RunLoaderPass();
                proc.RunProducerCycle();
            }
        };
        restart();
        for (auto _ : state) {
            if (proc.Ring()->filled >= 10) {
                restart();
            }
            proc.RunLoaderPass();
            const auto start = std::chrono::steady_clock::now();
            proc.RunProducerCycle();
            const auto end = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            proc.GetData(block.data(), unsigned(block.size()));
        }
    }
    tw::setEngineLogSink(nullptr);
}

BENCHMARK(BM_ProducerCycleRendersOneChunk)
    ->ArgName("pitch_lock")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A loader pass of a playing streamed deck between chunk boundaries, when
// everything the play window needs is already decoded: the cost of each of
// the loader's regular wake-ups.
void BM_LoaderPassWithNothingToDecode(benchmark::State& state) {
    tw::setEngineLogSink([](std::string_view) {});
    const std::filesystem::path& wav = toneWav();
    {
        tw::LongBufferProcessor::Options options;
        options.startThreads = false;
        tw::LongBufferProcessor proc(options);
        proc.SetFilePath(wav.c_str(), true);
        proc.SetSpeed(1.0f);
        for (int i = 0; i < 20; ++i) {
            proc.RunLoaderPass();
            proc.RunProducerCycle();
        }
        for (auto _ : state) {
            proc.RunLoaderPass();
        }
    }
    tw::setEngineLogSink(nullptr);
}

BENCHMARK(BM_LoaderPassWithNothingToDecode)->Unit(benchmark::kMicrosecond);

} // namespace

// The primary output callback mixing N playing sounds, one 512-frame block
// per iteration (about 11.6 ms of audio): what the audio thread spends on the
// mix with no effects, the sounds reading whole-file stores already decoded.

#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"
#include "platform/UserDefaults.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace {

using tw::bench::kBlockFrames;
using tw::bench::kSampleRateHz;
constexpr int kTrackSeconds = 10;

// A 440 Hz tone; the benchmark's track.
const std::filesystem::path& toneWav() {
    static const tw::bench::ToneTrack track(
        "mixbench", kTrackSeconds, [](double t) { return 8000.0 * std::sin(2.0 * M_PI * 440.0 * t); });
    return track.path();
}

void BM_PrimaryCallbackMixOneBlock(benchmark::State& state) {
    tw::UserDefaults::resetStandard({});
    tw::setEngineLogSink([](std::string_view) {}); // keep the figures readable
    const std::filesystem::path& wav = toneWav();
    tw::bench::ManualPlayback playback;
    tw::DJPlaybackMgr& mgr = playback.mgr();

    const int sounds = int(state.range(0));
    for (int i = 0; i < sounds; ++i) {
        tw::DJSound* sound = mgr.CreateSound(wav.c_str(), true, false, -1.0f, true);
        sound->SetLooping(true);
        sound->PlayFromTime(float(i));
    }
    std::vector<float> out(2 * kBlockFrames);
    // Decode every chunk once before timing: the stores keep them.
    for (unsigned long f = 0; f < kSampleRateHz * (kTrackSeconds + 1); f += kBlockFrames) {
        playback.pullBlock(out.data());
    }
    for (auto _ : state) {
        playback.pullBlock(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlockFrames));
    tw::setEngineLogSink(nullptr);
}

BENCHMARK(BM_PrimaryCallbackMixOneBlock)->ArgName("sounds")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

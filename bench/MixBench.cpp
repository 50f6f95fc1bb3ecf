// The primary output callback mixing N playing sounds, one 512-frame block
// per iteration (about 11.6 ms of audio): what the audio thread spends on the
// mix with no effects, the sounds reading whole-file stores already decoded.

#include "engine/DJPlaybackMgr.h"
#include "engine/DJSound.h"
#include "engine/EngineLog.h"
#include "engine/ManualAudioBackend.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long kBlockFrames = 512;
constexpr int kSampleRateHz = 44100;
constexpr int kTrackSeconds = 10;

void putLE(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(char((value >> (8 * i)) & 0xff));
    }
}

// A 16-bit stereo WAV of a 440 Hz tone; the benchmark's track.
std::filesystem::path writeToneWav() {
    const auto path =
        std::filesystem::temp_directory_path() / ("tarnwave-mixbench-" + std::to_string(::getpid()) + ".wav");
    const std::uint32_t frames = kSampleRateHz * kTrackSeconds;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    putLE(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2);
    putLE(out, 2, 2);
    putLE(out, kSampleRateHz, 4);
    putLE(out, kSampleRateHz * 4, 4);
    putLE(out, 4, 2);
    putLE(out, 16, 2);
    out.write("data", 4);
    putLE(out, frames * 4, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto sample = std::int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kSampleRateHz));
        putLE(out, std::uint16_t(sample), 2);
        putLE(out, std::uint16_t(sample), 2);
    }
    return path;
}

void BM_PrimaryCallbackMixOneBlock(benchmark::State& state) {
    tw::UserDefaults::resetStandard({});
    tw::setEngineLogSink([](std::string_view) {}); // keep the figures readable
    const auto wav = writeToneWav();
    auto backend = std::make_unique<tw::ManualAudioBackend>(
        std::vector<tw::ManualAudioBackend::Device>{{"Speakers", 0, 2}});
    tw::ManualAudioBackend* manual = backend.get();
    tw::DJPlaybackMgr mgr(tw::DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    const int stream = manual->OpenStreams().at(0).id;

    const int sounds = int(state.range(0));
    for (int i = 0; i < sounds; ++i) {
        tw::DJSound* sound = mgr.CreateSound(wav.c_str(), true, false, -1.0f, true);
        sound->SetLooping(true);
        sound->PlayFromTime(float(i));
    }
    std::vector<float> out(2 * kBlockFrames);
    // Decode every chunk once before timing: the stores keep them.
    for (unsigned long f = 0; f < kSampleRateHz * (kTrackSeconds + 1); f += kBlockFrames) {
        manual->Pull(stream, out.data(), kBlockFrames);
    }
    for (auto _ : state) {
        manual->Pull(stream, out.data(), kBlockFrames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlockFrames));
    std::filesystem::remove(wav);
    tw::setEngineLogSink(nullptr);
}

BENCHMARK(BM_PrimaryCallbackMixOneBlock)->ArgName("sounds")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

} // namespace

#pragma once

// Set-up shared by the benchmark programs: the effect benches' block of
// music and the loop that applies an effect to it, and the tone tracks the
// mixing benches play and their hand-pulled engine. Header only, so that each *Bench.cpp stays one
// program.

#include "engine/devices/ManualAudioBackend.h"
#include "engine/effects/Effect.h"
#include "engine/mixer/DJPlaybackMgr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tw::bench {

constexpr unsigned long kBlockFrames = 512; // about 11.6 ms at 44100 Hz
constexpr unsigned kBlockFloats = 2 * kBlockFrames;
constexpr int kSampleRateHz = 44100;

// --- effect benches ------------------------------------------------------------

// One stereo block of two mixed sines.
inline std::vector<float> musicBlock() {
    std::vector<float> block(kBlockFloats);
    for (unsigned i = 0; i < kBlockFloats; ++i) {
        block[i] = 0.3f * std::sin(0.013f * float(i)) + 0.2f * std::sin(0.41f * float(i));
    }
    return block;
}

// Applies `effect` to a fresh copy of the same block every iteration; the
// effect keeps its own history from block to block.
inline void applyEffectBlocks(benchmark::State& state, tw::Effect& effect) {
    const std::vector<float> source = musicBlock();
    std::vector<float> block(kBlockFloats);
    for (auto _ : state) {
        block = source;
        effect.Apply(block.data(), kBlockFloats, 0, 0);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(kBlockFloats / 2));
}

// --- mixing benches ------------------------------------------------------------

inline void putLE(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(char((value >> (8 * i)) & 0xff));
    }
}

// Writes a 16-bit stereo WAV at 44100 Hz of `seconds` seconds into the
// temporary folder, named "tarnwave-<name>-<pid>.wav", and answers its path.
// `sample(t)` gives both channels' value at `t` seconds; the caller removes
// the file.
template <class SampleAt>
std::filesystem::path writeToneWav(std::string_view name, int seconds, SampleAt sample) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarnwave-" + std::string(name) + "-" + std::to_string(::getpid()) + ".wav");
    const std::uint32_t frames = std::uint32_t(kSampleRateHz) * std::uint32_t(seconds);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    putLE(out, 36 + frames * 4, 4);
    out.write("WAVEfmt ", 8);
    putLE(out, 16, 4);
    putLE(out, 1, 2); // PCM
    putLE(out, 2, 2); // channels
    putLE(out, kSampleRateHz, 4);
    putLE(out, kSampleRateHz * 4, 4); // bytes per second
    putLE(out, 4, 2);                 // bytes per frame
    putLE(out, 16, 2);                // bits per sample
    out.write("data", 4);
    putLE(out, frames * 4, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const auto value = std::int16_t(sample(double(i) / kSampleRateHz));
        putLE(out, std::uint16_t(value), 2);
        putLE(out, std::uint16_t(value), 2);
    }
    return path;
}

// A tone track written once per benchmark program (Google Benchmark runs a
// benchmark function several times) and removed when the program ends.
class ToneTrack {
public:
    template <class SampleAt>
    ToneTrack(std::string_view name, int seconds, SampleAt sample)
        : path_(writeToneWav(name, seconds, sample)) {}
    ~ToneTrack() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    ToneTrack(const ToneTrack&) = delete;
    ToneTrack& operator=(const ToneTrack&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A playback manager on a ManualAudioBackend with one stereo device, whose
// primary output callback the bench runs by hand, as a sound card would.
class ManualPlayback {
public:
    ManualPlayback()
        : ManualPlayback(std::make_unique<tw::ManualAudioBackend>(
              std::vector<tw::ManualAudioBackend::Device>{{"Speakers", 0, 2}})) {}

    tw::DJPlaybackMgr& mgr() { return mgr_; }
    // Mixes one block of kBlockFrames frames into `out` (2 * kBlockFrames floats).
    void pullBlock(float* out) { manual_->Pull(stream_, out, kBlockFrames); }

private:
    explicit ManualPlayback(std::unique_ptr<tw::ManualAudioBackend> backend)
        : manual_(backend.get()), mgr_(tw::DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr}),
          stream_(manual_->OpenStreams().at(0).id) {}

    tw::ManualAudioBackend* const manual_; // owned by mgr_
    tw::DJPlaybackMgr mgr_;
    const int stream_;
};

} // namespace tw::bench

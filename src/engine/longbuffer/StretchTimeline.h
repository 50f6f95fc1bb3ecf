#pragma once

// What the time stretcher's bands share: the sample rate, the channel count,
// the timeline they follow, their window and the output they lay frames on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

namespace stretch {

constexpr int kChannels = 2;
constexpr double kSampleRateHz = 44100.0;

// Where output frames take their input: output frame j belongs at input
// frame in0 + (j − out0) × tempo.
struct Timeline {
    double out0 = 0.0;
    double in0 = 0.0;
    double tempo = 1.0;

    double InputAt(double out) const { return in0 + (out - out0) * tempo; }
    double OutputAt(double in) const { return out0 + (in - in0) / tempo; }
};

// Held input and output are trimmed once this much lies behind what is used.
constexpr std::int64_t kTrimFrames = 16384;

// A periodic Hann window of n points.
inline std::vector<float> hannWindow(int n) {
    std::vector<float> window(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        window[std::size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
    }
    return window;
}

// A band's output (interleaved) from output frame `base` on: frames are
// added onto it, complete frames are taken from its front.
struct LaidOutput {
    std::vector<float> samples;
    std::int64_t base = 0;

    void Clear(std::int64_t from) {
        samples.clear();
        base = from;
    }
    // The first sample of output frame `start`, held up to `start + length`.
    float* At(std::int64_t start, std::int64_t length) {
        const auto need = std::size_t(kChannels * (start + length - base));
        if (samples.size() < need) {
            samples.resize(need, 0.0f);
        }
        return samples.data() + kChannels * (start - base);
    }
    // Output frame `at` and on, added into `out`.
    void AddTo(std::int64_t at, float* out, std::size_t frames) const {
        const auto offset = std::size_t(at - base);
        for (std::size_t i = 0; i < kChannels * frames; ++i) {
            out[i] += samples[kChannels * offset + i];
        }
    }
    void DropBefore(std::int64_t at) {
        const std::int64_t drop = at - base;
        if (drop >= kTrimFrames) {
            samples.erase(samples.begin(), samples.begin() + std::ptrdiff_t(kChannels * drop));
            base = at;
        }
    }
};

} // namespace stretch

} // namespace tw

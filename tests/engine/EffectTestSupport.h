#pragma once

// Helpers for the effect tests: deterministic test signals, block-wise
// processing, a check for numbers that should never leave an effect, and a
// control thread that changes settings while blocks are applied.

#include "engine/effects/Effect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <span>
#include <thread>
#include <vector>

namespace tw::effect_test {

// Interleaved stereo white noise within ±amplitude, the same for the same seed.
inline std::vector<float> Noise(std::size_t floats, std::uint32_t seed, float amplitude = 0.5f) {
    std::vector<float> out(floats);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (float& f : out) {
        state = state * 1664525u + 1013904223u;
        f = amplitude * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
    }
    return out;
}

// `frames` frames of a sine of `hz` at 44100 Hz in both channels.
inline std::vector<float> Sine(std::size_t frames, double hz, float amplitude) {
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(i) / 44100.0));
        out[2 * i] = v;
        out[2 * i + 1] = v;
    }
    return out;
}

// Applies `effect` to `signal` in consecutive blocks whose lengths (floats)
// cycle through `blockFloats`.
inline void ApplyInBlocks(Effect& effect, std::vector<float>& signal,
                          std::initializer_list<std::size_t> blockFloats) {
    std::size_t done = 0;
    while (done < signal.size()) {
        for (std::size_t size : blockFloats) {
            const std::size_t n = std::min(size, signal.size() - done);
            effect.Apply(signal.data() + done, unsigned(n), 0, 0);
            done += n;
            if (done == signal.size()) {
                break;
            }
        }
    }
}

// True when every float is finite and none is denormal.
inline bool AllFiniteAndNormal(std::span<const float> floats) {
    for (float f : floats) {
        if (!std::isfinite(f) || std::fpclassify(f) == FP_SUBNORMAL) {
            return false;
        }
    }
    return true;
}

inline float Rms(std::span<const float> floats) {
    double sum = 0.0;
    for (float f : floats) {
        sum += double(f) * f;
    }
    return floats.empty() ? 0.0f : float(std::sqrt(sum / double(floats.size())));
}

// Applies `blocks` blocks of 512 frames of noise to `effect` on this thread
// (standing in for the output callback) while a control thread calls
// `change` with a running step number; every block must come out finite.
inline void ApplyWhileChanging(Effect& effect, const std::function<void(std::uint32_t)>& change,
                               int blocks = 300) {
    std::atomic<bool> done{false};
    std::thread control([&] {
        std::uint32_t step = 0;
        while (!done.load(std::memory_order_relaxed)) {
            change(step++);
        }
    });
    bool allFinite = true;
    for (int b = 0; b < blocks; ++b) {
        std::vector<float> block = Noise(1024, std::uint32_t(b));
        effect.Apply(block.data(), unsigned(block.size()), 0, 0);
        for (float f : block) {
            allFinite = allFinite && std::isfinite(f);
        }
    }
    done.store(true, std::memory_order_relaxed);
    control.join();
    EXPECT_TRUE(allFinite);
}

} // namespace tw::effect_test

/*
 * Mixes stereo audio with a copy of itself read from a delay line whose delay wavers slightly.
 * Apply cuts the work span into slices no longer than the history; ApplySlice appends each slice
 * to the history, then blends every frame with an interpolated older one. The history and the
 * table position persist between calls, so slices must be processed in order.
 */
#include "engine/effects/ChorusEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {

// The sine shifted by one and scaled by 2.5 keeps each entry between 0 and 5 floats of extra
// delay.
float ChorusTableEntry(int j) {
    return float((1.0 + std::sin(0.02 * j + 2.0)) * 2.5);
}

// Counted in interleaved floats, two per frame: disparity 0 gives 220.5, or 110.25 stereo frames.
float ChorusBaseDelayFloats(float disparity) {
    return 220.5f + 13009.501f * disparity;
}

// NaN fails the first comparison and becomes 0.
float ChorusLevel(float value) {
    value = value > 0.0f ? value : 0.0f;
    return value < 1.0f ? value : 1.0f;
}

ChorusEffect::ChorusEffect(bool flag)
    : Effect(flag), history_(std::make_unique<float[]>(kChorusHistoryFloats)) {
    for (int j = 0; j < kChorusTableSize; ++j) {
        table_[j] = ChorusTableEntry(j);
    }
}

void ChorusEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::Chorus) {
        return;
    }
    const auto& source = static_cast<const ChorusEffect&>(other);
    disparity_.store(source.GetDisparity(), std::memory_order_relaxed);
    thickness_.store(source.GetThickness(), std::memory_order_relaxed);
}

void ChorusEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                         unsigned long long skipEnd) {
    const float disparity = disparity_.load(std::memory_order_relaxed);
    const float thickness = thickness_.load(std::memory_order_relaxed);
    if (disparity == 0.0f && thickness == 0.0f) {
        return;
    }
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    // A block never exceeds the history; a longer span is taken in slices of it.
    for (std::size_t done = 0; done < span.floats; done += kChorusHistoryFloats) {
        const std::size_t floats = std::min<std::size_t>(span.floats - done, kChorusHistoryFloats);
        ApplySlice(span.data + done, int(floats), disparity, thickness);
    }
}

void ChorusEffect::ApplySlice(float* span, int floats, float disparity, float thickness) {
    float* const history = history_.get();
    const int kept = kChorusHistoryFloats - floats;
    // Drops the oldest floats to make room at the end; memmove is needed because the ranges
    // overlap.
    std::memmove(history, history + floats, std::size_t(kept) * sizeof(float));
    std::memcpy(history + kept, span, std::size_t(floats) * sizeof(float));

    const float base = ChorusBaseDelayFloats(disparity);
    const float wet = kMaxWet * thickness;
    const float dry = 1.0f - wet;
    // Runs from the last frame to the first. Delayed samples come from the history copy, so
    // overwriting the span does not disturb later reads.
    for (int frame = floats / 2 - 1; frame >= 0; --frame) {
        const int p = kept + 2 * frame;
        double t = double(p) - (double(base) + double(table_[tableIndex_]));
        long long k = (long long)t;
        // An even index is a left sample, so an odd k steps back by one along with t, which keeps
        // the fraction. For t = 101.25, k becomes 100 and f 0.25, mixing 0.75 of history[100] with
        // 0.25 of history[102].
        if (k % 2 != 0) {
            k -= 1;
            t -= 1.0;
        }
        float wetLeft = 0.0f;
        float wetRight = 0.0f;
        // A position before the start of the history adds no wet signal and leaves the table
        // position where it is.
        if (k >= 0) {
            const double f = t - double(k);
            wetLeft = float((1.0 - f) * history[k] + f * history[k + 2]);
            wetRight = float((1.0 - f) * history[k + 1] + f * history[k + 3]);
            if (++tableIndex_ == kChorusTableSize) {
                tableIndex_ = 0;
            }
        }
        float* const out = span + 2 * frame;
        out[0] = dry * out[0] + wet * wetLeft;
        out[1] = dry * out[1] + wet * wetRight;
    }
}

} // namespace tw

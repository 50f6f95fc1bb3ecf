#pragma once

// ChorusEffect: mixes into each frame a copy of the stream from 2.5 ms
// (disparity 0) to 150 ms (disparity 1) earlier, its delay wobbled by up to
// 5 floats through a 314-entry sine table that advances once per frame. The
// frames of a block are walked last to first, so the wobble runs backwards
// within a block; the output therefore depends on where blocks begin.
// Thickness sets the wet share (up to 0.6).
//
// Threads: setters and getters on any control thread, Apply on the output
// callback. Disparity and thickness are atomics read once per block; the
// history and the table position belong to Apply (SetFromEffect copies
// neither).

#include "engine/effects/Effect.h"

#include <array>
#include <atomic>
#include <memory>

namespace tw {

inline constexpr int kChorusTableSize = 314; // 2π / 0.02, truncated
// 26460 floats (150 ms) plus room for the wobble and the interpolation.
inline constexpr int kChorusHistoryFloats = 26460 + 4 * kChorusTableSize;

// Entry j of the wobble table: (1 + sin(0.02·j + 2)) × 2.5, within 0..5.
float ChorusTableEntry(int j);
// The delay in floats before the wobble: 220.5 + 13009.501 × disparity.
float ChorusBaseDelayFloats(float disparity);
// The level stored by the chorus setters: `value` limited to 0..1 (not a number gives 0).
float ChorusLevel(float value);

class ChorusEffect final : public Effect {
public:
    // Wet share at thickness 1.
    static constexpr float kMaxWet = 0.6f;

    explicit ChorusEffect(bool flag);

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Chorus; }

    void SetDisparity(float disparity) {
        disparity_.store(ChorusLevel(disparity), std::memory_order_relaxed);
    }
    void SetThickness(float thickness) {
        thickness_.store(ChorusLevel(thickness), std::memory_order_relaxed);
    }
    float GetDisparity() const { return disparity_.load(std::memory_order_relaxed); }
    float GetThickness() const { return thickness_.load(std::memory_order_relaxed); }

private:
    void ApplySlice(float* span, int floats, float disparity, float thickness);

    std::atomic<float> disparity_{0.0f};
    std::atomic<float> thickness_{0.0f};

    // Output callback only.
    std::array<float, kChorusTableSize> table_{};
    int tableIndex_ = 0;
    std::unique_ptr<float[]> history_;
};

} // namespace tw

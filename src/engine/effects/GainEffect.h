#pragma once

// GainEffect: the deck's gain, a multiplier 0..2 set as a level 0..1 (level
// 0.5 is unity).
//
// Threads: SetGain/GetGain on any control thread; Apply on the output
// callback. The multiplier is one atomic float, read once per block.

#include "engine/effects/Effect.h"

#include <atomic>

namespace tw {

inline constexpr float kGainMaxMultiplier = 2.0f;

// The multiplier for a level: 0 below level 0, 2 above level 1, else 2 x level.
float GainMultiplierForLevel(float level);

// Multiplies a span: multiplier 1 touches nothing, 0 writes zeros.
void ApplyGainToSpan(EffectSpan span, float multiplier);

class GainEffect final : public Effect {
public:
    explicit GainEffect(bool flag) : Effect(flag) {}

    // Copies the multiplier from another gain effect; any other type changes nothing.
    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Gain; }

    // Takes a level; a value that is not a number is ignored.
    void SetGain(float level);
    // The level: half the multiplier.
    float GetGain() const { return 0.5f * multiplier_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> multiplier_{1.0f};
};

} // namespace tw

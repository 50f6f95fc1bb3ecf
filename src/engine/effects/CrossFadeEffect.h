#pragma once

// CrossFadeEffect: a plain gain, at least 0 with no upper bound, 1 by default.
//
// Threads: SetGain/GetGain on any control thread; Apply on the output
// callback. The gain is one atomic float, read once per block.

#include "engine/effects/Effect.h"

#include <atomic>

namespace tw {

// The gain stored for a requested one: 0 below 0, else the value itself.
float CrossFadeGainForValue(float value);

// Multiplies a span by the gain (1 included); gain 0 writes zeros.
void ApplyCrossFadeToSpan(EffectSpan span, float gain);

class CrossFadeEffect final : public Effect {
public:
    explicit CrossFadeEffect(bool flag) : Effect(flag) {}

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::CrossFade; }

    // A value that is not a number is ignored.
    void SetGain(float value);
    float GetGain() const { return gain_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> gain_{1.0f};
};

} // namespace tw

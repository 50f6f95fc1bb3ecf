#pragma once

// PanEffect: stereo balance by linear attenuation of the opposite side only;
// neither side is ever raised.
//
// Threads: SetPan/GetPan on any control thread; Apply on the output callback.
// The pan is one atomic float, read once per block.

#include "engine/effects/Effect.h"

#include <atomic>

namespace tw {

inline constexpr float kPanLeftmost = -1.0f;
inline constexpr float kPanRightmost = 1.0f;

// The pan stored for a requested one: clamped to -1..1.
float ClampedPan(float pan);

// Applies `pan` to a span: pan < 0 scales the right channel by 1 + pan, pan > 0
// the left channel by 1 - pan, pan 0 touches nothing.
void ApplyPanToSpan(EffectSpan span, float pan);

class PanEffect final : public Effect {
public:
    explicit PanEffect(bool flag) : Effect(flag) {}

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Pan; }

    // Clamps to -1..1 and stores; a value that is not a number is ignored.
    void SetPan(float pan);
    float GetPan() const { return pan_.load(std::memory_order_relaxed); }

private:
    std::atomic<float> pan_{0.0f};
};

} // namespace tw

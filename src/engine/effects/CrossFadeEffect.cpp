/*
 * SetGain stores a limited gain for Apply to load once per block and multiply into the part of the
 * block outside the skips.
 */
#include "engine/effects/CrossFadeEffect.h"

#include <algorithm>
#include <cmath>

namespace tw {

float CrossFadeGainForValue(float value) {
    return value < 0.0f ? 0.0f : value;
}

void ApplyCrossFadeToSpan(EffectSpan span, float gain) {
    // Zeros are written because multiplying an infinite or NaN sample by 0 would give NaN.
    if (gain == 0.0f) {
        std::fill_n(span.data, span.floats, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < span.floats; ++i) {
        span.data[i] *= gain;
    }
}

void CrossFadeEffect::SetGain(float value) {
    // NaN < 0 is false, so a NaN would pass the limit and spoil every later sample.
    if (std::isnan(value)) {
        return;
    }
    gain_.store(CrossFadeGainForValue(value), std::memory_order_relaxed);
}

void CrossFadeEffect::SetFromEffect(const Effect& other) {
    if (const auto* fade = dynamic_cast<const CrossFadeEffect*>(&other)) {
        gain_.store(fade->GetGain(), std::memory_order_relaxed);
    }
}

void CrossFadeEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                            unsigned long long skipEnd) {
    ApplyCrossFadeToSpan(EffectWorkSpan(data, count, skipStart, skipEnd),
                         gain_.load(std::memory_order_relaxed));
}

} // namespace tw

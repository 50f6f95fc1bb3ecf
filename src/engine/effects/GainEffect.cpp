/*
 * Maps a requested level to a multiplier when it is set, so that each block only loads one atomic
 * and scales its span in place.
 */
#include "engine/effects/GainEffect.h"

#include <algorithm>
#include <cmath>

namespace tw {

float GainMultiplierForLevel(float level) {
    if (level < 0.0f) {
        return 0.0f;
    }
    if (level > 1.0f) {
        return kGainMaxMultiplier;
    }
    return kGainMaxMultiplier * level;
}

void ApplyGainToSpan(EffectSpan span, float multiplier) {
    if (multiplier == 1.0f) {
        return;
    }
    // Zeros are written outright, because an infinite or NaN sample times 0 would give NaN.
    if (multiplier == 0.0f) {
        std::fill_n(span.data, span.floats, 0.0f);
        return;
    }
    for (std::size_t i = 0; i < span.floats; ++i) {
        span.data[i] *= multiplier;
    }
}

void GainEffect::SetGain(float level) {
    // NaN fails both range tests in GainMultiplierForLevel and would be stored as a NaN
    // multiplier, which turns the samples of later blocks into NaN.
    if (std::isnan(level)) {
        return;
    }
    multiplier_.store(GainMultiplierForLevel(level), std::memory_order_relaxed);
}

void GainEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::Gain) {
        return;
    }
    const auto& gain = static_cast<const GainEffect&>(other);
    multiplier_.store(gain.multiplier_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void GainEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                       unsigned long long skipEnd) {
    ApplyGainToSpan(EffectWorkSpan(data, count, skipStart, skipEnd),
                    multiplier_.load(std::memory_order_relaxed));
}

} // namespace tw

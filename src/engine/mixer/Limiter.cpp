/*
 * Keeps a block of floats inside a cap, either by clamping each one or by scaling with a gain the
 * caller carries from block to block.
 */
#include "engine/mixer/Limiter.h"

#include <algorithm>
#include <cmath>

namespace tw {

void ApplyStaticCap(float* samples, unsigned count, float cap) {
    for (unsigned i = 0; i < count; ++i) {
        float x = samples[i];
        samples[i] = std::isnan(x) ? 0.0f : std::clamp(x, -cap, cap);
    }
}

void ApplyDynamicCap(float* samples, unsigned count, float cap, double& gain) {
    float g = float(gain);
    for (unsigned i = 0; i < count; ++i) {
        const float x = samples[i];
        float y = x * g;
        y = std::isnan(y) ? 0.0f : std::clamp(y, -kDynamicCapCeiling, kDynamicCapCeiling);
        if (std::fabs(y) > cap) {
            // A lone x = 2 with cap 1 leaves the gain at 0.5.
            gain = double(cap) / std::fabs(double(x));
            g = float(gain);
        } else if (gain < 1.0) {
            gain += kDynamicCapRecoveryPerFloat;
        }
        samples[i] = y;
    }
}

} // namespace tw

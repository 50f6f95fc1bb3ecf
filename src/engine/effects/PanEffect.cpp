/*
 * Keeps a clamped balance in an atomic and, for each block, scales one channel of the interleaved
 * span in place.
 */
#include "engine/effects/PanEffect.h"

#include <algorithm>
#include <cmath>

namespace tw {

float ClampedPan(float pan) {
    return std::clamp(pan, kPanLeftmost, kPanRightmost);
}

void ApplyPanToSpan(EffectSpan span, float pan) {
    if (pan < 0.0f) {
        const float right = 1.0f + pan;
        // Right samples sit at odd indices: pan −0.25 multiplies them by 0.75 and leaves the even,
        // left ones alone.
        for (std::size_t i = 1; i < span.floats; i += 2) {
            span.data[i] *= right;
        }
    } else if (pan > 0.0f) {
        const float left = 1.0f - pan;
        for (std::size_t i = 0; i < span.floats; i += 2) {
            span.data[i] *= left;
        }
    }
}

void PanEffect::SetPan(float pan) {
    // NaN would come through the clamp unchanged and be stored; ApplyPanToSpan would then take
    // neither branch.
    if (std::isnan(pan)) {
        return;
    }
    pan_.store(ClampedPan(pan), std::memory_order_relaxed);
}

void PanEffect::SetFromEffect(const Effect& other) {
    if (const auto* pan = dynamic_cast<const PanEffect*>(&other)) {
        pan_.store(pan->GetPan(), std::memory_order_relaxed);
    }
}

void PanEffect::Apply(float* data, unsigned count, unsigned long long skipStart, unsigned long long skipEnd) {
    ApplyPanToSpan(EffectWorkSpan(data, count, skipStart, skipEnd), pan_.load(std::memory_order_relaxed));
}

} // namespace tw

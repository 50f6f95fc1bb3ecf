/*
 * Apply builds a half-speed copy of each slice in scratch, equalises it there and adds it at half
 * level to the untouched original. The constructor's band values shape that copy.
 */
#include "engine/effects/DoubleBassEffect.h"

#include <algorithm>

namespace tw {

void DoubleBassFillScratch(const float* span, float* scratch, std::size_t floats) {
    for (std::size_t i = 0; i < floats; i += 2) {
        // Floats 0..3 read from 0 and 1, floats 4..7 from 4 and 5; the source never lies beyond i,
        // so the read stays inside the span.
        const std::size_t source = (i / 4) * 4; // frame 2 * (j / 2)
        scratch[i] = span[source];
        scratch[i + 1] = span[source + 1];
    }
}

DoubleBassEffect::DoubleBassEffect(bool flag)
    : EqualizerEffect(flag), scratch_(new float[kDoubleBassScratchFloats]()) {
    SetFrequencyIdx(kDoubleBassBoostedBand, 1.0f);
    for (int band : kDoubleBassCutBands) {
        SetFrequencyIdx(band, 0.0f);
    }
}

void DoubleBassEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::DoubleBass) {
        return;
    }
    // The type test above makes this cast valid.
    SetEnable(static_cast<const DoubleBassEffect&>(other).IsEnabled());
}

void DoubleBassEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                             unsigned long long skipEnd) {
    if (!IsEnabled()) {
        return;
    }
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    float* scratch = scratch_.get();
    // Slices hold a whole number of frame pairs, so the pairing and the
    // filter memories run on across them exactly as over one block.
    for (std::size_t done = 0; done < span.floats; done += kDoubleBassScratchFloats) {
        const std::size_t n = std::min(kDoubleBassScratchFloats, span.floats - done);
        float* slice = span.data + done;
        DoubleBassFillScratch(slice, scratch, n);
        // The qualified call avoids re-entering this override. Skips are 0 because the slice
        // already excludes them, and the equaliser's silence rule clears only scratch.
        EqualizerEffect::Apply(scratch, unsigned(n), 0, 0);
        for (std::size_t i = 0; i < n; ++i) {
            slice[i] += kDoubleBassMix * scratch[i];
        }
    }
}

} // namespace tw

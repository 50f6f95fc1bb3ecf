#pragma once

// DoubleBassEffect: adds half of a bass-heavy, equalised copy of the sound to
// itself. The copy repeats the first frame of every pair of frames before it
// goes through the equaliser this effect is.
//
// Threads: as EqualizerEffect; the enabled flag is atomic. The scratch buffer
// belongs to Apply and is sized at construction for the largest block; a
// longer span is processed in slices, with the same result.

#include "engine/effects/EqualizerEffect.h"

#include <atomic>
#include <memory>

namespace tw {

// The equaliser's band values at construction: bass up, mids and highs cut.
inline constexpr int kDoubleBassBoostedBand = 2;
inline constexpr int kDoubleBassCutBands[] = {5, 9};
inline constexpr float kDoubleBassMix = 0.5f;
inline constexpr std::size_t kDoubleBassScratchFloats = kEffectMaxBlockFloats;

// Fills `floats` (even) floats of `scratch` from `span`: scratch frame j is span
// frame 2 * (j / 2), so each pair of frames carries its first frame twice.
void DoubleBassFillScratch(const float* span, float* scratch, std::size_t floats);

class DoubleBassEffect final : public EqualizerEffect {
public:
    explicit DoubleBassEffect(bool flag);

    // Copies the enabled flag of another double bass; any other type changes nothing.
    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::DoubleBass; }

    void SetEnable(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> enabled_{true};
    std::unique_ptr<float[]> scratch_;
};

} // namespace tw

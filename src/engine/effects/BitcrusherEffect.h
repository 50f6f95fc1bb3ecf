#pragma once

// BitcrusherEffect: a sample-and-hold rate reducer. Every hold period the
// current frame is taken and then repeated for the rest of the period (bit
// level 0.1 holds for 2 frames, 1 for 20); the wet level makes the first
// frames of each period glide from the previously held frame to the new one.
// A bit level of 0 bypasses the effect.
//
// Threads: setters and getters on any control thread, Apply on the output
// callback. Both levels are atomics read once per block. A level change
// restarts the hold cycle: the setter raises a flag and Apply clears its
// counter and held frames at the start of its next block. The hold cycle
// belongs to Apply.

#include "engine/effects/Effect.h"

#include <atomic>

namespace tw {

inline constexpr unsigned kBitcrusherMaxHoldFrames = 20;

// What a block does with the levels read at its start.
struct BitcrusherHold {
    unsigned holdFrames = 1;       // frames per held value, 1..20
    float glideFrames = 0.0f;      // hold × wet level, at most hold − 1
    unsigned glideWholeFrames = 0; // glideFrames truncated
};
BitcrusherHold BitcrusherHoldFor(float bitLevel, float wetLevel);

class BitcrusherEffect final : public Effect {
public:
    explicit BitcrusherEffect(bool flag);

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Bitcrusher; }

    // A value equal to the current one changes nothing; otherwise a value
    // within 0..1 is stored (anything else stores 0) and the hold cycle restarts.
    void SetBitLevel(float level) { SetLevel(bitLevel_, level); }
    void SetWetnessLevel(float level) { SetLevel(wetLevel_, level); }
    float GetBitLevel() const { return bitLevel_.load(std::memory_order_relaxed); }
    float GetWetnessLevel() const { return wetLevel_.load(std::memory_order_relaxed); }

private:
    void SetLevel(std::atomic<float>& stored, float level);

    std::atomic<float> bitLevel_{0.0f};
    std::atomic<float> wetLevel_{0.0f};
    std::atomic<bool> restartPending_{false};

    // Output callback only.
    unsigned counter_ = 0;
    float held_[2] = {0.0f, 0.0f};
    float previous_[2] = {0.0f, 0.0f};
};

} // namespace tw

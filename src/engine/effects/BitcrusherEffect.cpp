/*
 * Reduces the sample rate of interleaved stereo audio in place by repeating held frames. Control
 * threads store levels and raise a restart flag; Apply turns the levels into frame counts once per
 * block and walks the hold cycle with counter_. That cycle carries over from block to block.
 */
#include "engine/effects/BitcrusherEffect.h"

namespace tw {

// Bit level 0.55 gives a hold of 11 frames; with wet level 0.5 the glide is 5.5 frames, 5 of them
// whole. Wet level 1 would give 11 and is capped at 10. Below one frame the hold stays 1, which
// leaves the audio unchanged.
BitcrusherHold BitcrusherHoldFor(float bitLevel, float wetLevel) {
    const float frames = bitLevel * float(kBitcrusherMaxHoldFrames);
    BitcrusherHold h;
    if (frames >= float(kBitcrusherMaxHoldFrames)) {
        h.holdFrames = kBitcrusherMaxHoldFrames;
    } else if (frames >= 1.0f) {
        h.holdFrames = unsigned(frames);
    }
    const float most = float(h.holdFrames - 1);
    const float glide = float(h.holdFrames) * wetLevel;
    h.glideFrames = glide > most ? most : (glide > 0.0f ? glide : 0.0f);
    h.glideWholeFrames = unsigned(h.glideFrames);
    return h;
}

BitcrusherEffect::BitcrusherEffect(bool flag) : Effect(flag) {
}

void BitcrusherEffect::SetLevel(std::atomic<float>& stored, float level) {
    if (level == stored.load(std::memory_order_relaxed)) {
        return;
    }
    // NaN fails both comparisons and so also stores 0.
    stored.store(level >= 0.0f && level <= 1.0f ? level : 0.0f, std::memory_order_relaxed);
    restartPending_.store(true, std::memory_order_release);
}

// Does not raise the restart flag, so the running hold cycle goes on under the copied levels.
void BitcrusherEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::Bitcrusher) {
        return;
    }
    const auto& source = static_cast<const BitcrusherEffect&>(other);
    bitLevel_.store(source.GetBitLevel(), std::memory_order_relaxed);
    wetLevel_.store(source.GetWetnessLevel(), std::memory_order_relaxed);
}

void BitcrusherEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                             unsigned long long skipEnd) {
    const float bitLevel = bitLevel_.load(std::memory_order_relaxed);
    if (bitLevel == 0.0f) {
        return;
    }
    // The plain load spares most blocks the costlier exchange. A restart raised while the bit
    // level is 0 stays pending until the effect is active again.
    if (restartPending_.load(std::memory_order_relaxed) &&
        restartPending_.exchange(false, std::memory_order_acquire)) {
        counter_ = 0;
        held_[0] = held_[1] = previous_[0] = previous_[1] = 0.0f;
    }
    const BitcrusherHold hold = BitcrusherHoldFor(bitLevel, wetLevel_.load(std::memory_order_relaxed));
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    for (std::size_t i = 0; i < span.floats; i += 2) {
        float* const frame = span.data + i;
        if (counter_ == 0) {
            for (int ch = 0; ch < 2; ++ch) {
                previous_[ch] = held_[ch];
                held_[ch] = frame[ch];
            }
        } else if (counter_ < hold.glideWholeFrames) {
            // glideFrames is at least 1 here, so the division is sound. With a glide of 5.5,
            // counts 1 to 4 give t from 0.18 to 0.73, and from count 5 the held frame repeats.
            const float t = float(counter_) / hold.glideFrames;
            for (int ch = 0; ch < 2; ++ch) {
                frame[ch] = t * held_[ch] + (1.0f - t) * previous_[ch];
            }
        } else {
            frame[0] = held_[0];
            frame[1] = held_[1];
        }
        // A copied level may have shortened the period below the running count.
        if (++counter_ >= hold.holdFrames) {
            counter_ = 0;
        }
    }
}

} // namespace tw

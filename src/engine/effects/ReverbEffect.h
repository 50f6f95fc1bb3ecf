#pragma once

// ReverbEffect: a multi-tap echo with a darkened tail. Twelve taps read the
// dry signal from a four-second ring (feed-forward, no feedback); decay
// stretches the tap times from half to one and a half of their base and
// fades from the plain tap sum to its 2000 Hz low-passed copy; wetness mixes
// the result linearly with the dry signal. At wetness 0 the block is left
// alone and the ring forgets everything it held.
//
// Threads: setters and getters on any control thread, Apply on the output
// callback. Decay and wetness are atomics read once per block. The ring and
// its write position are written only by Apply, as relaxed atomics, because
// SetFromEffect of a monitor copy may read them while Apply runs. The
// low-pass and the scratch buffers belong to Apply.

#include "engine/effects/Effect.h"
#include "engine/effects/GenericFilterEffect.h"

#include <array>
#include <atomic>
#include <memory>

namespace tw {

class ReverbEffect final : public Effect {
public:
    static constexpr int kTapCount = 12;
    // Tap times in floats of the interleaved stream and their gains.
    static constexpr std::array<int, kTapCount> BaseDelayTimes = {453,  897,  2353,  4403,  4807,  5217,
                                                                  8375, 9177, 12349, 15835, 17939, 19999};
    static constexpr std::array<float, kTapCount> BaseDecayValues = {1.0f, 0.95f, 0.8f, 0.8f, 0.7f, 0.7f,
                                                                     0.6f, 0.5f,  0.4f, 0.4f, 0.4f, 0.4f};
    // Four seconds of the engine format.
    static constexpr int kRingFloats = 352800;
    // The tap sum is scaled so that its gains add up to this.
    static constexpr float kTapSumTarget = 3.5f;

    explicit ReverbEffect(bool flag);
    ~ReverbEffect() override;

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Reverb; }

    // A value within 0..1 is kept, above 1 stores 1, anything else (below 0,
    // not a number) stores 0.
    void SetDecay(float decay);
    void SetWetness(float wetness);
    float GetDecay() const { return decay_.load(std::memory_order_relaxed); }
    float GetWetness() const { return wetness_.load(std::memory_order_relaxed); }

    // The ring index `offset` floats from the write position (offset within
    // ±kRingFloats).
    int HBGetIdx(int offset) const;

    // The reverb's low-pass: a second-order Butterworth at 2000 Hz for 44100 Hz.
    static std::unique_ptr<GenericFilterEffect> CreateLowpassFilter();

private:
    void ApplySlice(float* span, int floats, float decay, float wetness);

    std::atomic<float> decay_{0.0f};
    std::atomic<float> wetness_{0.0f};
    std::unique_ptr<std::atomic<float>[]> ring_;
    std::atomic<int> writePosition_{0};

    // Output callback only.
    std::unique_ptr<GenericFilterEffect> lowpass_;
    std::unique_ptr<float[]> plainTaps_;   // the normalised tap sum
    std::unique_ptr<float[]> lowpassTaps_; // the same through the low-pass
    bool ringIsClear_ = true;              // nothing written since the last clear
};

// The level stored by the reverb's setters for `value`.
float ReverbLevel(float value);
// The time of a tap of `baseDelayFloats` at `decay`: base × (0.5 + decay),
// truncated and lowered to an even number of floats.
int ReverbTapDelayFloats(int baseDelayFloats, float decay);

} // namespace tw

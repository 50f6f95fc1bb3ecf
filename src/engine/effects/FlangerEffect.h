#pragma once

// FlangerEffect: adds to every float a copy of the stream delayed by 10 to
// 490 floats, the delay swept by a sine LFO. Left and right floats share one
// delay line in stream order, so odd delays reach across the channels. There
// is no dry/wet mix: the delayed copy is added, scaled by the depth.
//
// Threads: setters and getters on any control thread, Apply on the output
// callback. Settings are atomics read once per block. The ring, write index,
// LFO counter and last delay are written only by Apply, as relaxed atomics,
// because SetFromEffect of a monitor copy may read them while Apply runs.

#include "engine/effects/Effect.h"

#include <atomic>
#include <memory>

namespace tw {

// The delay in floats at LFO count `counter` of a sweep of `periodFloats`:
// 250 + 240 × sin(2π × counter / period), between 10 and 490.
float FlangerDelayFloats(int counter, int periodFloats);

class FlangerEffect final : public Effect {
public:
    static constexpr int kRingFloats = 5000;
    static constexpr int kSweepAmplitudeFloats = 240;
    static constexpr int kSweepCentreFloats = 250;
    // About 17.4 s per sweep.
    static constexpr int kInitialPeriodFloats = 1537500;
    // The shortest period: the LFO divides by it and counts up to it.
    static constexpr int kMinPeriodFloats = 1;
    static constexpr float kInitialDepth = 0.8f;
    static constexpr float kDelayValue = 7537.5f;

    explicit FlangerEffect(bool flag);

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Flanger; }

    void setOn(bool on) { on_.store(on, std::memory_order_relaxed); }
    void switchOnOff();
    // Stored as given.
    void setDepth(float depth) { depth_.store(depth, std::memory_order_relaxed); }
    float getDepth() const { return depth_.load(std::memory_order_relaxed); }
    // The sweep period in floats; values below kMinPeriodFloats store it.
    void setLFO(int periodFloats);
    int getLFO() const { return period_.load(std::memory_order_relaxed); }
    // A fixed value that takes no part in the sound; setDelay keeps nothing.
    float getDelay() const { return kDelayValue; }
    void setDelay(float) {}

private:
    std::atomic<bool> on_{false};
    std::atomic<float> depth_{kInitialDepth};
    std::atomic<int> period_{kInitialPeriodFloats};

    std::unique_ptr<std::atomic<float>[]> ring_;
    std::atomic<int> write_{0};
    std::atomic<int> counter_{0};
    std::atomic<float> lastDelay_{0.0f};
};

} // namespace tw

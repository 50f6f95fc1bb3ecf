#include "engine/effects/FlangerEffect.h"

#include <cmath>
#include <numbers>

namespace tw {

namespace {

constexpr float kTwoPiFloat = float(2.0 * std::numbers::pi);

} // namespace

float FlangerDelayFloats(int counter, int periodFloats) {
    const float angle = kTwoPiFloat * (float(counter) / float(periodFloats));
    return float(FlangerEffect::kSweepCentreFloats +
                 FlangerEffect::kSweepAmplitudeFloats * std::sin(double(angle)));
}

FlangerEffect::FlangerEffect(bool flag)
    : Effect(flag), ring_(std::make_unique<std::atomic<float>[]>(kRingFloats)) {
}

void FlangerEffect::switchOnOff() {
    bool on = on_.load(std::memory_order_relaxed);
    while (!on_.compare_exchange_weak(on, !on, std::memory_order_relaxed)) {
    }
}

void FlangerEffect::setLFO(int periodFloats) {
    period_.store(periodFloats < kMinPeriodFloats ? kMinPeriodFloats : periodFloats,
                  std::memory_order_relaxed);
}

void FlangerEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::Flanger) {
        return;
    }
    const auto& source = static_cast<const FlangerEffect&>(other);
    on_.store(source.on_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    depth_.store(source.getDepth(), std::memory_order_relaxed);
    period_.store(source.getLFO(), std::memory_order_relaxed);
    // The source may be playing: its running state is read value by value, as it is.
    for (int i = 0; i < kRingFloats; ++i) {
        ring_[i].store(source.ring_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    write_.store(source.write_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    counter_.store(source.counter_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    lastDelay_.store(source.lastDelay_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void FlangerEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                          unsigned long long skipEnd) {
    if (!on_.load(std::memory_order_relaxed)) {
        return;
    }
    // The flanger takes every float of the span, an odd last one included.
    if (data == nullptr || skipStart >= count || skipEnd >= count - skipStart) {
        return;
    }
    float* const span = data + skipStart;
    const unsigned long long floats = count - skipStart - skipEnd;

    const float depth = depth_.load(std::memory_order_relaxed);
    const int period = period_.load(std::memory_order_relaxed);
    int write = write_.load(std::memory_order_relaxed);
    int counter = counter_.load(std::memory_order_relaxed);
    float delay = lastDelay_.load(std::memory_order_relaxed);
    for (unsigned long long n = 0; n < floats; ++n) {
        const float x = span[n];
        ring_[write].store(x, std::memory_order_relaxed);
        if (++write == kRingFloats) {
            write = 0;
        }
        // A period lowered below the running count restarts the sweep.
        if (++counter >= period) {
            counter = 0;
        }
        delay = FlangerDelayFloats(counter, period);
        const int whole = int(delay);
        const float fraction = delay - std::floor(delay);
        const float older =
            ring_[(write - whole + kRingFloats - 1) % kRingFloats].load(std::memory_order_relaxed);
        const float newer =
            ring_[(write - whole + kRingFloats) % kRingFloats].load(std::memory_order_relaxed);
        span[n] = x + depth * (older + fraction * (newer - older));
    }
    write_.store(write, std::memory_order_relaxed);
    counter_.store(counter, std::memory_order_relaxed);
    lastDelay_.store(delay, std::memory_order_relaxed);
}

} // namespace tw

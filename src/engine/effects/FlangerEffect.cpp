#include "engine/effects/FlangerEffect.h"

#include <cmath>
#include <numbers>

namespace tw {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

float DelayForSine(double sine) {
    return float(FlangerEffect::kSweepCentreFloats + FlangerEffect::kSweepAmplitudeFloats * sine);
}

} // namespace

float FlangerDelayFloats(int counter, int periodFloats) {
    return DelayForSine(std::sin(kTwoPi * double(counter) / double(periodFloats)));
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
    // The sweep's sine advances by one fixed angle per float. A rotation
    // carries it from float to float; it starts exactly at the block's first
    // float and at every new sweep, so it never drifts.
    const double step = kTwoPi / double(period);
    const double cosStep = std::cos(step);
    const double sinStep = std::sin(step);
    // A period lowered below the running count restarts the sweep.
    int next = counter + 1 >= period ? 0 : counter + 1;
    double sine = std::sin(kTwoPi * double(next) / double(period));
    double cosine = std::cos(kTwoPi * double(next) / double(period));
    for (unsigned long long n = 0; n < floats; ++n) {
        const float x = span[n];
        ring_[write].store(x, std::memory_order_relaxed);
        if (++write == kRingFloats) {
            write = 0;
        }
        counter = next;
        delay = DelayForSine(sine);
        const int whole = int(delay);
        const float fraction = delay - float(whole);
        // whole is 10 to 490 floats: one wrap at most.
        int older = write - whole - 1;
        if (older < 0) {
            older += kRingFloats;
        }
        const int newer = older + 1 == kRingFloats ? 0 : older + 1;
        const float a = ring_[older].load(std::memory_order_relaxed);
        const float b = ring_[newer].load(std::memory_order_relaxed);
        span[n] = x + depth * (a + fraction * (b - a));

        if (++next >= period) {
            next = 0;
            sine = 0.0;
            cosine = 1.0;
        } else {
            const double s = sine * cosStep + cosine * sinStep;
            cosine = cosine * cosStep - sine * sinStep;
            sine = s;
        }
    }
    write_.store(write, std::memory_order_relaxed);
    counter_.store(counter, std::memory_order_relaxed);
    lastDelay_.store(delay, std::memory_order_relaxed);
}

} // namespace tw

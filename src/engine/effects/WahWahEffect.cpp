/*
 * Sweeps the cutoff of a resonant low-pass with a cosine. Setters edit the settings and recompute
 * the derived values in the same edit, so Apply reads a matching set from the snapshot. Apply
 * works on local copies of the two channel states, starts them afresh when the restart serial has
 * changed, filters the left and then the right samples in place and stores the states back. Filter
 * memory, coefficients and sweep counter all live in that state, so the sound continues across
 * blocks.
 */
#include "engine/effects/WahWahEffect.h"

#include <cmath>

namespace tw {

void UpdateWahWahValues(WahWahSettings& s) {
    s.depth = 0.05f + 0.95f * s.strength;
    s.q = 2.0f + 3.0f * s.strength;
    s.base = 1.0f - 0.8f * s.strength;
    s.rateHz =
        s.rateSource == WahWahRateSource::BeatFrequency ? s.beatFrequencyHz : 0.1f + 1.4f * s.frequency;
    // The angle per count of a channel's counter; kWahWahSampleRateHz / rateHz counts make one
    // full sweep.
    s.stepPerFloat = double(s.rateHz) * 2.0 * std::numbers::pi / kWahWahSampleRateHz;
    // A new serial makes Apply restart both channels. A step that is zero, negative or NaN asks
    // for no restart.
    if (s.stepPerFloat > 0.0) {
        ++s.restartSerial;
    }
}

// The cosine moves e between base and base + depth × (1 − base), and the exponential turns that
// into even steps of pitch. With depth 0.525 and base 0.6, phase 0 gives e = 0.81 and a cutoff of
// about 0.32π; phase π gives e = 0.6 and about 0.09π.
WahWahBiquad WahWahCoefficients(double phase, double depth, double base, double q) {
    const double lfo = (1.0 + std::cos(phase)) / 2.0;
    const double e = lfo * depth * (1.0 - base) + base;
    const double omega = std::numbers::pi * std::exp(6.0 * (e - 1.0));
    const double alpha = std::sin(omega) / (2.0 * q);
    const double cosOmega = std::cos(omega);
    WahWahBiquad c;
    c.b0 = (1.0 - cosOmega) / 2.0;
    c.b1 = 1.0 - cosOmega;
    c.b2 = (1.0 - cosOmega) / 2.0;
    // The set is not normalised: whoever filters with it must divide by a0, as ProcessChannel
    // does.
    c.a0 = 1.0 + alpha;
    c.a1 = -2.0 * cosOmega;
    c.a2 = 1.0 - alpha;
    return c;
}

// Each field is loaded on its own, so a copy taken while another thread stores can mix values of
// two blocks.
WahWahEffect::Channel WahWahEffect::SharedChannel::Load() const {
    Channel c;
    c.x1 = x1.load(std::memory_order_relaxed);
    c.x2 = x2.load(std::memory_order_relaxed);
    c.y1 = y1.load(std::memory_order_relaxed);
    c.y2 = y2.load(std::memory_order_relaxed);
    c.c.b0 = b0.load(std::memory_order_relaxed);
    c.c.b1 = b1.load(std::memory_order_relaxed);
    c.c.b2 = b2.load(std::memory_order_relaxed);
    c.c.a0 = a0.load(std::memory_order_relaxed);
    c.c.a1 = a1.load(std::memory_order_relaxed);
    c.c.a2 = a2.load(std::memory_order_relaxed);
    c.counter = counter.load(std::memory_order_relaxed);
    return c;
}

void WahWahEffect::SharedChannel::Store(const Channel& c) {
    x1.store(c.x1, std::memory_order_relaxed);
    x2.store(c.x2, std::memory_order_relaxed);
    y1.store(c.y1, std::memory_order_relaxed);
    y2.store(c.y2, std::memory_order_relaxed);
    b0.store(c.c.b0, std::memory_order_relaxed);
    b1.store(c.c.b1, std::memory_order_relaxed);
    b2.store(c.c.b2, std::memory_order_relaxed);
    a0.store(c.c.a0, std::memory_order_relaxed);
    a1.store(c.c.a1, std::memory_order_relaxed);
    a2.store(c.c.a2, std::memory_order_relaxed);
    counter.store(c.counter, std::memory_order_relaxed);
}

WahWahEffect::WahWahEffect(bool flag) : Effect(flag) {
}

void WahWahEffect::SetStrength(float strength) {
    settings_.Edit([&](WahWahSettings& s) {
        s.strength = strength;
        UpdateWahWahValues(s);
    });
}

void WahWahEffect::SetFrequency(float frequency) {
    settings_.Edit([&](WahWahSettings& s) {
        s.frequency = frequency;
        UpdateWahWahValues(s);
    });
}

void WahWahEffect::SetUsesBeatFrequency(bool uses) {
    settings_.Edit([&](WahWahSettings& s) {
        s.rateSource = uses ? WahWahRateSource::BeatFrequency : WahWahRateSource::Frequency;
        UpdateWahWahValues(s);
    });
}

void WahWahEffect::SetCurrentBeatFrequency(float beatsPerSecond) {
    settings_.Edit([&](WahWahSettings& s) {
        // The sweep runs twice per beat: 2 beats per second give 4 Hz.
        s.beatFrequencyHz = 2.0f * beatsPerSecond;
        UpdateWahWahValues(s);
    });
}

void WahWahEffect::UpdateValues() {
    // Changes no chosen value, yet still asks for a restart when the step is positive.
    settings_.Edit([](WahWahSettings& s) { UpdateWahWahValues(s); });
}

void WahWahEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::WahWah) {
        return;
    }
    const auto& source = static_cast<const WahWahEffect&>(other);
    const WahWahSettings copied = source.settings_.Get();
    // A restart this effect still owes (or does not) stays as it was.
    settings_.Edit([&](WahWahSettings& s) {
        // Apply compares the serial with the one it last honoured here. The source's number could
        // differ and trigger a restart that wipes the channel states copied below.
        const std::uint64_t serial = s.restartSerial;
        s = copied;
        s.restartSerial = serial;
    });
    for (int channel = 0; channel < 2; ++channel) {
        channels_[channel].Store(source.channels_[channel].Load());
    }
}

void WahWahEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                         unsigned long long skipEnd) {
    const WahWahSettings& settings = settings_.Read();
    // Returns before the serial is looked at, so a restart asked for at strength 0 waits for the
    // first block with another strength.
    if (settings.strength == 0.0f) {
        return;
    }
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    Channel state[2] = {channels_[0].Load(), channels_[1].Load()};
    // Tests for any difference, so several edits between two blocks cause a single restart.
    if (settings.restartSerial != honouredRestartSerial_) {
        honouredRestartSerial_ = settings.restartSerial;
        state[0] = Channel{};
        state[1] = Channel{};
    }
    for (std::size_t channel = 0; channel < 2; ++channel) {
        ProcessChannel(span.data, span.floats, channel, state[channel], settings);
        channels_[channel].Store(state[channel]);
    }
}

void WahWahEffect::ProcessChannel(float* span, std::size_t floats, std::size_t channel, Channel& s,
                                  const WahWahSettings& settings) {
    for (std::size_t i = channel; i < floats; i += 2) {
        const std::int64_t c = s.counter++;
        // The counter runs on across blocks, so the refresh points do not depend on block sizes.
        // Between them the stored coefficients stay in use, and changed settings reach the filter
        // at the next refresh.
        if (c % kWahWahCoefficientIntervalFloats == 0) {
            s.c = WahWahCoefficients(double(c + 1) * settings.stepPerFloat, settings.depth, settings.base,
                                     settings.q);
        }
        const double x = span[i];
        const double y =
            (s.c.b0 * x + s.c.b1 * s.x1 + s.c.b2 * s.x2 - s.c.a1 * s.y1 - s.c.a2 * s.y2) / s.c.a0;
        if (!std::isfinite(y)) {
            // Only settings far outside their range (or input that is not a
            // number) get here: start the memory afresh and stay silent.
            s.x1 = s.x2 = s.y1 = s.y2 = 0.0;
            span[i] = 0.0f;
            // The counter has already advanced, so the sweep keeps its time through a silenced
            // sample.
            continue;
        }
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        // The memory takes the value before the output limit, so clipping never feeds back into
        // the filter. Tiny values become 0 to keep a fading tail out of slow denormal arithmetic.
        s.y1 = std::fabs(y) < kWahWahDenormalFloor ? 0.0 : y;
        span[i] = y > kWahWahOutputLimit ? kWahWahOutputLimit
                                         : (y < -kWahWahOutputLimit ? -kWahWahOutputLimit : float(y));
    }
}

} // namespace tw

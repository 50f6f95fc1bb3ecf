#pragma once

// WahWahEffect: a resonant low-pass whose cut-off a slow cosine LFO sweeps.
// Strength widens the sweep and sharpens the resonance (0 bypasses the
// effect); frequency sets the LFO rate from 0.1 to 1.5 Hz. Every setter call
// restarts the sweep and clears the filter memory at the next block. The
// output is held to −3..3.
//
// Threads: setters and getters on any control thread, Apply on the output
// callback. The settings and the values derived from them are published
// together through a SettingsSnapshot; a restart is a serial number in that
// snapshot which Apply compares with the last one it honoured. The filter
// state of both channels is Apply's, kept in relaxed atomics because
// SetFromEffect of a monitor copy may read it while Apply runs.

#include "engine/effects/Effect.h"
#include "engine/util/SettingsSnapshot.h"

#include <atomic>
#include <cstdint>
#include <numbers>

namespace tw {

inline constexpr double kWahWahSampleRateHz = 44100.0;
// The filter's coefficients follow the LFO every this many floats of a channel.
inline constexpr std::int64_t kWahWahCoefficientIntervalFloats = 30;
inline constexpr float kWahWahOutputLimit = 3.0f;
// Filter memories smaller than this are stored as 0 (about −600 dB), so that
// silence decays to zeros instead of denormal numbers.
inline constexpr double kWahWahDenormalFloor = 1e-30;

// Where the LFO takes its rate from.
enum class WahWahRateSource : std::uint32_t { Frequency, BeatFrequency };

// The user's settings and what follows from them.
struct WahWahSettings {
    float strength = 0.0f;
    float frequency = 0.0f;
    float beatFrequencyHz = 0.1f;
    float depth = 0.05f;
    float base = 1.0f;
    float q = 2.0f;
    float rateHz = 0.1f;
    double stepPerFloat = 0.1f * 2.0 * std::numbers::pi / kWahWahSampleRateHz;
    // Raised whenever a change restarts the sweep.
    std::uint64_t restartSerial = 0;
    WahWahRateSource rateSource = WahWahRateSource::Frequency;
};

// Derives depth, base, Q, rate and step from the user's settings and raises
// the restart serial when the step is above 0.
void UpdateWahWahValues(WahWahSettings& settings);

// The standard biquad low-pass at ω = π·exp(6(e − 1)) with
// e = lfo·depth·(1 − base) + base and lfo = (1 + cos(phase)) / 2.
struct WahWahBiquad {
    double b0 = 0, b1 = 0, b2 = 0, a0 = 0, a1 = 0, a2 = 0;
};
WahWahBiquad WahWahCoefficients(double phase, double depth, double base, double q);

class WahWahEffect final : public Effect {
public:
    explicit WahWahEffect(bool flag);

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::WahWah; }

    // Stored as given.
    void SetStrength(float strength);
    void SetFrequency(float frequency);
    float GetStrength() const { return settings_.Get().strength; }
    float GetFrequency() const { return settings_.Get().frequency; }
    // The LFO then runs at the beat frequency instead of the frequency setting.
    void SetUsesBeatFrequency(bool uses);
    // Stores twice `beatsPerSecond` as the beat frequency.
    void SetCurrentBeatFrequency(float beatsPerSecond);
    // Re-derives the values that follow from the settings (and restarts the sweep).
    void UpdateValues();

private:
    struct Channel {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        WahWahBiquad c;
        std::int64_t counter = 0;
    };
    // One channel's state as Apply leaves it between blocks.
    struct SharedChannel {
        std::atomic<double> x1{0}, x2{0}, y1{0}, y2{0};
        std::atomic<double> b0{0}, b1{0}, b2{0}, a0{0}, a1{0}, a2{0};
        std::atomic<std::int64_t> counter{0};
        Channel Load() const;
        void Store(const Channel& channel);
    };

    void ProcessChannel(float* span, std::size_t floats, std::size_t channel, Channel& state,
                        const WahWahSettings& settings);

    SettingsSnapshot<WahWahSettings> settings_;
    SharedChannel channels_[2];
    std::uint64_t honouredRestartSerial_ = 0; // output callback only
};

} // namespace tw

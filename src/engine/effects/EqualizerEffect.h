#pragma once

// EqualizerEffect: the per-sound 10-band equaliser behind the decks' EQ knobs
// and kill switches. Each band is a second-order peaking section; the bands
// run in cascade, each filtering the running result of the bands below it.
//
// Threads: setters and getters run on control threads; Apply (and eq_filter)
// on the output callback. Everything Apply reads of the settings (band
// count, coefficients, band gains, preamp, band values) is one
// SettingsSnapshot, so a block never mixes old and new gains. The filter
// memories belong to Apply; they are atomics only so that SetFromEffect can
// copy them from a sound whose Apply is running. A new format reaches Apply
// in the same snapshot as the order to clear them.

#include "engine/effects/Effect.h"
#include "engine/util/SettingsSnapshot.h"

#include <array>
#include <atomic>

namespace tw {

inline constexpr int kEqualizerBandCount = 10;
inline constexpr int kEqualizerChannels = 2;
// The design rate; the engine runs at 44100 Hz, so every band sits at
// 44100/48000 of its nominal centre.
inline constexpr float kEqualizerDesignRateHz = 48000.0f;
inline constexpr std::array<float, kEqualizerBandCount> kEqualizerCenterFrequenciesHz = {
    31.25f, 62.5f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};
// The band width, the square root of 1.5.
inline constexpr float kEqualizerBandWidth = 1.2247449f;
// A band's centre must stay below rate / kEqualizerMinRateRatio to be active.
inline constexpr float kEqualizerMinRateRatio = 2.2f;
// Below this scaled level a band is removed altogether (gain -1).
inline constexpr float kEqualizerRemoveBandLevel = 0.01f;
inline constexpr float kEqualizerDefaultBandValue = 0.5f;
inline constexpr float kEqualizerDefaultPreamp = 0.5f;

// One band's filter: w = b0*y + a0*w1 + a1*w2; y += (w + b1*w2) * g.
struct EqualizerBandCoefficients {
    float a0 = 0.0f;
    float a1 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
};

// The coefficients of a band centred at `relativeCenter` (centre / rate) with
// band width `q`, in single precision.
EqualizerBandCoefficients EqualizerBandDesign(float relativeCenter, float q);

// How many bands, from the lowest, are active at `rateHz`: a band stays while
// its centre is at most rate / 2.2 and its design is stable.
int EqualizerActiveBandCount(float rateHz);

// A band's gain g for a knob value (0 when killed) and the preamp:
// v = value x 2 x preamp; v < 0.01 gives -1 (band removed), else
// 10^(0.5 (2 - 1/v)) - 1, so the band's factor 1 + g is 20 - 10/v dB; a result
// that is not a number is 0.
float EqualizerBandGain(float value, float preamp);

class EqualizerEffect : public Effect {
public:
    explicit EqualizerEffect(bool flag);

    // Copies band count, format, preamp, band values, coefficients, band gains
    // and filter memories of another equaliser (a double bass included); not
    // the kill flags. Any other effect changes nothing.
    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::Equalizer; }

    // Recomputes every band gain from preamp, band values and kill flags.
    virtual void Update();

    // Stores the format, redesigns the active bands, clears the filter
    // memories and updates the gains.
    void SetEQFormat(int channels, float rateHz);
    // Index 0..9; otherwise prints a line and changes nothing. The value is clamped to 0..1.
    void SetFrequencyIdx(int index, float value);
    // The stored band value; 0 (after printing a line) for an index outside 0..9.
    float GetFrequencyIdx(int index) const;
    // Index 0..9; otherwise prints a line and changes nothing (getter answers false).
    void SetFrequencyKill(int index, bool kill);
    bool GetFrequencyKill(int index) const;
    void SetPreamp(float preamp);
    void SetGain(float preamp) { SetPreamp(preamp); }
    float GetPreamp() const;
    float GetGain() const { return GetPreamp(); }
    int GetChannels() const;
    float GetRate() const;

    // Stores the band gains of every channel for `preamp` and the ten band
    // `values` (kills already applied); the stored preamp stays.
    void eq_set_bands(float preamp, const float* values);
    // The same for one channel with the stored preamp.
    void eq_set_channel_bands(int channel, const float* values);
    // The coefficients of a band: a = {a0, a1}, b = {b0, b1}.
    static void bp2(float* a, float* b, float fc, float q);
    // The filter of Apply over `length` floats (rounded down to even), with no
    // silence rule. Output callback.
    void eq_filter(float* buffer, int length);

protected:
    struct Settings {
        int activeBands = kEqualizerBandCount;
        int channels = kEqualizerChannels;
        float rateHz = kEqualizerDesignRateHz;
        float preamp = kEqualizerDefaultPreamp;
        std::array<float, kEqualizerBandCount> values{};
        std::array<bool, kEqualizerBandCount> kills{};
        std::array<EqualizerBandCoefficients, kEqualizerBandCount> bands{};
        std::array<std::array<float, kEqualizerBandCount>, kEqualizerChannels> gains{};
        // Raised by every SetEQFormat; the callback clears the filter
        // memories when it meets a new one.
        unsigned formatGeneration = 0;
    };

    // Runs the cascade over an even span with the given settings. Output callback.
    void filterSpan(const Settings& settings, float* data, std::size_t floats);

private:
    static void recomputeGains(Settings& settings);
    static bool validIndex(int index, const char* operation);

    SettingsSnapshot<Settings> settings_;
    // Per channel and band: w1, w2.
    std::array<std::array<std::array<std::atomic<float>, 2>, kEqualizerBandCount>, kEqualizerChannels>
        state_{};
    // The format generation whose memories the callback holds.
    std::atomic<unsigned> appliedGeneration_{0};
};

} // namespace tw

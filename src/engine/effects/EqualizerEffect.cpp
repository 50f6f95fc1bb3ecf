/*
 * Setters edit one Settings record, gains included, and Apply reads that record once per block and
 * runs the band cascade in filterSpan. A gain is the share of a band's own filtered signal that is
 * added back: 0 leaves the sound as it is, -1 takes the band out. A format change raises a
 * generation number; the next filterSpan compares it with the one it last applied and zeroes the
 * memories before filtering. SetFromEffect therefore has to carry settings, memories and applied
 * generation across together.
 */
#include "engine/effects/EqualizerEffect.h"

#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {

namespace {

// Added to and taken from each filter memory so that a decaying memory
// reaches 0 instead of running through subnormal floats, which are slow.
constexpr float kAntiDenormal = 1e-18f;

// A left and right float handled as one: the first two lanes of a vector
// (the compiler's vector extension; the other two lanes idle).
using Pair = float __attribute__((vector_size(16)));

} // namespace

EqualizerBandCoefficients EqualizerBandDesign(float relativeCenter, float q) {
    const float th = 2.0f * std::numbers::pi_v<float> * relativeCenter;
    const float t = std::tan(th * q / 2.0f);
    const float c = (1.0f - t) / (1.0f + t);
    EqualizerBandCoefficients out;
    out.a0 = (1.0f + c) * std::cos(th);
    out.a1 = -c;
    out.b0 = (1.0f - c) / 2.0f;
    out.b1 = -1.005f;
    return out;
}

// Bands are dropped from the top, so the active ones are the lowest. A zero, negative or NaN rate
// fails at every band and gives 0.
int EqualizerActiveBandCount(float rateHz) {
    int count = kEqualizerBandCount;
    while (count > 0) {
        const float center = kEqualizerCenterFrequenciesHz[std::size_t(count - 1)];
        const float relative = center / rateHz;
        // The section is stable only while th * q / 2 stays inside (0, pi/2).
        const bool stable = relative > 0.0f && relative * kEqualizerBandWidth < 0.5f;
        // Both tests matter: at 36000 Hz the 16000 Hz band is under the ratio limit of 16364, but
        // 0.444 x 1.2247 = 0.544 is not below 0.5, so 9 bands remain.
        if (center <= rateHz / kEqualizerMinRateRatio && stable) {
            break;
        }
        --count;
    }
    return count;
}

// At the default preamp of 0.5, v equals the knob value: 0.5 gives gain 0 (unchanged), 1 gives
// 2.16 (+10 dB) and 0.25 gives -0.9 (-20 dB). The early return also catches negative levels and
// keeps 1 / v away from a zero divisor.
float EqualizerBandGain(float value, float preamp) {
    const float v = value * 2.0f * preamp;
    if (v < kEqualizerRemoveBandLevel) {
        return -1.0f;
    }
    const float g = std::pow(10.0f, 0.5f * (2.0f - 1.0f / v)) - 1.0f;
    // A NaN level fails the comparison above and arrives here, where it leaves the band flat.
    return std::isnan(g) ? 0.0f : g;
}

EqualizerEffect::EqualizerEffect(bool flag) : Effect(flag) {
    // The values must be filled before SetEQFormat, which derives the gains from them. With the
    // default preamp they give gain 0 in every band, so a new equaliser passes sound unchanged.
    settings_.Edit([](Settings& s) { s.values.fill(kEqualizerDefaultBandValue); });
    SetEQFormat(kEqualizerChannels, kEqualizerDesignRateHz);
}

// A bad index is logged, so this check belongs to the control-thread methods and not to the
// callback's path.
bool EqualizerEffect::validIndex(int index, const char* operation) {
    if (index >= 0 && index < kEqualizerBandCount) {
        return true;
    }
    engineLog("FrequencyEffect::%s - index %i out of bounds", operation, index);
    return false;
}

void EqualizerEffect::recomputeGains(Settings& s) {
    for (int k = 0; k < kEqualizerBandCount; ++k) {
        // A kill only substitutes 0 for this calculation, which yields gain -1. The stored value
        // survives, so lifting the kill brings the knob setting back.
        const float value = s.kills[std::size_t(k)] ? 0.0f : s.values[std::size_t(k)];
        const float g = EqualizerBandGain(value, s.preamp);
        for (auto& channel : s.gains) {
            channel[std::size_t(k)] = g;
        }
    }
}

void EqualizerEffect::Update() {
    settings_.Edit(recomputeGains);
}

void EqualizerEffect::SetEQFormat(int channels, float rateHz) {
    settings_.Edit([&](Settings& s) {
        s.channels = channels;
        s.rateHz = rateHz;
        s.activeBands = EqualizerActiveBandCount(rateHz);
        // Bands above the active count keep their old coefficients; filterSpan never reaches them.
        for (int k = 0; k < s.activeBands; ++k) {
            float a[2];
            float b[2];
            bp2(a, b, kEqualizerCenterFrequenciesHz[std::size_t(k)] / rateHz, kEqualizerBandWidth);
            s.bands[std::size_t(k)] = {a[0], a[1], b[0], b[1]};
        }
        recomputeGains(s);
        // reset_wqv: the callback clears the memories before its first block
        // with the new design.
        ++s.formatGeneration;
    });
}

void EqualizerEffect::bp2(float* a, float* b, float fc, float q) {
    const EqualizerBandCoefficients c = EqualizerBandDesign(fc, q);
    a[0] = c.a0;
    a[1] = c.a1;
    b[0] = c.b0;
    b[1] = c.b1;
}

void EqualizerEffect::SetFrequencyIdx(int index, float value) {
    // NaN is refused here because std::clamp would let it through.
    if (!validIndex(index, "SetFrequencyIdx") || std::isnan(value)) {
        return;
    }
    settings_.Edit([&](Settings& s) {
        s.values[std::size_t(index)] = std::clamp(value, 0.0f, 1.0f);
        recomputeGains(s);
    });
}

float EqualizerEffect::GetFrequencyIdx(int index) const {
    if (!validIndex(index, "SetFrequencyIdx")) {
        return 0.0f;
    }
    return settings_.Get().values[std::size_t(index)];
}

void EqualizerEffect::SetFrequencyKill(int index, bool kill) {
    if (!validIndex(index, "SetFrequencyKill")) {
        return;
    }
    settings_.Edit([&](Settings& s) {
        s.kills[std::size_t(index)] = kill;
        recomputeGains(s);
    });
}

bool EqualizerEffect::GetFrequencyKill(int index) const {
    if (!validIndex(index, "GetFrequencyKill")) {
        return false;
    }
    return settings_.Get().kills[std::size_t(index)];
}

void EqualizerEffect::SetPreamp(float preamp) {
    settings_.Edit([&](Settings& s) {
        s.preamp = preamp;
        recomputeGains(s);
    });
}

float EqualizerEffect::GetPreamp() const {
    return settings_.Get().preamp;
}

int EqualizerEffect::GetChannels() const {
    return settings_.Get().channels;
}

float EqualizerEffect::GetRate() const {
    return settings_.Get().rateHz;
}

void EqualizerEffect::eq_set_bands(float preamp, const float* values) {
    // Only the gains change, so the next setter that calls recomputeGains replaces them. Apply's
    // silence rule still looks at the stored preamp and values, not at the ones passed here.
    settings_.Edit([&](Settings& s) {
        for (int k = 0; k < kEqualizerBandCount; ++k) {
            const float g = EqualizerBandGain(values[k], preamp);
            for (auto& channel : s.gains) {
                channel[std::size_t(k)] = g;
            }
        }
    });
}

void EqualizerEffect::eq_set_channel_bands(int channel, const float* values) {
    if (channel < 0 || channel >= kEqualizerChannels) {
        return;
    }
    settings_.Edit([&](Settings& s) {
        for (int k = 0; k < kEqualizerBandCount; ++k) {
            s.gains[std::size_t(channel)][std::size_t(k)] = EqualizerBandGain(values[k], s.preamp);
        }
    });
}

void EqualizerEffect::SetFromEffect(const Effect& other) {
    const auto* eq = dynamic_cast<const EqualizerEffect*>(&other);
    if (eq == nullptr || eq == this) {
        return;
    }
    const Settings theirs = eq->settings_.Get();
    settings_.Edit([&](Settings& s) {
        const std::array<bool, kEqualizerBandCount> kills = s.kills;
        s = theirs;
        s.kills = kills;
    });
    for (std::size_t ch = 0; ch < state_.size(); ++ch) {
        for (std::size_t k = 0; k < state_[ch].size(); ++k) {
            for (std::size_t m = 0; m < 2; ++m) {
                state_[ch][k][m].store(eq->state_[ch][k][m].load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
            }
        }
    }
    // Without the matching generation, the next filterSpan could take the copied settings for a
    // new format and wipe the memories just copied. A clear still pending in the other effect
    // carries over too.
    appliedGeneration_.store(eq->appliedGeneration_.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
}

void EqualizerEffect::filterSpan(const Settings& s, float* data, std::size_t floats) {
    if (s.formatGeneration != appliedGeneration_.load(std::memory_order_relaxed)) {
        appliedGeneration_.store(s.formatGeneration, std::memory_order_relaxed);
        for (auto& channel : state_) {
            for (auto& band : channel) {
                band[0].store(0.0f, std::memory_order_relaxed);
                band[1].store(0.0f, std::memory_order_relaxed);
            }
        }
    }
    const int bands = std::clamp(s.activeBands, 0, kEqualizerBandCount);
    static_assert(kEqualizerChannels == 2, "the loop below filters a stereo pair per step");
    // A band at zero gain adds nothing: only the others are run (a DJ's
    // three-band EQ leaves most of the ten at zero). A band that is skipped
    // forgets its memories, so when its gain moves off zero it starts clean,
    // its first output scaled by that still small gain.
    int used[kEqualizerBandCount];
    int count = 0;
    for (int k = 0; k < bands; ++k) {
        // One channel with a gain is enough to run the band for both, as they share a vector.
        if (s.gains[0][std::size_t(k)] != 0.0f || s.gains[1][std::size_t(k)] != 0.0f) {
            used[count++] = k;
        } else {
            for (auto& channel : state_) {
                channel[std::size_t(k)][0].store(0.0f, std::memory_order_relaxed);
                channel[std::size_t(k)][1].store(0.0f, std::memory_order_relaxed);
            }
        }
    }
    // Left and right go through each band side by side, in two lanes of one
    // vector: every step is one vector operation instead of two. Each
    // lane does exactly what the float-by-float filter did, in the same order.
    // Coefficients and memories live in locals, so the loop keeps them in registers.
    Pair a0[kEqualizerBandCount], a1[kEqualizerBandCount], b0[kEqualizerBandCount], b1[kEqualizerBandCount];
    Pair g[kEqualizerBandCount], w1[kEqualizerBandCount], w2[kEqualizerBandCount];
    for (int j = 0; j < count; ++j) {
        const auto k = std::size_t(used[j]);
        a0[j] = Pair{s.bands[k].a0, s.bands[k].a0};
        a1[j] = Pair{s.bands[k].a1, s.bands[k].a1};
        b0[j] = Pair{s.bands[k].b0, s.bands[k].b0};
        b1[j] = Pair{s.bands[k].b1, s.bands[k].b1};
        g[j] = Pair{s.gains[0][k], s.gains[1][k]};
        w1[j] = Pair{state_[0][k][0].load(std::memory_order_relaxed), state_[1][k][0].load(std::memory_order_relaxed)};
        w2[j] = Pair{state_[0][k][1].load(std::memory_order_relaxed), state_[1][k][1].load(std::memory_order_relaxed)};
    }
    const Pair tiny{kAntiDenormal, kAntiDenormal};
    // Writing i + 1 < floats avoids floats - 1, which would wrap on an empty span.
    for (std::size_t i = 0; i + 1 < floats; i += 2) {
        Pair x{data[i], data[i + 1]};
        for (int j = 0; j < count; ++j) {
            // Each band takes the x left by the band before it. With clear memories, x = 1 and the
            // 1000 Hz band at gain -1, w is 0.074 and x becomes 0.926.
            const Pair w = b0[j] * x + a0[j] * w1[j] + a1[j] * w2[j];
            x = x + (w + b1[j] * w2[j]) * g[j];
            // The older memory must take w1 before w1 is overwritten.
            w2[j] = w1[j];
            // An ordinary w such as 0.1 absorbs the tiny term unchanged, while 1e-30 is rounded
            // away and leaves 0. The order of the two operations matters: compiler options that
            // let float arithmetic be regrouped, such as -ffast-math, could cancel them.
            w1[j] = (w + tiny) - tiny;
        }
        data[i] = x[0];
        data[i + 1] = x[1];
    }
    for (int j = 0; j < count; ++j) {
        const auto k = std::size_t(used[j]);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            state_[ch][k][0].store(w1[j][ch], std::memory_order_relaxed);
            state_[ch][k][1].store(w2[j][ch], std::memory_order_relaxed);
        }
    }
}

void EqualizerEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                            unsigned long long skipEnd) {
    const Settings& s = settings_.Read();
    // Kill flags do not count here: with every band killed but a value above 0, the filter still
    // runs, at gain -1. The silent path leaves the filter memories as they were.
    const bool anyBandUp = std::any_of(s.values.begin(), s.values.end(), [](float v) { return v > 0.0f; });
    if (s.preamp == 0.0f || !anyBandUp) {
        // Silence: the whole block from its start, whatever the skips.
        if (data != nullptr) {
            std::fill_n(data, count, 0.0f);
        }
        return;
    }
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    filterSpan(s, span.data, span.floats);
}

void EqualizerEffect::eq_filter(float* buffer, int length) {
    if (buffer == nullptr || length <= 0) {
        return;
    }
    filterSpan(settings_.Read(), buffer, std::size_t(length) & ~std::size_t(1));
}

} // namespace tw

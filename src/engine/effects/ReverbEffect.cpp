/*
 * Adds echoes by writing the dry stream into a ring and summing twelve delayed reads of it. Apply
 * loads the two settings once, then handles the span in slices that fit the scratch buffers. Each
 * slice stores its input, builds the plain tap sum, runs a copy through the low-pass and blends
 * both with the dry signal in the span. The write position moves on only at the end of a slice, so
 * all offsets within it count from the same point. Wetness 0 takes a separate path that wipes the
 * ring and flushes the low-pass.
 */
#include "engine/effects/ReverbEffect.h"

#include <algorithm>

namespace tw {

namespace {

constexpr unsigned kLowpassCoefficientCount = 3;
// The input gains add up to about 0.06728, and so do the feedback values 1 − 1.6010923 + 0.668369,
// so a steady signal passes at its own level.
constexpr float kLowpassInput[kLowpassCoefficientCount] = {0.016819151f, 0.033638302f, 0.016819151f};
constexpr float kLowpassFeedback[kLowpassCoefficientCount] = {1.0f, -1.6010923f, 0.66836900f};

// The gains add up to 7.65, which makes the scale below 3.5 / 7.65, about 0.4575.
constexpr float TapGainSum() {
    float sum = 0.0f;
    for (float gain : ReverbEffect::BaseDecayValues) {
        sum += gain;
    }
    return sum;
}

// Scales the tap sum so that its gains add up to kTapSumTarget.
constexpr float kTapNormalisation = ReverbEffect::kTapSumTarget / TapGainSum();

// Wraps once, so the offset must stay within one ring length either way. Position 100 with offset
// −453 gives −353, which becomes 352447.
int RingIndex(int writePosition, int offset) {
    int index = writePosition + offset;
    if (index >= ReverbEffect::kRingFloats) {
        index -= ReverbEffect::kRingFloats;
    } else if (index < 0) {
        index += ReverbEffect::kRingFloats;
    }
    return index;
}

} // namespace

// NaN fails both comparisons and ends up as 0.
float ReverbLevel(float value) {
    if (value >= 0.0f && value <= 1.0f) {
        return value;
    }
    return value > 1.0f ? 1.0f : 0.0f;
}

// Clearing the lowest bit keeps each tap on its own channel of the interleaved stream. A base of
// 453 gives 226 floats at decay 0 and 678 at decay 1. The longest base, 19999, reaches 29998, far
// less than the ring holds.
int ReverbTapDelayFloats(int baseDelayFloats, float decay) {
    const float stretch = 0.5f + decay;
    return int(float(baseDelayFloats) * stretch) & ~1;
}

ReverbEffect::ReverbEffect(bool flag)
    : Effect(flag), ring_(std::make_unique<std::atomic<float>[]>(kRingFloats)),
      lowpass_(CreateLowpassFilter()), plainTaps_(std::make_unique<float[]>(kEffectMaxBlockFloats)),
      lowpassTaps_(std::make_unique<float[]>(kEffectMaxBlockFloats)) {
}

ReverbEffect::~ReverbEffect() = default;

std::unique_ptr<GenericFilterEffect> ReverbEffect::CreateLowpassFilter() {
    auto filter = std::make_unique<GenericFilterEffect>(false);
    filter->SetCoefficients(kLowpassFeedback, kLowpassCoefficientCount, kLowpassInput,
                            kLowpassCoefficientCount);
    return filter;
}

void ReverbEffect::SetDecay(float decay) {
    decay_.store(ReverbLevel(decay), std::memory_order_relaxed);
}

void ReverbEffect::SetWetness(float wetness) {
    wetness_.store(ReverbLevel(wetness), std::memory_order_relaxed);
}

int ReverbEffect::HBGetIdx(int offset) const {
    return RingIndex(writePosition_.load(std::memory_order_relaxed), offset);
}

void ReverbEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::Reverb) {
        return;
    }
    const auto& source = static_cast<const ReverbEffect&>(other);
    decay_.store(source.GetDecay(), std::memory_order_relaxed);
    wetness_.store(source.GetWetness(), std::memory_order_relaxed);
    // The source may be playing: its ring is read float by float, as it is.
    for (int i = 0; i < kRingFloats; ++i) {
        ring_[i].store(source.ring_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    writePosition_.store(source.writePosition_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The copied ring may hold sound, so the next block at wetness 0 has to wipe it.
    ringIsClear_ = false;
}

void ReverbEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                         unsigned long long skipEnd) {
    const float wetness = wetness_.load(std::memory_order_relaxed);
    if (wetness == 0.0f) {
        // Forget the past, so that turning the reverb up again starts from
        // silence; a ring that is already clear stays so without work.
        if (!ringIsClear_) {
            for (int i = 0; i < kRingFloats; ++i) {
                ring_[i].store(0.0f, std::memory_order_relaxed);
            }
            ringIsClear_ = true;
        }
        // Only sets a flag, so repeating it for each silent block costs little; the low-pass acts
        // on it when it next runs.
        lowpass_->FlushData();
        return;
    }
    const float decay = decay_.load(std::memory_order_relaxed);
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    // An empty span writes nothing, so a clear ring stays marked as clear.
    if (span.floats > 0) {
        ringIsClear_ = false;
    }
    for (std::size_t done = 0; done < span.floats; done += kEffectMaxBlockFloats) {
        const std::size_t floats = std::min<std::size_t>(span.floats - done, kEffectMaxBlockFloats);
        ApplySlice(span.data + done, int(floats), decay, wetness);
    }
}

void ReverbEffect::ApplySlice(float* span, int floats, float decay, float wetness) {
    const int write = writePosition_.load(std::memory_order_relaxed);
    std::array<int, kTapCount> delays{};
    for (int k = 0; k < kTapCount; ++k) {
        delays[k] = ReverbTapDelayFloats(BaseDelayTimes[k], decay);
    }
    // The whole slice goes into the ring before any tap is read, because a delay can be shorter
    // than the slice: at a delay of 226 floats, float 300 reads float 74 of this same slice.
    for (int j = 0; j < floats; ++j) {
        ring_[RingIndex(write, j)].store(span[j], std::memory_order_relaxed);
    }
    for (int j = 0; j < floats; ++j) {
        float sum = 0.0f;
        for (int k = 0; k < kTapCount; ++k) {
            sum +=
                BaseDecayValues[k] * ring_[RingIndex(write, j - delays[k])].load(std::memory_order_relaxed);
        }
        plainTaps_[j] = kTapNormalisation * sum;
    }
    // The low-pass works in place, so it gets a copy and the plain sum survives for the blend. It
    // runs at decay 0 too, which keeps its history current for when decay rises.
    std::copy_n(plainTaps_.get(), floats, lowpassTaps_.get());
    lowpass_->Apply(lowpassTaps_.get(), unsigned(floats), 0, 0);
    for (int j = 0; j < floats; ++j) {
        // Decay 0.25 takes a quarter from the low-passed sum and three quarters from the plain
        // one. The span still holds the dry input here, as the taps were built in scratch buffers.
        const float mixed = decay * lowpassTaps_[j] + (1.0f - decay) * plainTaps_[j];
        span[j] = wetness * mixed + (1.0f - wetness) * span[j];
    }
    writePosition_.store(RingIndex(write, floats), std::memory_order_relaxed);
}

} // namespace tw

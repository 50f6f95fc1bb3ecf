#pragma once

// GenericFilterEffect: a stereo IIR filter given by its coefficients. Each
// channel runs
//   y(i) = Σ_{k < bCount} b[k]·x(i−k) − Σ_{1 ≤ k < aCount} a[k]·y(i−k)
// (a[0] is taken as 1). The last 15 frames of input and output carry over
// from one block to the next, so a stream filters the same whatever the
// sizes of its blocks, short ones included. Right after construction or
// FlushData the past is unknown: the first (larger count − 1) frames pass
// unfiltered and filtering starts after them.
//
// Threads: SetCoefficients, SetFromEffect and FlushData on any control thread
// (the reverb also flushes its own low-pass from its Apply); Apply,
// GetInputSample, GetOutputSample and GetSample on the output callback.
// Coefficients reach the callback whole through a SettingsSnapshot; a flush
// is a flag that Apply honours at the start of its next block. Histories and
// work buffers belong to Apply.

#include "engine/effects/Effect.h"
#include "engine/util/SettingsSnapshot.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace tw {

inline constexpr unsigned kGenericFilterMaxCoefficients = 16;
// Enough past for the longest filter: x(i − 15) and y(i − 15).
inline constexpr unsigned kGenericFilterHistoryFrames = kGenericFilterMaxCoefficients - 1;
inline constexpr unsigned kGenericFilterHistoryFloats = 2 * kGenericFilterHistoryFrames;
// Feedback values smaller than this are stored as 0, so a decaying tail ends
// in silence instead of crawling through denormal floats (about −600 dB).
inline constexpr float kGenericFilterDenormalFloor = 1e-30f;

struct GenericFilterCoefficients {
    std::array<float, kGenericFilterMaxCoefficients> a{};
    std::array<float, kGenericFilterMaxCoefficients> b{};
    unsigned aCount = 0;
    unsigned bCount = 0;
};

class GenericFilterEffect final : public Effect {
public:
    explicit GenericFilterEffect(bool flag);

    void SetFromEffect(const Effect& other) override;
    void Apply(float* data, unsigned count, unsigned long long skipStart,
               unsigned long long skipEnd) override;
    EffectType GetType() const override { return EffectType::GenericFilter; }

    // Copies aCount feedback coefficients from `a` and bCount input
    // coefficients from `b`. Each count is limited to 16; a null array counts
    // as empty. Both counts 0 switch the filter off.
    void SetCoefficients(const float* a, unsigned aCount, const float* b, unsigned bCount);
    // Forgets the past: from the next block on, filtering restarts as after
    // construction.
    void FlushData();

    // Float 2·frame + channel of the block most recently processed (the
    // current one during Apply): its input, or what the filter made of it.
    // Frames −15 … −1 read the frames before that block (0 where there is no
    // past); any other frame, or a channel above 1, reads 0.
    float GetInputSample(unsigned channel, int frame) const;
    float GetOutputSample(unsigned channel, int frame) const;
    // The same read over `block` (the block's floats) and `history` (the 30
    // floats before it).
    float GetSample(const float* block, const float* history, unsigned channel, int frame) const;

private:
    // Filters one slice of at most kEffectMaxBlockFloats floats.
    void ApplySlice(float* span, std::size_t floats, const GenericFilterCoefficients& c);

    SettingsSnapshot<GenericFilterCoefficients> coefficients_;
    std::atomic<bool> flushPending_{false};

    // Output callback only. Each work buffer holds the 30 floats before the
    // current block followed by the block itself.
    std::unique_ptr<float[]> inputWork_;
    std::unique_ptr<float[]> outputWork_;
    std::size_t blockFrames_ = 0;
    // Frames filtered since construction or the last flush, held at 16; the
    // history is all zeros while it is 0.
    std::uint32_t framesSinceFlush_ = 0;
};

} // namespace tw

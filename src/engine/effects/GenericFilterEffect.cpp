/*
 * Runs a stereo recursive filter over blocks of any length. Control threads publish coefficients
 * through a snapshot and ask for a flush through a flag; Apply takes the flag first, then reads
 * the coefficients and cuts the span into slices. Each slice shifts the tail of the previous one
 * into the history part of both work buffers, filters from the input buffer into the output buffer
 * and copies the result back. The sample getters read those same buffers, so their answers change
 * with each slice.
 */
#include "engine/effects/GenericFilterEffect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {

namespace {

constexpr std::size_t kWorkFloats = kGenericFilterHistoryFloats + kEffectMaxBlockFloats;
// Past this many frames since a flush every coefficient has a past to read.
constexpr std::uint32_t kFramesUntilFullHistory = kGenericFilterMaxCoefficients;

} // namespace

GenericFilterEffect::GenericFilterEffect(bool flag)
    : Effect(flag), inputWork_(std::make_unique<float[]>(kWorkFloats)),
      outputWork_(std::make_unique<float[]>(kWorkFloats)) {
}

void GenericFilterEffect::SetCoefficients(const float* a, unsigned aCount, const float* b, unsigned bCount) {
    // A null array gets a count of 0 here, so the copies below never read through it.
    const unsigned aKept = a == nullptr ? 0 : std::min(aCount, kGenericFilterMaxCoefficients);
    const unsigned bKept = b == nullptr ? 0 : std::min(bCount, kGenericFilterMaxCoefficients);
    coefficients_.Edit([&](GenericFilterCoefficients& c) {
        // Starting from an empty set clears the tail that a longer earlier set would leave behind.
        c = GenericFilterCoefficients{};
        std::copy_n(a, aKept, c.a.begin());
        std::copy_n(b, bKept, c.b.begin());
        c.aCount = aKept;
        c.bCount = bKept;
    });
}

void GenericFilterEffect::FlushData() {
    flushPending_.store(true, std::memory_order_release);
}

// Takes over the coefficients only; the histories and the count of frames since a flush stay this
// effect's own.
void GenericFilterEffect::SetFromEffect(const Effect& other) {
    if (other.GetType() != EffectType::GenericFilter) {
        return;
    }
    const GenericFilterCoefficients copied =
        static_cast<const GenericFilterEffect&>(other).coefficients_.Get();
    coefficients_.Edit([&](GenericFilterCoefficients& c) { c = copied; });
}

float GenericFilterEffect::GetSample(const float* block, const float* history, unsigned channel,
                                     int frame) const {
    if (channel > 1) {
        return 0.0f;
    }
    if (frame >= 0) {
        return std::size_t(frame) < blockFrames_ ? block[2 * std::size_t(frame) + channel] : 0.0f;
    }
    // The casts to int matter: the constant is unsigned and would turn a negative frame into a
    // huge number. Frame −15 reads history floats 0 and 1, frame −1 reads floats 28 and 29.
    if (frame >= -int(kGenericFilterHistoryFrames)) {
        return history[2 * (frame + int(kGenericFilterHistoryFrames)) + int(channel)];
    }
    return 0.0f;
}

float GenericFilterEffect::GetInputSample(unsigned channel, int frame) const {
    return GetSample(inputWork_.get() + kGenericFilterHistoryFloats, inputWork_.get(), channel, frame);
}

float GenericFilterEffect::GetOutputSample(unsigned channel, int frame) const {
    return GetSample(outputWork_.get() + kGenericFilterHistoryFloats, outputWork_.get(), channel, frame);
}

void GenericFilterEffect::Apply(float* data, unsigned count, unsigned long long skipStart,
                                unsigned long long skipEnd) {
    // The plain load spares blocks without a flush the costlier exchange. The exchange clears the
    // flag before the wipe, so a request that arrives during it is kept for the next block.
    if (flushPending_.load(std::memory_order_relaxed) &&
        flushPending_.exchange(false, std::memory_order_acquire)) {
        std::fill_n(inputWork_.get(), kGenericFilterHistoryFloats, 0.0f);
        std::fill_n(outputWork_.get(), kGenericFilterHistoryFloats, 0.0f);
        // With 0 frames the next slice moves the zeroed history onto itself; the old count would
        // pull the tail of the old block back in as the past.
        blockFrames_ = 0;
        framesSinceFlush_ = 0;
    }
    const GenericFilterCoefficients& c = coefficients_.Read();
    if (c.aCount == 0 && c.bCount == 0) {
        return;
    }
    const EffectSpan span = EffectWorkSpan(data, count, skipStart, skipEnd);
    // The work buffers have room for one maximum block after the history, so a longer span goes
    // through in pieces, each continuing from the one before.
    for (std::size_t done = 0; done < span.floats; done += kEffectMaxBlockFloats) {
        ApplySlice(span.data + done, std::min<std::size_t>(span.floats - done, kEffectMaxBlockFloats), c);
    }
}

void GenericFilterEffect::ApplySlice(float* span, std::size_t floats, const GenericFilterCoefficients& c) {
    float* const in = inputWork_.get();
    float* const out = outputWork_.get();
    // The last 30 floats of the previous history and block become the past of
    // this block (a block shorter than 15 frames keeps part of the old past).
    std::memmove(in, in + 2 * blockFrames_, kGenericFilterHistoryFloats * sizeof(float));
    // The ranges overlap when the last block was shorter than 15 frames, hence memmove: after 4
    // frames, floats 8 to 37 move to 0 to 29.
    std::memmove(out, out + 2 * blockFrames_, kGenericFilterHistoryFloats * sizeof(float));
    std::memcpy(in + kGenericFilterHistoryFloats, span, floats * sizeof(float));
    blockFrames_ = floats / 2;

    // With 3 coefficients in each array, frames 0 and 1 after a flush pass through and frame 2 is
    // the first one filtered, since 0 + 2 + 1 reaches 3.
    const unsigned longest = std::max(c.aCount, c.bCount);
    for (std::size_t frame = 0; frame < blockFrames_; ++frame) {
        const std::size_t at = kGenericFilterHistoryFloats + 2 * frame;
        // Without a past the first (longest − 1) frames pass unfiltered.
        const bool filtered = framesSinceFlush_ + frame + 1 >= longest;
        for (std::size_t channel = 0; channel < 2; ++channel) {
            // Steps of two floats stay within one channel. The largest k is 15, which reaches back
            // 30 floats and so lands at the very start of the buffer for frame 0.
            const float* x = in + at + channel;
            float* y = out + at + channel;
            if (!filtered) {
                *y = *x;
                continue;
            }
            double sum = 0.0;
            for (unsigned k = 0; k < c.bCount; ++k) {
                sum += double(c.b[k]) * x[-2 * std::ptrdiff_t(k)];
            }
            // Starts at 1 because y[0] is the value being computed.
            for (unsigned k = 1; k < c.aCount; ++k) {
                sum -= double(c.a[k]) * y[-2 * std::ptrdiff_t(k)];
            }
            const float value = float(sum);
            *y = std::fabs(value) < kGenericFilterDenormalFloor ? 0.0f : value;
        }
    }
    // Holding the count at 16 is enough, as no filter is longer, and keeps it from wrapping on a
    // long stream.
    framesSinceFlush_ =
        std::uint32_t(std::min<std::size_t>(framesSinceFlush_ + blockFrames_, kFramesUntilFullHistory));
    std::memcpy(span, out + kGenericFilterHistoryFloats, floats * sizeof(float));
}

} // namespace tw

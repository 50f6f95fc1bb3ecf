/*
 * Turns band energies into onset envelopes. BandOnsetRises takes the log of each band's short
 * running sum and keeps the upward steps; WeighBands mixes the bands into one fine curve, which is
 * then summed into coarse frames and smoothed. AccentStrength takes a separate path from the raw
 * energies, without the logarithm. GridOnsets runs the log path once with beat weights and once
 * with tempo weights, both from the same rises. The long buffers are borrowed from the thread's
 * work area, so whoever receives one has to hand it back.
 */
#include "engine/analysis/grid/Onsets.h"

#include "engine/analysis/OnsetEnvelopeMath.h"
#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tw {

BandRises BandOnsetRises(const BandEnvelopes& envelopes, const OnsetTuning& tuning) {
    constexpr auto kBands = std::size_t(BandEnvelopes::kBands);
    const std::size_t frames = envelopes.FrameCount();
    // The bands side by side (their energies have a value for every frame):
    // each band's sums run on their own, so that the additions of one need
    // not wait for another's.
    std::array<const float*, kBands> energy{};
    for (std::size_t b = 0; b < kBands; ++b) {
        energy[b] = envelopes.Energies(int(b)).data();
    }
    std::array<double, kBands> total{};
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t b = 0; b < kBands; ++b) {
            total[b] += energy[b][i];
        }
    }
    std::array<double, kBands> floor{};
    for (std::size_t b = 0; b < kBands; ++b) {
        const double average = frames > 0 ? total[b] / double(frames) : 0.0;
        // The levels below are sums over a window, not means, so the floor is scaled by the window
        // length too: with 8 frames it is 8 times the per-frame floor. The tiny constant keeps the
        // logarithm finite for a band that is silent throughout.
        floor[b] = tuning.logFloorBelowMean * average * tuning.bandWindowFrames[b] + 1e-20;
    }
    // The windows' levels first, then their logarithms all at once.
    BandRises rises;
    std::array<float*, kBands> levels{};
    for (std::size_t b = 0; b < kBands; ++b) {
        rises[b] = AnalysisWorkArea::ThisThread().Take<float>(frames);
        levels[b] = rises[b].data();
    }
    std::array<double, kBands> running{};
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t b = 0; b < kBands; ++b) {
            running[b] += energy[b][i];
            // Once the window is full, the frame leaving it is subtracted; before that the sum
            // covers only the frames so far.
            if (i >= tuning.bandWindowFrames[b]) {
                running[b] -= energy[b][i - tuning.bandWindowFrames[b]];
            }
            // Adding and subtracting can leave the running sum a hair below zero through rounding,
            // hence the clamp before the floor is added.
            levels[b][i] = float(std::max(0.0, running[b]) + floor[b]);
        }
    }
    for (std::size_t b = 0; b < kBands; ++b) {
        float* out = levels[b];
        NaturalLogsInPlace(out, frames);
        // Each rise from the frame before (the first frame has none), from
        // the last frame back, four to a vector, so that the log of the frame
        // before is still there when it is needed. A difference is above 0
        // exactly when the log is above the one before.
        using Floats = float __attribute__((vector_size(16)));
        constexpr Floats kNoRise{};
        std::size_t i = frames;
        // Stopping below 5 keeps i - 1 at 0 or above after the step of 4. With 10 frames the
        // blocks are 6 to 9 and 2 to 5, and the scalar loop does frame 1.
        while (i >= 5) {
            i -= 4;
            Floats now;
            Floats before;
            std::memcpy(&now, out + i, sizeof now);
            // Both loads must come before the store, because the two ranges overlap by three
            // frames.
            std::memcpy(&before, out + i - 1, sizeof before);
            const Floats rise = now - before;
            const Floats kept = rise > kNoRise ? rise : kNoRise;
            std::memcpy(out + i, &kept, sizeof kept);
        }
        while (i > 1) {
            --i;
            out[i] = out[i] > out[i - 1] ? out[i] - out[i - 1] : 0.0f;
        }
        // Cleared last, since frame 1 needs the log level held here until its own rise is taken.
        if (frames > 0) {
            out[0] = 0.0f;
        }
    }
    return rises;
}

std::vector<float> WeighBands(const BandRises& rises, const BandWeights& weights) {
    // The bands are added onto this buffer, so it has to start out as zeros. It is a buffer of its
    // own, so the rises stay intact for another weighting.
    std::vector<float> out = AnalysisWorkArea::ThisThread().Take<float>(rises[0].size());
    for (std::size_t b = 0; b < rises.size(); ++b) {
        const auto w = float(weights[b]);
        if (w > 0.0f) {
            const std::size_t frames = std::min(out.size(), rises[b].size());
            const float* rise = rises[b].data();
            for (std::size_t i = 0; i < frames; ++i) {
                out[i] += w * rise[i];
            }
        }
    }
    return out;
}

std::vector<float> FineOnsetStrength(const BandEnvelopes& envelopes, const BandWeights& weights) {
    // The rises go back to the work area when this scope ends; the weighted result does not refer
    // to them.
    const grid::LentRises rises(BandOnsetRises(envelopes));
    return WeighBands(rises.rises, weights);
}

std::vector<float> CoarseOnsetStrength(const std::vector<float>& fine, unsigned factor) {
    return SumsOfConsecutive(fine, factor);
}

std::vector<float> SmoothOnsetStrength(const std::vector<float>& coarse) {
    // The weights sum to 1, so a steady level keeps its height away from the ends. Frames beyond
    // the ends count as 0: a constant 9 comes out as 6 in the first frame and 8 in the second.
    constexpr std::array<float, 5> kKernel{1.0f / 9.0f, 2.0f / 9.0f, 3.0f / 9.0f, 2.0f / 9.0f, 1.0f / 9.0f};
    constexpr auto kHalf = std::ptrdiff_t(kKernel.size() / 2);
    const auto n = std::ptrdiff_t(coarse.size());
    std::vector<float> out = AnalysisWorkArea::ThisThread().Take<float>(coarse.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::ptrdiff_t j = -kHalf; j <= kHalf; ++j) {
            if (i + j >= 0 && i + j < n) {
                sum += kKernel[std::size_t(j + kHalf)] * coarse[std::size_t(i + j)];
            }
        }
        out[std::size_t(i)] = sum;
    }
    return out;
}

std::vector<float> AccentStrength(const BandEnvelopes& envelopes) {
    WorkBuffer<float> summed(envelopes.FrameCount() / kCoarseOnsetFactor);
    std::vector<float>& out = *summed;
    for (int b = 0; b < BandEnvelopes::kBands; ++b) {
        const WorkBuffer<float> energyBuffer(CoarseOnsetStrength(envelopes.Energies(b), kCoarseOnsetFactor));
        const std::vector<float>& energy = *energyBuffer;
        WorkBuffer<float> risesBuffer(energy.size());
        std::vector<float>& rises = *risesBuffer;
        for (std::size_t i = 1; i < energy.size(); ++i) {
            rises[i] = std::max(0.0f, energy[i] - energy[i - 1]);
        }
        const double average = grid::Mean(rises);
        // A band that never rises would divide by zero, so it adds nothing; written this way, the
        // test also skips a mean that is not a number.
        if (!(average > 0.0)) {
            continue;
        }
        // Brings each band to a mean rise of 1, so that the band with the most energy does not
        // drown the others: rises 0, 6, 0, 2 become 0, 3, 0, 1.
        const auto scale = float(1.0 / average);
        for (std::size_t i = 0; i < out.size() && i < rises.size(); ++i) {
            out[i] += scale * rises[i];
        }
    }
    return SmoothOnsetStrength(out);
}

namespace grid {

std::vector<float> SmoothCoarse(const std::vector<float>& fine) {
    const WorkBuffer<float> coarse(CoarseOnsetStrength(fine, kCoarseOnsetFactor));
    return SmoothOnsetStrength(*coarse);
}

// Members are initialised in the order they are declared, and each one here reads those before it,
// so the declarations must keep this order. The references point into the object's own buffers and
// at the caller's envelopes, which have to outlive it. The fine tempo curve is needed only for
// smoothing, so its temporary buffer is released straight after.
GridOnsets::GridOnsets(const BandEnvelopes& envelopes, const OnsetTuning& tuning)
    : envelopes(envelopes), trackSeconds(double(envelopes.FrameCount()) * BandEnvelopes::kFrameSeconds),
      lentRises(BandOnsetRises(envelopes, tuning)), rises(lentRises.rises),
      fineBuffer(WeighBands(rises, kBeatBandWeights)), fine(*fineBuffer), coarseBuffer(SmoothCoarse(fine)),
      coarse(*coarseBuffer),
      tempoOnsetsBuffer(SmoothCoarse(*WorkBuffer<float>(WeighBands(rises, kTempoBandWeights)))),
      tempoOnsets(*tempoOnsetsBuffer) {
}

} // namespace grid
} // namespace tw

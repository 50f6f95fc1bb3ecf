/*
 * Measures how well strict grids of given periods line up with an accent curve. FoldAccents picks
 * the frames in range, gives each usable period a slice of two shared arrays, and has runFolds add
 * each accent to the bin of its phase. The best bin's mean over the mean of all the frames is the
 * period's strength. GridAccentStrength is the same for a single period.
 */
#include "engine/analysis/grid/AccentFolds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tw {
namespace grid {
namespace {

// Folds of the accents onto the phase of one period each, run side by side
// in one pass over the frames: each fold's place in its period is carried
// along on its own, so folds at once hide the wait for one another's sums.
constexpr std::size_t kFoldsAtOnce = 4;

// One period's fold. `at` is the phase of the next frame, in [0, periodFrames); `sums` and
// `counts` point to lastBin + 1 entries that the caller owns.
struct AccentFold {
    double periodFrames = 0.0;
    double binsPerFrame = 0.0;
    double at = 0.0;
    std::size_t lastBin = 0;
    double* sums = nullptr;
    std::size_t* counts = nullptr;
};

// Reads exactly kFolds entries from `folds`. The phases advance in local copies and are not
// written back, so a fold is good for one run over the whole range.
template <std::size_t kFolds>
void runFolds(const float* accents, std::size_t first, std::size_t last, AccentFold* folds) {
    // Each fold's values held apart from the others', so that they stay in
    // registers. A place in the period is never negative, so its bin fits a
    // signed integer.
    std::array<double, kFolds> at{};
    std::array<double, kFolds> period{};
    std::array<double, kFolds> binsPerFrame{};
    std::array<std::int64_t, kFolds> lastBin{};
    std::array<double*, kFolds> sums{};
    std::array<std::size_t*, kFolds> counts{};
    for (std::size_t k = 0; k < kFolds; ++k) {
        at[k] = folds[k].at;
        period[k] = folds[k].periodFrames;
        binsPerFrame[k] = folds[k].binsPerFrame;
        lastBin[k] = std::int64_t(folds[k].lastBin);
        sums[k] = folds[k].sums;
        counts[k] = folds[k].counts;
    }
    for (std::size_t i = first; i < last; ++i) {
        const double accent = accents[i];
        for (std::size_t k = 0; k < kFolds; ++k) {
            // For a period of 2.5 frames there are 3 bins and 1.2 bins per frame: the phases 0, 1,
            // 2, 0.5, 1.5 fall into bins 0, 1, 2, 0, 1. The minimum keeps a phase just under the
            // period inside the slice should the product round up to the bin count.
            const std::int64_t bin = std::min(lastBin[k], std::int64_t(at[k] * binsPerFrame[k]));
            sums[k][bin] += accent;
            ++counts[k][bin];
            at[k] += 1.0;
            // One subtraction is enough: the phase was below the period and the period is at least
            // 1, so a step of one frame passes its end at most once.
            at[k] = at[k] >= period[k] ? at[k] - period[k] : at[k];
        }
    }
}

} // namespace

void FoldAccents(const std::vector<float>& accents, std::span<const double> periods, double startFrame,
                 double endFrame, std::span<double> strengths) {
    std::fill(strengths.begin(), strengths.end(), 0.0);
    const auto first = std::size_t(std::max(0.0, std::ceil(startFrame)));
    std::size_t last = first;
    while (last < accents.size() && double(last) < endFrame) {
        ++last;
    }
    double total = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        total += accents[i];
    }
    // Also true for an empty range, which would otherwise divide by zero below; the strengths stay
    // 0.
    if (!(total > 0.0)) {
        return;
    }
    const double frameMean = total / double(last - first);
    std::vector<std::size_t> used;
    std::size_t allBins = 0;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        // A shorter period keeps its strength of 0. From 1 upwards the rounded bin count is at
        // least 1, so `bins - 1` cannot wrap around.
        if (periods[p] >= 1.0) {
            used.push_back(p);
            allBins += std::size_t(std::round(periods[p]));
        }
    }
    std::vector<double> sums(allBins, 0.0);
    std::vector<std::size_t> counts(allBins, 0);
    std::vector<AccentFold> folds(used.size());
    std::size_t offset = 0;
    for (std::size_t f = 0; f < used.size(); ++f) {
        const double period = periods[used[f]];
        const auto bins = std::size_t(std::round(period));
        folds[f] = {period,   double(bins) / period, std::fmod(double(first), period),
                    bins - 1, sums.data() + offset,  counts.data() + offset};
        offset += bins;
    }
    std::size_t f = 0;
    // Seven folds, for example, run as four, then two, then one.
    for (; f + kFoldsAtOnce <= folds.size(); f += kFoldsAtOnce) {
        runFolds<kFoldsAtOnce>(accents.data(), first, last, folds.data() + f);
    }
    if (f + 2 <= folds.size()) {
        runFolds<2>(accents.data(), first, last, folds.data() + f);
        f += 2;
    }
    for (; f < folds.size(); ++f) {
        runFolds<1>(accents.data(), first, last, folds.data() + f);
    }
    for (std::size_t u = 0; u < used.size(); ++u) {
        const AccentFold& fold = folds[u];
        double best = 0.0;
        for (std::size_t bin = 0; bin <= fold.lastBin; ++bin) {
            // A range shorter than the period leaves some phases without a frame.
            if (fold.counts[bin] > 0) {
                best = std::max(best, fold.sums[bin] / double(fold.counts[bin]));
            }
        }
        // `used` leads back to the period's place in the caller's list, as skipped periods have no
        // fold.
        strengths[used[u]] = best / frameMean;
    }
}

} // namespace grid

double GridAccentStrength(const std::vector<float>& accents, double periodFrames, double startFrame,
                          double endFrame) {
    double strength = 0.0;
    grid::FoldAccents(accents, std::span<const double>(&periodFrames, 1), startFrame, endFrame,
                      std::span<double>(&strength, 1));
    return strength;
}

} // namespace tw

/*
 * Measures the strongest onset near each beat, calls it a kick by comparison with the strong ones
 * of the same grid, and answers from the share of kicks among the beats in drummed stretches.
 */
#include "engine/analysis/grid/FourOnTheFloor.h"

#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>

namespace tw {

bool IsFourOnTheFloor(const std::vector<float>& kicks, const std::vector<float>& beats,
                      const FloorTuning& tuning) {
    std::vector<double> strengths;
    strengths.reserve(beats.size());
    for (float b : beats) {
        strengths.push_back(grid::StrongestOnsetNear(kicks, double(b), tuning.kickSearchSeconds).strength);
    }
    if (strengths.empty()) {
        return false;
    }
    std::vector<double> sorted = strengths;
    std::sort(sorted.begin(), sorted.end());
    // The index is cut to a whole number: 10 beats at 0.9 give 8, the second strongest, so one
    // outlier does not set the scale.
    const double strong = sorted[std::size_t(tuning.strongQuantile * double(sorted.size() - 1))];
    // Counted only where the drums play (within a few beats of a kick): an
    // intro, a breakdown or an outro without drums does not count against it.
    auto isKick = [&](double v) {
        // Without the test against 0, silent beats would all pass when `strong` is 0.
        return v >= tuning.kickShareOfStrong * strong && v > 0.0;
    };
    const auto n = std::ptrdiff_t(strengths.size());
    std::vector<std::ptrdiff_t> kicksUpTo(strengths.size() + 1, 0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        kicksUpTo[std::size_t(i + 1)] =
            kicksUpTo[std::size_t(i)] + (isKick(strengths[std::size_t(i)]) ? 1 : 0);
    }
    std::size_t counted = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - tuning.drumsReachBeats);
        const std::ptrdiff_t hi = std::min(n, i + tuning.drumsReachBeats + 1);
        // Both ranges include beat i, so a kick counts itself. With kicks on every other beat the
        // gaps count too, and the share stays near half.
        const bool kickBefore = kicksUpTo[std::size_t(i + 1)] - kicksUpTo[std::size_t(lo)] > 0;
        const bool kickAfter = kicksUpTo[std::size_t(hi)] - kicksUpTo[std::size_t(i)] > 0;
        counted += kickBefore && kickAfter ? 1 : 0;
    }
    if (counted == 0) {
        return false;
    }
    return double(kicksUpTo.back()) >= tuning.beatsWithKick * double(counted);
}

} // namespace tw

/*
 * Reduces onset envelopes to single figures: averages, and the time and strength of the strongest
 * onset near a moment. OnsetStrengthAt builds on StrongestOnsetNear, one search per beat. Empty
 * input, or no onset in reach, yields zeros.
 */
#include "engine/analysis/grid/OnsetSearch.h"

#include "engine/analysis/BandEnvelopes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace tw::grid {

double Mean(const std::vector<float>& v) {
    if (v.empty()) {
        return 0.0;
    }
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

FineOnset StrongestOnsetNear(const std::vector<float>& fine, double at, double halfWidth) {
    const double frame = BandEnvelopes::kFrameSeconds;
    const auto first = std::ptrdiff_t(std::floor((at - halfWidth) / frame));
    const auto last = std::ptrdiff_t(std::ceil((at + halfWidth) / frame));
    const auto size = std::ptrdiff_t(fine.size());
    FineOnset out;
    std::ptrdiff_t best = -1;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, first); i <= last && i < size; ++i) {
        // Strictly greater, so the earliest of equal peaks wins and a window without a positive
        // value leaves best at -1.
        if (double(fine[std::size_t(i)]) > out.strength) {
            out.strength = fine[std::size_t(i)];
            best = i;
        }
    }
    if (best < 0) {
        return {};
    }
    // Strengths 1, 4, 3 at frames 9, 10, 11 give 82 / 8 = frame 10.25. A neighbour may lie outside
    // the window.
    double sum = 0.0, weighted = 0.0;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, best - 1); i <= best + 1 && i < size; ++i) {
        sum += fine[std::size_t(i)];
        weighted += double(fine[std::size_t(i)]) * double(i);
    }
    out.seconds = (sum > 0.0 ? weighted / sum : double(best)) * frame;
    return out;
}

double OnsetStrengthAt(const std::vector<float>& fine, const std::vector<float>& beats, double offsetSeconds,
                       double searchSeconds) {
    double sum = 0.0;
    for (float b : beats) {
        // A beat without an onset adds 0 but still counts in the mean.
        sum += StrongestOnsetNear(fine, double(b) + offsetSeconds, searchSeconds).strength;
    }
    return beats.empty() ? 0.0 : sum / double(beats.size());
}

} // namespace tw::grid

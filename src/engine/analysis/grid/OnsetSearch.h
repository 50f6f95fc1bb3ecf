#pragma once

// Small measures of onset strength the grid's stages share: means, medians,
// and the strongest onset near a time.

#include <vector>

namespace tw::grid {

double Mean(const std::vector<float>& v);
double Median(std::vector<double> v);

struct FineOnset {
    double seconds = 0.0;
    double strength = 0.0;
};
// The strongest fine onset within `halfWidth` seconds of `at`, placed at the
// centroid of its frame and the two beside it.
FineOnset StrongestOnsetNear(const std::vector<float>& fine, double at, double halfWidth);

// The mean of the strongest fine onset within `searchSeconds` of each beat
// moved by `offsetSeconds`.
double OnsetStrengthAt(const std::vector<float>& fine, const std::vector<float>& beats, double offsetSeconds,
                       double searchSeconds);

} // namespace tw::grid

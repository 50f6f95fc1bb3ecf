#pragma once

// Lines through the beats of the steady grid (step 4): numbered beats fitted
// by least squares, robustly, and split into sections where the period
// changes.

#include "engine/analysis/grid/GridTypes.h"

#include <cstddef>
#include <vector>

namespace tw {

struct LineFitTuning {
    // Robust line fits: points farther than this many robust deviations (and
    // than the floor) from the line are left out of the next fit.
    double outlierDeviations = 3.0;
    double outlierFloorSeconds = 0.015;
    int robustFitRounds = 4;
    // From a given line, the first round keeps only the points this close.
    double startLineReachSeconds = 0.03;
    // Sections: at least this many beats each; the split must take away most
    // of the misfit and the periods must differ by more than this fraction.
    std::size_t minSectionBeats = 24;
    double splitKeepsMisfitFraction = 0.3;
    double splitMinPeriodChange = 0.02;
    double splitMinMisfitSeconds = 0.012;
    int maxSplitDepth = 3;
};

// Weighted least squares; `weights` may be empty (all 1). Period 0 when
// fewer than two distinct numbers carry weight.
BeatLine FitBeatLine(const std::vector<double>& numbers, const std::vector<double>& seconds,
                     const std::vector<double>& weights);

namespace grid {

// Numbers the beats: each gap counts as the nearest whole number of periods (at least one).
std::vector<double> NumberBeats(const std::vector<double>& seconds, double secondsPerBeat);

// A line fitted again and again to the points close to it.
BeatLine RobustFit(const std::vector<double>& numbers, const std::vector<double>& seconds,
                   std::vector<double> weights, const LineFitTuning& tuning, const BeatLine* start = nullptr);

// Splits points [from, to) into sections of steady tempo; appends the section
// boundaries (point indices) found inside.
void SplitSections(const std::vector<double>& n, const std::vector<double>& t, std::size_t from,
                   std::size_t to, int depth, std::vector<std::size_t>& cuts, const LineFitTuning& tuning);

} // namespace grid
} // namespace tw

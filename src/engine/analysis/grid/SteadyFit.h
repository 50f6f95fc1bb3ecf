#pragma once

// Step 4 of the steady grid: the grid that follows a period through the
// onsets. The beats of the dynamic programming (step 3) in the track's steady
// stretches are numbered on the strict line (period and phase) along which
// the steady stretches' onsets repeat most, when most of them lie on its
// beats or half-way points (else each run of them on the line of its
// neighbour, outwards from the longest), and fitted with a line (robustly,
// split into sections where the period changes), then fitted again to the
// fine onset times found near each predicted beat in the steady stretches,
// in narrowing windows; the line reaches through the stretches without a
// pulse.

#include "engine/analysis/grid/BeatChain.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/LineFit.h"
#include "engine/analysis/grid/SteadyStretches.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace tw {

// Fitting a section's line again to the fine onsets near its predicted beats.
struct RefineTuning {
    // The half-widths of the windows around each predicted beat, in rounds,
    // capped at this fraction of a beat.
    std::array<double, 3> windowSeconds{0.030, 0.018, 0.010};
    double windowMaxBeats = 0.2;
    // An onset below this fraction of the median onset near the beats does
    // not count (a beat without a hit, as in an intro without drums).
    double minStrengthOfMedian = 0.25;
    // A section whose fit rests on fewer onsets takes its neighbour's line.
    std::size_t minSectionOnsets = 8;
};

struct SteadyFitTuning {
    BeatChainTuning chain;
    SteadyStretchTuning stretches;
    LineFitTuning lines;
    RefineTuning refine;
    // The strict line through the steady stretches: its period searched
    // within these fractions of the beat's, in these steps (the second round
    // around the first's best).
    std::array<std::pair<double, double>, 2> strictSearch{{{0.014, 0.002}, {0.002, 0.0002}}};
    // The steady beats are numbered on it when the runs' own numbering shows
    // no change of tempo, or when this share of them lie this close to its
    // beats or their half-way points.
    double strictNumberingShare = 0.7;
    double strictNumberingSeconds = 0.025;
    // A grid needs its beats' onset strength this many times the average.
    double confidenceThreshold = kGridConfidenceThreshold;
};

namespace grid {

// The grid that follows `periodFrames` through the onsets; no beats when it
// does not stand out of them.
SteadyGrid GridForPeriod(const std::vector<float>& fine, const std::vector<float>& coarse,
                         double periodFrames, double trackSeconds, const SteadyFitTuning& tuning);

// Moves the section's line, its period kept, onto the fine onsets near its
// predicted beats (the median offset, in narrowing windows); answers the
// number of onsets the last move rested on.
std::size_t RefineSectionPhase(const std::vector<float>& fine, GridSection& section,
                               const RefineTuning& tuning);

} // namespace grid
} // namespace tw

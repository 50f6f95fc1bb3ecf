#pragma once

// Step 5 of the steady grid, the three-quarter beat: a grid whose beat is
// four thirds of the true one (three of its beats fill the bar four true
// beats fill; the autocorrelation of onsets that repeat only at the bar
// cannot tell them apart) replaced by the grid three quarters as long when a
// strict grid of that period gathers more of the track's accents (the loud
// rises: snares on the backbeat); a grid whose beat is three quarters of the
// true one replaced by the grid four thirds as long when that one gathers
// clearly more (more than a bar's single accent gives a longer grid by
// itself).

#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/Onsets.h"
#include "engine/analysis/grid/SteadyFit.h"

namespace tw {

struct ThreeQuarterTuning {
    // The beat three quarters as long as the grid's: four of them fill the
    // bar three of the grid's beats fill.
    double threeQuarterBeat = 0.75;
    // A bar with one accent (and nothing else) gives a strict grid of three
    // beats to it this much more accent at its best phase than one of four.
    double singleAccentLongerGridGain = 4.0 / 3.0;
    // A period near a guess is refined on the accents within this fraction,
    // in these steps.
    double strictPeriodReach = 0.02;
    double strictPeriodStep = 0.001;
};

namespace grid {

// The grid, or the one three quarters or four thirds as long when the
// accents say so. `builtFromFrames` is the period the grid was built from.
SteadyGrid CorrectThreeQuarterBeat(const GridOnsets& onsets, SteadyGrid grid, double builtFromFrames,
                                   const ThreeQuarterTuning& tuning, const SteadyFitTuning& fit);

} // namespace grid
} // namespace tw

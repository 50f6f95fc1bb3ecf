#pragma once

// Step 6 of the steady grid, slow-grid doubling: a grid slower than the
// engine shows doubled when the doubled grid's every beat stands out of the
// onsets, else replaced by the grid of the best period the engine shows when
// that one stands out as well.

#include "engine/analysis/grid/BeatPeriod.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/Onsets.h"
#include "engine/analysis/grid/SteadyFit.h"

namespace tw {

struct SlowGridTuning {
    // The slowest and fastest tempi the engine shows (it folds others into
    // its range): a grid found slower is tried at twice the tempo, then at
    // the best period in this range.
    double doubledBelowBpm = kGridDoubledBelowBpm;
    double shownFastestBpm = kGridShownFastestBpm;
};

namespace grid {

SteadyGrid DoubleSlowGrid(const GridOnsets& onsets, const OnsetAutocorrelation& autocorrelation,
                          SteadyGrid grid, const SlowGridTuning& tuning, const PeriodTuning& period,
                          const SteadyFitTuning& fit);

} // namespace grid
} // namespace tw

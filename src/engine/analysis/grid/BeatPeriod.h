#pragma once

// Step 2 of the steady grid: the beat period, from the autocorrelation of the
// coarse onset strength at the period's first multiples (a comb), weighted
// towards the tempi DJs play; the period the onset-chain detector
// (BeatDetect) found is taken when a peak of the comb close to it scores well.

#include "engine/analysis/grid/GridTypes.h"

#include <cstddef>
#include <vector>

namespace tw {

// A period is scored by the autocorrelation at this many of its multiples
// (the autocorrelation is taken at the lags the comb looks at).
inline constexpr std::size_t kCombMultiples = 4;

struct PeriodTuning {
    // A period the chain detector found is kept when its autocorrelation
    // peak scores at least this fraction of the best, and is looked for
    // this close.
    double hintKeptScoreFraction = 0.6;
    double hintSearchFraction = 0.04;
    // The tempo the search leans towards, and how far (octaves).
    double preferredBpm = kGridPreferredBpm;
    double tempoSpreadOctaves = kGridTempoSpreadOctaves;
};

// The beat period is found in two steps, so that one autocorrelation of the
// onsets (the costly part) serves several searches: the autocorrelation at
// every lag the searches can look at, then the search.
struct OnsetAutocorrelation {
    std::vector<double> values; // by lag in coarse frames
    std::size_t frames = 0;     // onset frames it was taken over
};
OnsetAutocorrelation AutocorrelateOnsets(const std::vector<float>& coarseOnsets);
// The beat period in coarse frames (fractional) among the tempi from
// `slowestBpm` to `fastestBpm`, 0 when the onsets show none.
// `hintFrames` (0 or below: none) is kept, refined to the nearest
// autocorrelation peak, when that peak scores well against the best.
double BeatPeriodFrames(const OnsetAutocorrelation& autocorrelation, double hintFrames,
                        double slowestBpm = kGridSlowestBpm, double fastestBpm = kGridFastestBpm,
                        const PeriodTuning& tuning = {});

namespace grid {

// The periods a grid is first built from (coarse frames, 0: none): the chain
// detector's when the onsets support it, and the onsets' own best.
struct StartPeriods {
    OnsetAutocorrelation autocorrelation;
    double kept = 0.0;
    double own = 0.0;
};
StartPeriods FindStartPeriods(const std::vector<float>& tempoOnsets, double hintSecondsPerBeat,
                              const PeriodTuning& tuning);

} // namespace grid
} // namespace tw

#pragma once

// Step 3 of the steady grid: the beats by dynamic programming, the chain of
// onsets that best keeps the period (each beat scores its onset strength,
// each gap a penalty for straying from the period).

#include "engine/analysis/grid/GridTypes.h"

#include <vector>

namespace tw {

struct BeatChainTuning {
    // How strongly the chain keeps to the period.
    double tightness = kBeatTrackTightness;
};

// The beat frames (ascending) that best follow `periodFrames` through the
// onsets: dynamic programming over the whole track.
std::vector<int> TrackBeatFrames(const std::vector<float>& coarseOnsets, double periodFrames,
                                 const BeatChainTuning& tuning = {});

} // namespace tw

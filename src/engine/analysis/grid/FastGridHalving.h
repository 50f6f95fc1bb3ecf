#pragma once

// After the corrections, a grid faster than any tempo the engine shows keeps
// every other beat (the engine shows half its tempo): in each section the
// half whose beats carry the stronger kicks.

#include "engine/analysis/grid/FourOnTheFloor.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/Onsets.h"

namespace tw {

struct FastGridTuning {
    // The fastest tempo the engine shows.
    double shownFastestBpm = kGridShownFastestBpm;
};

namespace grid {

SteadyGrid HalveFastGrid(const GridOnsets& onsets, SteadyGrid grid, const FastGridTuning& tuning,
                         const FloorTuning& floor);

} // namespace grid
} // namespace tw

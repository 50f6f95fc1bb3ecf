#pragma once

// Step 7 of the steady grid, the off-beat move: off the four-on-the-floor,
// the grid moved onto the onsets between its beats when most of them gather
// early of the half-way point (a grid on the swung off-beats: swing only ever
// delays the off-beat); else moved by a quarter of a beat when its quarter
// points carry clearly more hi-hat onsets than its beats and half-way points
// and clearly more kicks and snares than its half-way points (a half-tempo
// grid on syncopated kicks), and by half a beat when its half-way points
// carry clearly more hi-hat onsets than its beats, unless its onsets between
// the beats gather late (on the beat of a swung pattern); a moved grid keeps
// its period and settles its phase on the onsets there.

#include "engine/analysis/grid/FourOnTheFloor.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/Onsets.h"
#include "engine/analysis/grid/SteadyFit.h"

namespace tw {

struct OffBeatTuning {
    // The off-beat test: the grid moves to its half-way points when they
    // carry this much more hi-hat onset strength than its beats, looked for
    // this close (a swung off-beat lies late of the half-way point), in the
    // highs alone.
    double offBeatSwitchRatio = 1.05;
    double offBeatSearchBeats = 0.1;
    BandWeights hatBandWeights{0.0, 0.0, 1.0};
    // The backbeat test: when the hi-hats leave it, the grid moves to its
    // half-way points when, over two of its beats, one half-way point
    // carries this much more snare onset strength (the mids) than either
    // beat, while the kicks (the lows) do not mark its beats by this much
    // more than the half-way points.
    double backbeatSwitchRatio = 1.1;
    double backbeatKicksOnBeatRatio = 1.5;
    BandWeights snareBandWeights{0.0, 1.0, 0.0};
    // A shifted grid beat takes the strongest onset this close.
    double shiftMatchSeconds = 0.004;
    // The quarter test: the grid moves by a quarter of its beat when its
    // quarter and three-quarter points carry this much more hi-hat onset
    // strength than its beats and half-way points, looked for this close ...
    double quarterSwitchRatio = 1.1;
    double quarterSearchBeats = 0.05;
    // ... and when one of its quarter points carries this many times the
    // kick and snare onsets (the lows and mids) of its half-way point.
    double quarterDrumsOverHalfRatio = 2.0;
    // A moved grid settles onto onsets in these bands.
    BandWeights settleBandWeights{0.0, 1.0, 1.0};
    // The swing test: the strongest onset between two beats is looked for
    // this far into the beat; the onsets there are swung when most of their
    // strength lies this close to where half of it lies, and that is this
    // far off the half-way point (a swing of 53 % reads as straight).
    double inBetweenFromBeats = 0.3;
    double inBetweenToBeats = 0.7;
    double swingClusterBeats = 0.02;
    double swingClusterShare = 0.5;
    double swingLeastOffHalfBeats = 0.03;
};

namespace grid {

SteadyGrid MoveOffBeatGrid(const GridOnsets& onsets, SteadyGrid grid, const OffBeatTuning& tuning,
                           const FloorTuning& floor, const RefineTuning& refine);

} // namespace grid
} // namespace tw

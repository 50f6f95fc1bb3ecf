#pragma once

// The steady beat grid of a track, fitted to its onsets.
//
// A track with a steady beat gets a grid of evenly spaced beats: a period and
// a phase fitted by least squares to the onsets that fall on the beat over the
// whole track, or one period and phase per section where the tempo changes.
// The way there:
//  1. an onset strength per 1.45 ms frame: the rises of the log energy of
//     three bands (BandEnvelopes), and the same summed over 5.8 ms frames;
//  2. the beat period from the autocorrelation of the coarse onset strength
//     at the period's first multiples (a comb), weighted towards the tempi
//     DJs play; the period the onset-chain detector (BeatDetect) found is
//     taken when a peak of the comb close to it scores well;
//  3. beats by dynamic programming: the chain of onsets that best keeps the
//     period (each beat scores its onset strength, each gap a penalty for
//     straying from the period);
//  4. the steady stretches found: where the beats around a beat carry
//     clearly more onset strength than the frames between them (a drumless
//     intro or breakdown has none); the beats there numbered on the strict
//     line (period and phase) along which the steady stretches' onsets
//     repeat most, when most of them lie on its beats or half-way points
//     (else each run of them on the line of its neighbour, outwards from the
//     longest), and fitted with a line (robustly,
//     split into sections where the period changes), then fitted again to
//     the fine onset times found near each predicted beat in the steady
//     stretches, in narrowing windows; the line reaches through the
//     stretches without a pulse;
//  5. a grid whose beat is four thirds of the true one (three of its beats
//     fill the bar four true beats fill; the autocorrelation of onsets that
//     repeat only at the bar cannot tell them apart) replaced by the grid
//     three quarters as long when a strict grid of that period gathers more
//     of the track's accents (the loud rises: snares on the backbeat); a
//     grid whose beat is three quarters of the true one replaced by the grid
//     four thirds as long when that one gathers clearly more (more than a
//     bar's single accent gives a longer grid by itself);
//  6. a grid slower than the engine shows doubled when the doubled grid's
//     every beat stands out of the onsets, else replaced by the grid of the
//     best period the engine shows when that one stands out as well;
//  7. off the four-on-the-floor, the grid moved onto the onsets between its
//     beats when most of them gather early of the half-way point (a grid on
//     the swung off-beats: swing only ever delays the off-beat); else moved
//     by a quarter of a beat when its quarter points carry clearly more
//     hi-hat onsets than its beats and half-way points and clearly more kicks
//     and snares than its half-way points (a half-tempo grid on syncopated
//     kicks), and by half a beat when its half-way points carry clearly more
//     hi-hat onsets than its beats, unless its onsets between the beats
//     gather late (on the beat of a swung pattern); a moved grid keeps its
//     period and settles its phase on the onsets there.
// A track without a steady beat gets no grid: in its steady stretches, the
// grid's beats must carry clearly more onset strength than the frames do on
// average; a track with no steady stretch gets none.
//
// Each step is a function of its own in grid/, its constants in a tuning
// struct beside it (SteadyGridTuning gathers them, for the bench tools to
// vary); FindSteadyGrid runs the steps in turn. Pure functions of their
// inputs; called on the analysis thread.

#include "engine/analysis/BandEnvelopes.h"
#include "engine/analysis/grid/AccentFolds.h"
#include "engine/analysis/grid/BeatChain.h"
#include "engine/analysis/grid/BeatPeriod.h"
#include "engine/analysis/grid/FastGridHalving.h"
#include "engine/analysis/grid/FourOnTheFloor.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/LineFit.h"
#include "engine/analysis/grid/OffBeatMove.h"
#include "engine/analysis/grid/Onsets.h"
#include "engine/analysis/grid/SlowGridDoubling.h"
#include "engine/analysis/grid/SteadyFit.h"
#include "engine/analysis/grid/ThreeQuarterBeat.h"

#include <cstddef>
#include <span>

namespace tw {

// Whether `beats` is a grid this fit lays: at least two beats, evenly spaced
// within each of at most a few sections (beat lengths change at most twice
// per section boundary, by more than kSteadyGridToleranceSeconds). A grid
// from an earlier detector, whose beat lengths wander from beat to beat, or
// an empty list, is not.
inline constexpr double kSteadyGridToleranceSeconds = 0.001;
inline constexpr std::size_t kMostGridLengthChanges = 16;
bool IsSteadyBeatGrid(std::span<const float> beats);
// The beat length of the longest run of evenly spaced beats (within
// kSteadyGridToleranceSeconds of each other): the tempo a stored grid shows.
// 0 with fewer than two beats.
double GridSecondsPerBeat(std::span<const float> beats);

// The constants of every step, each step's in its own struct.
struct SteadyGridTuning {
    OnsetTuning onsets;
    PeriodTuning period;
    SteadyFitTuning fit;
    ThreeQuarterTuning threeQuarter;
    SlowGridTuning slowGrid;
    FloorTuning floor;
    OffBeatTuning offBeat;
    FastGridTuning fastGrid;
};

// The grid of a whole track from its band envelopes; `hintSecondsPerBeat`
// (0 or below: none) is the onset-chain detector's period. No beats when the
// track has no steady beat.
SteadyGrid FindSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat,
                          const SteadyGridTuning& tuning = {});

} // namespace tw

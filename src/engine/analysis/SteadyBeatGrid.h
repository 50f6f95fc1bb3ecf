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
// Pure functions of their inputs; called on the analysis thread.

#include "engine/analysis/BandEnvelopes.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tw {

// Tempi searched for the beat (beats per minute).
inline constexpr double kGridSlowestBpm = 55.0;
inline constexpr double kGridFastestBpm = 210.0;
// The slowest and fastest tempi the engine shows (it folds others into its
// range): a grid found slower is tried at twice the tempo, then at the best
// period in this range.
inline constexpr double kGridDoubledBelowBpm = 70.0;
inline constexpr double kGridShownFastestBpm = 150.0;
// The tempo the period search leans towards, and how far it leans: a
// log-normal weight with this spread in octaves.
inline constexpr double kGridPreferredBpm = 125.0;
inline constexpr double kGridTempoSpreadOctaves = 1.0;
// Fine onset frames summed into one coarse frame (5.8 ms).
inline constexpr unsigned kCoarseOnsetFactor = 4;
inline constexpr double kCoarseFrameSeconds = BandEnvelopes::kFrameSeconds * kCoarseOnsetFactor;
// How strongly the dynamic programming keeps to the period.
inline constexpr double kBeatTrackTightness = 100.0;
// A grid needs its beats' onset strength this many times the average.
inline constexpr double kGridConfidenceThreshold = 1.45;
// A track shorter than this gets no grid.
inline constexpr double kShortestGridTrackSeconds = 6.0;

// How much each band's onsets count (lows, mids, highs): for the tempo the
// lows most (hi-hats on every eighth, counted as much, make every multiple of
// the eighth look like the beat); for placing the beats only the lows and
// mids; kicks are the lows.
using BandWeights = std::array<double, BandEnvelopes::kBands>;
inline constexpr BandWeights kTempoBandWeights{4.0, 1.0, 1.0};
inline constexpr BandWeights kBeatBandWeights{4.0, 1.0, 0.0};
inline constexpr BandWeights kKickBandWeights{1.0, 0.0, 0.0};

// Each band's rise of log energy per fine frame (0 where it falls).
using BandRises = std::array<std::vector<float>, BandEnvelopes::kBands>;
BandRises BandOnsetRises(const BandEnvelopes& envelopes);
// The bands' rises weighted and summed.
std::vector<float> WeighBands(const BandRises& rises, const BandWeights& weights);
// The two in one: the onset strength per fine frame.
std::vector<float> FineOnsetStrength(const BandEnvelopes& envelopes, const BandWeights& weights);
// Sums of `factor` consecutive values (a last partial group is dropped).
std::vector<float> CoarseOnsetStrength(const std::vector<float>& fine, unsigned factor);

// The coarse onset strength smoothed over five frames (29 ms), so that a
// period that is not a whole number of frames still lines its onsets up.
std::vector<float> SmoothOnsetStrength(const std::vector<float>& coarse);

// The accent strength per coarse frame: the rises of each band's energy (not
// of its logarithm), each band's over its mean, summed and smoothed. Loud
// onsets count more than soft ones, and a held note's ripple, which the log
// rises of a short window take for onsets, counts for little.
std::vector<float> AccentStrength(const BandEnvelopes& envelopes);
// The mean accent (or onset) strength at the best phase of a strict grid of
// `periodFrames` (coarse frames) over the frames [startFrame, endFrame), over
// their mean: 1 when the accents ignore the period.
double GridAccentStrength(const std::vector<float>& accents, double periodFrames, double startFrame,
                          double endFrame);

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
                        double slowestBpm = kGridSlowestBpm, double fastestBpm = kGridFastestBpm);

// The beat frames (ascending) that best follow `periodFrames` through the
// onsets: dynamic programming over the whole track.
std::vector<int> TrackBeatFrames(const std::vector<float>& coarseOnsets, double periodFrames);

// Whether (nearly) every beat carries a kick: a low-band onset (in `kicks`,
// a fine onset strength) as strong as the strong ones.
bool IsFourOnTheFloor(const std::vector<float>& kicks, const std::vector<float>& beats);

// A straight line through (beat number, time): time = phase + number × period.
struct BeatLine {
    double phaseSeconds = 0.0;
    double secondsPerBeat = 0.0;
    double rmsSeconds = 0.0;
    std::size_t points = 0;
    double TimeOf(double beat) const { return phaseSeconds + beat * secondsPerBeat; }
};
// Weighted least squares; `weights` may be empty (all 1). Period 0 when
// fewer than two distinct numbers carry weight.
BeatLine FitBeatLine(const std::vector<double>& numbers, const std::vector<double>& seconds,
                     const std::vector<double>& weights);

// One stretch of steady tempo: its beats are line.TimeOf(k) for the whole k
// whose times fall in [startSeconds, endSeconds).
struct GridSection {
    BeatLine line;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};
// The beats of the sections, ascending, none below 0.
std::vector<float> LayGridBeats(const std::vector<GridSection>& sections);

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

struct SteadyGrid {
    std::vector<float> beats;
    // The period of the longest section; 0 with no grid.
    double secondsPerBeat = 0.0;
    // The grid beats' mean onset strength over the frames' average, both in
    // the track's steady stretches.
    double confidence = 0.0;
    std::vector<GridSection> sections;
};

// The grid of a whole track from its band envelopes; `hintSecondsPerBeat`
// (0 or below: none) is the onset-chain detector's period. No beats when the
// track has no steady beat.
SteadyGrid FindSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat);

} // namespace tw

#pragma once

// The values every stage of the steady beat grid shares: the tempo range, the
// onset frames, the band weights, and the grid itself (a line of beats per
// section of steady tempo). The stages are laid out in SteadyBeatGrid.h.

#include "engine/analysis/BandEnvelopes.h"

#include <array>
#include <cstddef>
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

// A straight line through (beat number, time): time = phase + number × period.
struct BeatLine {
    double phaseSeconds = 0.0;
    double secondsPerBeat = 0.0;
    double rmsSeconds = 0.0;
    std::size_t points = 0;
    double TimeOf(double beat) const { return phaseSeconds + beat * secondsPerBeat; }
};

// One stretch of steady tempo: its beats are line.TimeOf(k) for the whole k
// whose times fall in [startSeconds, endSeconds).
struct GridSection {
    BeatLine line;
    double startSeconds = 0.0;
    double endSeconds = 0.0;
};

struct SteadyGrid {
    std::vector<float> beats;
    // The period of the longest section; 0 with no grid.
    double secondsPerBeat = 0.0;
    // The grid beats' mean onset strength over the frames' average, both in
    // the track's steady stretches.
    double confidence = 0.0;
    std::vector<GridSection> sections;
};

// The beats of the sections, ascending, none below 0.
std::vector<float> LayGridBeats(const std::vector<GridSection>& sections);

} // namespace tw

#pragma once

// The steady stretches of a track (step 4 of the steady grid): where the beats
// of the dynamic programming carry clearly more onset strength than the
// frames between them (a drumless intro or breakdown has none), and the
// measures of how well a grid's beats stand out of the onsets there.

#include <cstddef>
#include <vector>

namespace tw {

struct SteadyStretchTuning {
    // Coarse frames either side of a beat searched for its onset strength.
    int confidenceReachFrames = 1;
    // A beat of the dynamic programming is steady when the beats within
    // `windowBeats` of it carry this many times the onset strength of the
    // frames they span, and at least this share of the track's average (a
    // quiet pad's ripple is not a pulse); runs of steady beats shorter than
    // `shortestRun` do not count.
    std::ptrdiff_t windowBeats = 8;
    double windowRatio = 1.45;
    double floorOfAverage = 1.0;
    std::size_t shortestRun = 32;
};

namespace grid {

// Each frame's onset strength: the best within reach of it.
std::vector<float> ReachOf(const std::vector<float>& coarse, const SteadyStretchTuning& tuning);

// The grid beats' mean onset strength over the same measure taken at every frame.
double GridConfidence(const std::vector<float>& reach, const std::vector<float>& beats);

// Which beats of the dynamic programming (`frames`, coarse) lie in a steady
// stretch of the track: where the beats around them stand out of the onsets
// between them. A drumless intro or breakdown has none, and its beats neither
// place the grid nor count towards its confidence.
std::vector<char> SteadyBeats(const std::vector<float>& reach, const std::vector<int>& frames,
                              const SteadyStretchTuning& tuning);

// The coarse frames of the steady beats' stretches: from half-way to the beat
// before each steady beat to half-way to the beat after it.
std::vector<char> SteadyFrames(std::size_t frameCount, const std::vector<int>& frames,
                               const std::vector<char>& steady);

// The grid beats' mean onset strength over the frames' mean, both taken only
// in the steady frames.
double SteadyConfidence(const std::vector<float>& reach, const std::vector<char>& mask,
                        const std::vector<float>& beats);

} // namespace grid
} // namespace tw

#pragma once

// Step 1 of the steady grid: the onset strength of a track, per fine frame
// (1.45 ms: the rises of the log energy of three bands) and per coarse frame
// (5.8 ms, the same summed and smoothed), and the accents (the loud rises).

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/grid/GridTypes.h"

#include <array>
#include <vector>

namespace tw {

struct OnsetTuning {
    // Frames summed per band before taking the log: long enough in the lows
    // to smooth out the ripple of a 50 Hz tone, short in the highs.
    std::array<unsigned, BandEnvelopes::kBands> bandWindowFrames{8, 4, 2};
    // A band's log floor lies this far below its mean energy, so that rises
    // out of near-silence do not count more than the music.
    double logFloorBelowMean = 1e-4;
};

// Each band's rise of log energy per fine frame (0 where it falls).
BandRises BandOnsetRises(const BandEnvelopes& envelopes, const OnsetTuning& tuning = {});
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

namespace grid {

// The bands' rises, given back to the thread's work area at the end of a scope.
struct LentRises {
    explicit LentRises(BandRises&& taken) : rises(std::move(taken)) {}
    ~LentRises() {
        for (std::vector<float>& band : rises) {
            AnalysisWorkArea::ThisThread().Give(std::move(band));
        }
    }
    LentRises(const LentRises&) = delete;
    LentRises& operator=(const LentRises&) = delete;
    BandRises rises;
};

// The smoothed coarse onset strength of a fine one.
std::vector<float> SmoothCoarse(const std::vector<float>& fine);

// The onsets of one track every later stage reads: the bands' rises, the
// onsets that place the beats (fine and coarse) and those that find the
// tempo (coarse). Every buffer as long as the track comes from the thread's
// work area and goes back to it at the end.
struct GridOnsets {
    GridOnsets(const BandEnvelopes& envelopes, const OnsetTuning& tuning);
    GridOnsets(const GridOnsets&) = delete;
    GridOnsets& operator=(const GridOnsets&) = delete;

    const BandEnvelopes& envelopes;
    double trackSeconds;
    LentRises lentRises;
    const BandRises& rises;
    WorkBuffer<float> fineBuffer;
    const std::vector<float>& fine;
    WorkBuffer<float> coarseBuffer;
    const std::vector<float>& coarse;
    WorkBuffer<float> tempoOnsetsBuffer;
    const std::vector<float>& tempoOnsets;
};

} // namespace grid
} // namespace tw

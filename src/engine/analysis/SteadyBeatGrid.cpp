/*
 * Runs the grid fit from band envelopes to final beats, and reads or lays plain beat lists.
 * FindSteadyGrid derives onsets and start periods once, builds a grid from one of the periods,
 * then hands that grid by move through four corrections, each working on the result of the one
 * before. The remaining functions need no envelopes: two judge and measure a list of beat times,
 * and one turns fitted sections into such a list.
 */
#include "engine/analysis/SteadyBeatGrid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw {
namespace {

// Steps 3 and 4 from the start periods: the grid of the chain detector's
// period first, when the onsets support it; then that of the onsets' own
// best period. Answers the grid and the period it was built from.
std::pair<SteadyGrid, double> gridFromStartPeriods(const grid::GridOnsets& onsets,
                                                   const grid::StartPeriods& periods,
                                                   const SteadyFitTuning& fit) {
    const double kept = periods.kept;
    const double own = periods.own;
    SteadyGrid grid;
    double builtFrom = kept;
    if (kept > 0.0) {
        grid = grid::GridForPeriod(onsets.fine, onsets.coarse, kept, onsets.trackSeconds, fit);
    }
    // The second fit runs only when the first left no beats, and is skipped for an equal period,
    // which would repeat the same work.
    if (grid.beats.empty() && own > 0.0 && own != kept) {
        SteadyGrid second = grid::GridForPeriod(onsets.fine, onsets.coarse, own, onsets.trackSeconds, fit);
        // A second grid without beats still wins on higher confidence, so a failed search reports
        // the better of its two confidences.
        if (!second.beats.empty() || second.confidence > grid.confidence) {
            grid = std::move(second);
            builtFrom = own;
        }
    }
    return {std::move(grid), builtFrom};
}

} // namespace

SteadyGrid FindSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat,
                          const SteadyGridTuning& tuning) {
    if (double(envelopes.FrameCount()) * BandEnvelopes::kFrameSeconds < kShortestGridTrackSeconds) {
        return {};
    }
    const grid::GridOnsets onsets(envelopes, tuning.onsets);
    const grid::StartPeriods periods =
        grid::FindStartPeriods(onsets.tempoOnsets, hintSecondsPerBeat, tuning.period);
    auto [grid, builtFrom] = gridFromStartPeriods(onsets, periods, tuning.fit);
    grid = grid::CorrectThreeQuarterBeat(onsets, std::move(grid), builtFrom, tuning.threeQuarter, tuning.fit);
    grid = grid::DoubleSlowGrid(onsets, periods.autocorrelation, std::move(grid), tuning.slowGrid,
                                tuning.period, tuning.fit);
    grid = grid::MoveOffBeatGrid(onsets, std::move(grid), tuning.offBeat, tuning.floor, tuning.fit.refine);
    return grid::HalveFastGrid(onsets, std::move(grid), tuning.fastGrid, tuning.floor);
}

bool IsSteadyBeatGrid(std::span<const float> beats) {
    if (beats.size() < 2) {
        return false;
    }
    std::size_t changes = 0;
    for (std::size_t i = 2; i < beats.size(); ++i) {
        const double before = double(beats[i - 1]) - double(beats[i - 2]);
        const double now = double(beats[i]) - double(beats[i - 1]);
        // One odd gap counts twice, on entering and on leaving it: lengths 0.5, 0.5, 0.6, 0.5 make
        // two changes. The seventeenth change rejects the list.
        if (std::fabs(now - before) > kSteadyGridToleranceSeconds && ++changes > kMostGridLengthChanges) {
            return false;
        }
    }
    return true;
}

double GridSecondsPerBeat(std::span<const float> beats) {
    if (beats.size() < 2) {
        return 0.0;
    }
    // Runs [first, i] whose lengths stay within the tolerance of the run's first.
    std::size_t first = 0, bestFirst = 0, bestLast = 1;
    for (std::size_t i = 2; i < beats.size(); ++i) {
        const double runLength = double(beats[first + 1]) - double(beats[first]);
        const double now = double(beats[i]) - double(beats[i - 1]);
        if (std::fabs(now - runLength) > kSteadyGridToleranceSeconds) {
            // The gap that broke the run becomes the first gap of the next one. For beats 0, 0.5,
            // 1.0, 1.6, 2.2, 2.8 the run restarts at 1.0 and wins with three gaps, giving 1.8 / 3
            // = 0.6.
            first = i - 1;
        }
        if (i - first > bestLast - bestFirst) {
            bestFirst = first;
            bestLast = i;
        }
    }
    return (double(beats[bestLast]) - double(beats[bestFirst])) / double(bestLast - bestFirst);
}

std::vector<float> LayGridBeats(const std::vector<GridSection>& sections) {
    std::vector<float> beats;
    for (const GridSection& s : sections) {
        const BeatLine& line = s.line;
        // Written as a negation so that a NaN period is skipped too; a zero one would divide by
        // zero below.
        if (!(line.secondsPerBeat > 0.0)) {
            continue;
        }
        const double start = std::max(0.0, s.startSeconds);
        // Starts at the first whole beat number not before the start: phase 0.2, period 0.5 and
        // start 1.0 give ceil(1.6) = 2.
        for (double k = std::ceil((start - line.phaseSeconds) / line.secondsPerBeat);
             line.TimeOf(k) < s.endSeconds; k += 1.0) {
            const double t = line.TimeOf(k);
            // Rounding in the division can yield a beat just before the start. Comparing as float,
            // the stored type, keeps the list strictly ascending where sections touch or overlap.
            if (t >= start && (beats.empty() || float(t) > beats.back())) {
                beats.push_back(float(t));
            }
        }
    }
    return beats;
}

} // namespace tw

#include "engine/analysis/grid/SlowGridDoubling.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/grid/SteadyStretches.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tw::grid {
namespace {

// The confidence of the even beats and of the odd beats alone, the weaker:
// a grid at twice a track's tempo has one half of its beats on nothing much.
double weakerAlternateConfidence(const std::vector<float>& coarse, const std::vector<float>& beats,
                                 const SteadyStretchTuning& tuning) {
    std::array<std::vector<float>, 2> halves;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        halves[i % 2].push_back(beats[i]);
    }
    const WorkBuffer<float> reach(ReachOf(coarse, tuning));
    return std::min(GridConfidence(*reach, halves[0]), GridConfidence(*reach, halves[1]));
}

} // namespace

SteadyGrid DoubleSlowGrid(const GridOnsets& onsets, const OnsetAutocorrelation& autocorrelation,
                          SteadyGrid grid, const SlowGridTuning& tuning, const PeriodTuning& period,
                          const SteadyFitTuning& fit) {
    if (grid.beats.size() < 2 || !(60.0 / grid.secondsPerBeat < tuning.doubledBelowBpm)) {
        return grid;
    }
    const std::vector<float>& fine = onsets.fine;
    const std::vector<float>& coarse = onsets.coarse;
    // Slower than any tempo the engine shows: a grid on every other beat
    // of a pattern that repeats every two bars, or one whose beat is four
    // thirds of the true one (three of them make a bar, which lines up
    // with every bar's pattern). Twice the tempo is taken when
    // its extra beats carry onsets too; else the best period among the
    // tempi the engine shows, when its grid stands out at least as well.
    SteadyGrid doubled = GridForPeriod(fine, coarse, 0.5 * grid.secondsPerBeat / kCoarseFrameSeconds,
                                       onsets.trackSeconds, fit);
    if (!doubled.beats.empty() &&
        weakerAlternateConfidence(coarse, doubled.beats, fit.stretches) >= fit.confidenceThreshold) {
        grid = std::move(doubled);
    } else {
        const double shown =
            BeatPeriodFrames(autocorrelation, 0.0, tuning.doubledBelowBpm, tuning.shownFastestBpm, period);
        SteadyGrid other =
            shown > 0.0 ? GridForPeriod(fine, coarse, shown, onsets.trackSeconds, fit) : SteadyGrid{};
        if (!other.beats.empty() && other.confidence >= grid.confidence) {
            grid = std::move(other);
        }
    }
    return grid;
}

} // namespace tw::grid

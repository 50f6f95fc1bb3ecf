#include "engine/analysis/grid/ThreeQuarterBeat.h"

#include "engine/analysis/grid/AccentFolds.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace tw::grid {
namespace {

// The mean accent strength at the best phase of strict grids (no dynamic
// programming, no refitting) whose period is each of `periodRatios` times
// each section's, over the section's mean; weighted by the sections'
// lengths. The ratios' folds of a section run side by side.
template <std::size_t kRatios>
std::array<double, kRatios> strictGridAccents(const std::vector<float>& accents,
                                              const std::vector<GridSection>& sections,
                                              const std::array<double, kRatios>& periodRatios) {
    std::array<double, kRatios> sum{};
    double length = 0.0;
    for (const GridSection& section : sections) {
        const double seconds = section.endSeconds - section.startSeconds;
        if (section.line.secondsPerBeat > 0.0 && seconds > 0.0) {
            std::array<double, kRatios> periods{};
            for (std::size_t r = 0; r < kRatios; ++r) {
                periods[r] = periodRatios[r] * section.line.secondsPerBeat / kCoarseFrameSeconds;
            }
            std::array<double, kRatios> strengths{};
            FoldAccents(accents, periods, section.startSeconds / kCoarseFrameSeconds,
                        section.endSeconds / kCoarseFrameSeconds, strengths);
            for (std::size_t r = 0; r < kRatios; ++r) {
                sum[r] += seconds * strengths[r];
            }
            length += seconds;
        }
    }
    std::array<double, kRatios> out{};
    for (std::size_t r = 0; r < kRatios; ++r) {
        out[r] = length > 0.0 ? sum[r] / length : 0.0;
    }
    return out;
}

struct StrictPeriod {
    double frames = 0.0;
    double strength = 0.0;
};
// The period near `guessFrames` whose strict grid over the whole track
// gathers the most accent.
StrictPeriod bestStrictPeriod(const std::vector<float>& accents, double guessFrames,
                              const ThreeQuarterTuning& tuning) {
    const auto steps = int(std::lround(tuning.strictPeriodReach / tuning.strictPeriodStep));
    std::vector<double> periods;
    for (int step = -steps; step <= steps; ++step) {
        periods.push_back(guessFrames * (1.0 + step * tuning.strictPeriodStep));
    }
    std::vector<double> strengths(periods.size(), 0.0);
    FoldAccents(accents, periods, 0.0, double(accents.size()), strengths);
    StrictPeriod best;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        if (strengths[p] > best.strength) {
            best = {periods[p], strengths[p]};
        }
    }
    return best;
}

} // namespace

SteadyGrid CorrectThreeQuarterBeat(const GridOnsets& onsets, SteadyGrid grid, double builtFromFrames,
                                   const ThreeQuarterTuning& tuning, const SteadyFitTuning& fit) {
    if (grid.beats.size() < 2) {
        return grid;
    }
    // The onsets' autocorrelation cannot tell a beat from four thirds of
    // it when the bar is all that repeats in them: a swung pattern's
    // kicks off the beat, and a loud master whose bands all follow its
    // kicks and bass notes, repeat at the bar, which three of the longer
    // beats fill as well as four of the true ones. The accents tell:
    // the backbeat's snares, the loudest rises in the highs, fall on
    // every other true beat and between the longer beats. A strict grid
    // three quarters as long is taken when it gathers more accent than
    // the grid's own period, although its more beats to a bar are
    // averaged over more phases. One four thirds as long (the true beat
    // of a breakbeat whose kicks lie three quarters of a beat apart) must
    // gather more than that: a bar with a single accent gives the longer
    // grid a third more by itself.
    const WorkBuffer<float> accentsBuffer(AccentStrength(onsets.envelopes));
    const std::vector<float>& accents = *accentsBuffer;
    const auto [gathered, threeQuarter] =
        strictGridAccents<2>(accents, grid.sections, {1.0, tuning.threeQuarterBeat});
    double period = 0.0;
    if (threeQuarter > gathered) {
        period = tuning.threeQuarterBeat * grid.secondsPerBeat / kCoarseFrameSeconds;
    } else {
        // The grid's period may have strayed from the one it was built
        // from: both are tried, each refined on the accents.
        const double fitted = grid.secondsPerBeat / kCoarseFrameSeconds;
        StrictPeriod longer = bestStrictPeriod(accents, fitted / tuning.threeQuarterBeat, tuning);
        if (builtFromFrames > 0.0 && std::fabs(builtFromFrames / fitted - 1.0) > tuning.strictPeriodReach) {
            const StrictPeriod tried =
                bestStrictPeriod(accents, builtFromFrames / tuning.threeQuarterBeat, tuning);
            if (tried.strength > longer.strength) {
                longer = tried;
            }
        }
        if (longer.strength > tuning.singleAccentLongerGridGain * gathered) {
            period = longer.frames;
        }
    }
    if (period > 0.0) {
        SteadyGrid other = GridForPeriod(onsets.fine, onsets.coarse, period, onsets.trackSeconds, fit);
        if (!other.beats.empty()) {
            grid = std::move(other);
        }
    }
    return grid;
}

} // namespace tw::grid

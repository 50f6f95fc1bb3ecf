#include "engine/analysis/grid/FastGridHalving.h"

#include "engine/analysis/grid/OnsetSearch.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace tw::grid {

// A grid faster than any tempo the engine shows keeps every other beat (the
// engine shows half its tempo): in each section the half whose beats carry
// the stronger kicks.
SteadyGrid HalveFastGrid(const GridOnsets& onsets, SteadyGrid grid, const FastGridTuning& tuning,
                         const FloorTuning& floor) {
    if (!(grid.beats.size() >= 2 && 60.0 / grid.secondsPerBeat > tuning.shownFastestBpm)) {
        return grid;
    }
    const WorkBuffer<float> kicksBuffer(WeighBands(onsets.rises, kKickBandWeights));
    const std::vector<float>& kicks = *kicksBuffer;
    for (GridSection& section : grid.sections) {
        const std::vector<float> beats = LayGridBeats({section});
        if (beats.empty()) {
            continue;
        }
        std::array<double, 2> strength{};
        for (std::size_t i = 0; i < beats.size(); ++i) {
            strength[i % 2] += StrongestOnsetNear(kicks, double(beats[i]), floor.kickSearchSeconds).strength;
        }
        BeatLine& line = section.line;
        const double first = std::round((double(beats.front()) - line.phaseSeconds) / line.secondsPerBeat);
        line.phaseSeconds = line.TimeOf(first + (strength[1] > strength[0] ? 1.0 : 0.0));
        line.secondsPerBeat *= 2.0;
    }
    grid.secondsPerBeat *= 2.0;
    grid.beats = LayGridBeats(grid.sections);
    return grid;
}

} // namespace tw::grid

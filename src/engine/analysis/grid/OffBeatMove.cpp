#include "engine/analysis/grid/OffBeatMove.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace tw::grid {
namespace {

// The shift (within ±`reachSeconds`, in fine frames) of the section's beats
// that lines them up with the most onset strength.
double bestShift(const std::vector<float>& fine, const GridSection& section, double reachSeconds,
                 double matchSeconds) {
    const BeatLine& line = section.line;
    const double frame = BandEnvelopes::kFrameSeconds;
    const auto steps = int(std::floor(reachSeconds / frame));
    double best = 0.0;
    double bestSum = -1.0;
    for (int step = -steps; step <= steps; ++step) {
        const double shift = step * frame;
        double sum = 0.0;
        for (double k = std::ceil((section.startSeconds - line.phaseSeconds) / line.secondsPerBeat);
             line.TimeOf(k) < section.endSeconds; k += 1.0) {
            sum += StrongestOnsetNear(fine, line.TimeOf(k) + shift, matchSeconds).strength;
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = shift;
        }
    }
    return best;
}

// Whether the strongest onsets of a two-beat cycle (the backbeat) lie on a
// half-way point of the grid rather than on one of its beats: the mean
// strongest onset at each beat and each half-way point, even and odd beats
// apart.
bool backbeatBetweenBeats(const std::vector<float>& onsets, const std::vector<float>& beats,
                          double secondsPerBeat, double searchSeconds, double switchRatio) {
    std::array<double, 4> cycle{};
    for (std::size_t i = 0; i < beats.size(); ++i) {
        for (std::size_t half = 0; half < 2; ++half) {
            const double at = double(beats[i]) + 0.5 * double(half) * secondsPerBeat;
            cycle[(i % 2) * 2 + half] += StrongestOnsetNear(onsets, at, searchSeconds).strength;
        }
    }
    const double onBeats = std::max(cycle[0], cycle[2]);
    const double between = std::max(cycle[1], cycle[3]);
    return between > switchRatio * onBeats;
}

// Where the onsets between the beats lie: the strongest fine onset between
// each beat and the next (away from both), as a fraction of that beat.
struct InBetweenOnsets {
    // Where half their strength lies (0 when there are none).
    double atBeats = 0.0;
    // Whether most of their strength lies there, well off the half-way point.
    bool swung = false;
};
InBetweenOnsets inBetweenOnsets(const std::vector<float>& fine, const std::vector<float>& beats,
                                const OffBeatTuning& tuning) {
    const double middle = 0.5 * (tuning.inBetweenFromBeats + tuning.inBetweenToBeats);
    const double reach = 0.5 * (tuning.inBetweenToBeats - tuning.inBetweenFromBeats);
    std::vector<std::pair<double, double>> found; // (fraction of the beat, strength)
    found.reserve(beats.size());
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const double length = double(beats[i + 1]) - double(beats[i]);
        const FineOnset onset = StrongestOnsetNear(fine, double(beats[i]) + middle * length, reach * length);
        if (onset.strength > 0.0) {
            found.emplace_back((onset.seconds - double(beats[i])) / length, onset.strength);
        }
    }
    InBetweenOnsets out;
    double total = 0.0;
    for (const auto& f : found) {
        total += f.second;
    }
    if (!(total > 0.0)) {
        return out;
    }
    std::sort(found.begin(), found.end());
    double below = 0.0;
    for (const auto& f : found) {
        below += f.second;
        if (below >= 0.5 * total) {
            out.atBeats = f.first;
            break;
        }
    }
    double near = 0.0;
    for (const auto& f : found) {
        if (std::fabs(f.first - out.atBeats) <= tuning.swingClusterBeats) {
            near += f.second;
        }
    }
    out.swung = near >= tuning.swingClusterShare * total &&
                std::fabs(out.atBeats - 0.5) >= tuning.swingLeastOffHalfBeats;
    return out;
}

// The moves of one grid, and the onsets their tests read.
class GridMove {
public:
    GridMove(const GridOnsets& onsets, SteadyGrid& grid, const OffBeatTuning& tuning,
             const RefineTuning& refine)
        : onsets_(onsets), grid_(grid), tuning_(tuning), refine_(refine),
          settleBuffer_(WeighBands(onsets.rises, tuning.settleBandWeights)),
          hatsBuffer_(WeighBands(onsets.rises, tuning.hatBandWeights)) {}

    // Moves every section by `beats` of its beat, then onto the onsets
    // there (a swung off-beat is not the middle of its beat); the period,
    // fitted to the strongest onsets, stays. The beat moves onto onsets
    // in the mids and highs, which the move's test rests on: the lows'
    // rise lags behind a snare's.
    void by(double beats) {
        const std::vector<float>& settle = *settleBuffer_;
        for (GridSection& section : grid_.sections) {
            section.line.phaseSeconds += beats * section.line.secondsPerBeat;
            GridSection settled = section;
            settled.line.phaseSeconds +=
                bestShift(settle, section, tuning_.offBeatSearchBeats * section.line.secondsPerBeat,
                          tuning_.shiftMatchSeconds);
            if (RefineSectionPhase(settle, settled, refine_) >= refine_.minSectionOnsets) {
                section = settled;
            }
        }
        grid_.beats = LayGridBeats(grid_.sections);
    }

    // The hi-hats' onset strength at the grid's beats moved by a
    // fraction of a beat.
    double hatsAt(double beats, double searchBeats) const {
        return OnsetStrengthAt(*hatsBuffer_, grid_.beats, beats * grid_.secondsPerBeat,
                               searchBeats * grid_.secondsPerBeat);
    }

    // A grid at half the tempo of a busy pattern (drum and bass) can
    // settle on syncopated kicks a quarter of its beat off the true
    // beats, which the hi-hats and snares mark, at its quarter and three
    // quarter points. The grid moves to the one of the two with the
    // stronger onsets, when the quarter points also carry the drums: a
    // true beat there has its kick or snare, clearly more than the grid's
    // half-way point, then an off-beat. (Hi-hats alone do not tell: a
    // clipped master's highs rise with the swung kicks and bass notes,
    // and their distortion reaches to the quarter points.) Answers whether
    // the grid moved.
    bool byQuarterOntoDrums() {
        const double search = tuning_.quarterSearchBeats;
        const double onHalves = hatsAt(0.0, search) + hatsAt(0.5, search);
        const double offHalves = hatsAt(0.25, search) + hatsAt(0.75, search);
        if (!(offHalves > tuning_.quarterSwitchRatio * onHalves)) {
            return false;
        }
        const double quarter = hatsAt(0.75, search) > hatsAt(0.25, search) ? 0.75 : 0.25;
        auto drumsAt = [&](double beats) {
            return OnsetStrengthAt(onsets_.fine, grid_.beats, beats * grid_.secondsPerBeat,
                                   search * grid_.secondsPerBeat);
        };
        if (std::max(drumsAt(0.25), drumsAt(0.75)) >= tuning_.quarterDrumsOverHalfRatio * drumsAt(0.5)) {
            by(quarter);
            return true;
        }
        return false;
    }

    // Whether the backbeat's snares lie on the grid's half-way points while
    // its kicks do not mark its beats.
    bool backbeatOnHalfWay() const {
        const WorkBuffer<float> snaresBuffer(WeighBands(onsets_.rises, tuning_.snareBandWeights));
        const WorkBuffer<float> kicksBuffer(WeighBands(onsets_.rises, kKickBandWeights));
        const double search = tuning_.offBeatSearchBeats * grid_.secondsPerBeat;
        const double kicksOnBeats = OnsetStrengthAt(*kicksBuffer, grid_.beats, 0.0, search);
        const double kicksBetween =
            OnsetStrengthAt(*kicksBuffer, grid_.beats, 0.5 * grid_.secondsPerBeat, search);
        return kicksOnBeats < tuning_.backbeatKicksOnBeatRatio * kicksBetween &&
               backbeatBetweenBeats(*snaresBuffer, grid_.beats, grid_.secondsPerBeat, search,
                                    tuning_.backbeatSwitchRatio);
    }

private:
    const GridOnsets& onsets_;
    SteadyGrid& grid_;
    const OffBeatTuning& tuning_;
    const RefineTuning& refine_;
    WorkBuffer<float> settleBuffer_;
    WorkBuffer<float> hatsBuffer_;
};

} // namespace

SteadyGrid MoveOffBeatGrid(const GridOnsets& onsets, SteadyGrid grid, const OffBeatTuning& tuning,
                           const FloorTuning& floor, const RefineTuning& refine) {
    if (grid.beats.size() < 2 ||
        IsFourOnTheFloor(*WorkBuffer<float>(WeighBands(onsets.rises, kKickBandWeights)), grid.beats, floor)) {
        return grid;
    }
    GridMove move(onsets, grid, tuning, refine);
    // Swing delays the off-beat and never brings it early: when the
    // onsets between the grid's beats gather early of the half-way point,
    // the grid sits on swung off-beats (a swung pattern's kicks there
    // outweigh, in the lows, its one kick on the beat and the backbeat's
    // snares), and the beats are those onsets. This rests on the onsets'
    // times alone, which survive clipping; the hi-hat tests below do not
    // hold for a clipped master, whose highs rise with every kick and
    // bass note. A grid moved onto the beat this way is done.
    InBetweenOnsets between = inBetweenOnsets(onsets.fine, grid.beats, tuning);
    if (between.swung && between.atBeats < 0.5) {
        move.by(between.atBeats);
        return grid;
    }
    const bool movedByQuarter = move.byQuarterOntoDrums();
    if (movedByQuarter) {
        between = inBetweenOnsets(onsets.fine, grid.beats, tuning);
    }
    // Off the four-on-the-floor, kicks often fall off the beat while the
    // hi-hats accent it: when the half-way points carry clearly more
    // hi-hat onsets than the beats, the grid moves there. Not a grid
    // whose onsets between its beats gather late: that one is on the beat
    // of a swung pattern (and a clipped one's highs at its swung
    // off-beats are the kicks' and bass notes' distortion).
    const bool onSwungBeat = between.swung && between.atBeats > 0.5;
    if (onSwungBeat) {
        return grid;
    }
    if (move.hatsAt(0.5, tuning.offBeatSearchBeats) >
        tuning.offBeatSwitchRatio * move.hatsAt(0.0, tuning.offBeatSearchBeats)) {
        move.by(0.5);
        return grid;
    }
    // Even hi-hats on the beats and between them do not tell: then the
    // backbeat does. A breakbeat's snares fall on every other beat, and
    // a grid whose strongest snares lie on its half-way points sits on
    // the off-beats, unless its kicks mark its beats (a dembow's snares
    // fall between the beats its kicks play). Not a grid the quarter
    // test moved: that one is at half a busy pattern's tempo, whose
    // backbeat falls on its half-way points.
    if (movedByQuarter) {
        return grid;
    }
    if (move.backbeatOnHalfWay()) {
        move.by(0.5);
    }
    return grid;
}

} // namespace tw::grid

#include "engine/analysis/grid/SteadyFit.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/grid/AccentFolds.h"
#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>
#include <cmath>

namespace tw::grid {
namespace {

// Fits the section's line again to the fine onsets near its predicted beats;
// answers the number of onsets the last fit rested on.
std::size_t refineSection(const std::vector<float>& fine, const std::vector<char>& steadyCoarse,
                          GridSection& section, const RefineTuning& tuning, const LineFitTuning& lines) {
    std::size_t used = 0;
    for (double window : tuning.windowSeconds) {
        const BeatLine& line = section.line;
        const double halfWidth = std::min(window, tuning.windowMaxBeats * line.secondsPerBeat);
        const double firstBeat = std::ceil((section.startSeconds - line.phaseSeconds) / line.secondsPerBeat);
        std::vector<double> numbers, seconds, strengths;
        for (double k = firstBeat; line.TimeOf(k) < section.endSeconds; k += 1.0) {
            const auto coarseFrame = std::ptrdiff_t(line.TimeOf(k) / kCoarseFrameSeconds);
            if (coarseFrame < 0 || coarseFrame >= std::ptrdiff_t(steadyCoarse.size()) ||
                steadyCoarse[std::size_t(coarseFrame)] == 0) {
                continue;
            }
            const FineOnset onset = StrongestOnsetNear(fine, line.TimeOf(k), halfWidth);
            if (onset.strength > 0.0) {
                numbers.push_back(k);
                seconds.push_back(onset.seconds);
                strengths.push_back(onset.strength);
            }
        }
        const double floor = tuning.minStrengthOfMedian * Median(strengths);
        std::vector<double> weights(strengths.size(), 0.0);
        used = 0;
        for (std::size_t i = 0; i < strengths.size(); ++i) {
            if (strengths[i] >= floor) {
                weights[i] = strengths[i];
                ++used;
            }
        }
        if (used < tuning.minSectionOnsets) {
            return used;
        }
        const BeatLine next = RobustFit(numbers, seconds, weights, lines);
        if (!(next.secondsPerBeat > 0.0)) {
            return 0;
        }
        section.line = next;
    }
    return used;
}

// A strict line through the steady stretches: the period near `guessFrames`
// (coarse frames) whose fold of the onsets in the steady frames gathers the
// most, and that fold's strongest phase. Its beats are where the steady
// stretches' onsets repeat, whatever the beats of the dynamic programming
// did between them.
BeatLine steadyStrictLine(const std::vector<float>& coarse, const std::vector<char>& mask, double guessFrames,
                          const SteadyFitTuning& tuning) {
    std::vector<float> masked(coarse.size(), 0.0f);
    std::size_t firstFrame = coarse.size(), endFrame = 0;
    for (std::size_t i = 0; i < coarse.size() && i < mask.size(); ++i) {
        if (mask[i] != 0) {
            masked[i] = coarse[i];
            firstFrame = std::min(firstFrame, i);
            endFrame = i + 1;
        }
    }
    if (endFrame <= firstFrame) {
        return {};
    }
    double best = guessFrames;
    for (const auto& [reach, step] : tuning.strictSearch) {
        const auto steps = int(std::lround(reach / step));
        std::vector<double> periods;
        for (int k = -steps; k <= steps; ++k) {
            periods.push_back(best * (1.0 + k * step));
        }
        std::vector<double> strengths(periods.size(), 0.0);
        FoldAccents(masked, periods, double(firstFrame), double(endFrame), strengths);
        const auto at = std::max_element(strengths.begin(), strengths.end());
        if (!(*at > 0.0)) {
            return {};
        }
        best = periods[std::size_t(at - strengths.begin())];
    }
    // The best phase at that period, to a fraction of a frame.
    const auto bins = std::size_t(std::round(best));
    std::vector<double> sums(bins, 0.0);
    double at = std::fmod(double(firstFrame), best);
    for (std::size_t i = firstFrame; i < endFrame; ++i) {
        sums[std::min(bins - 1, std::size_t(at * double(bins) / best))] += masked[i];
        at += 1.0;
        at = at >= best ? at - best : at;
    }
    const auto top = std::size_t(std::max_element(sums.begin(), sums.end()) - sums.begin());
    const double a = sums[(top + bins - 1) % bins], b = sums[top], c = sums[(top + 1) % bins];
    const double curve = a - 2.0 * b + c;
    const double shift = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    BeatLine line;
    line.secondsPerBeat = best * kCoarseFrameSeconds;
    line.phaseSeconds = ((double(top) + shift) * best / double(bins) + 0.5) * kCoarseFrameSeconds;
    return line;
}

// The beats of the dynamic programming as times (seconds) and beat numbers.
struct NumberedBeats {
    std::vector<double> numbers;
    std::vector<double> seconds;
    // The line the numbers follow: the longest steady run's, or the strict line's.
    BeatLine reference;
};

// A coarse frame's onset is the rise within it: its middle stands for it.
std::vector<double> secondsOfFrames(const std::vector<int>& frames) {
    std::vector<double> seconds;
    seconds.reserve(frames.size());
    for (int f : frames) {
        seconds.push_back((double(f) + 0.5) * kCoarseFrameSeconds);
    }
    return seconds;
}

// The steady beats, numbered run by run. Within a steady run the beats keep
// their numbers. Each run's line is fitted on its own, and the runs are
// numbered outwards from the longest, each on the line of its neighbour
// carried across the gap (the dynamic programming's steps through a stretch
// without a pulse may miss or add a beat, and may land between the beats).
NumberedBeats numberSteadyRuns(const std::vector<char>& steady, const std::vector<double>& allNumbers,
                               const std::vector<double>& seconds, const LineFitTuning& tuning) {
    NumberedBeats out;
    std::vector<double>& numbers = out.numbers;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < steady.size(); ++i) {
        if (steady[i] == 0) {
            continue;
        }
        if (runs.empty() || steady[i - 1] == 0) {
            runs.emplace_back(numbers.size(), numbers.size());
        }
        numbers.push_back(allNumbers[i]);
        out.seconds.push_back(seconds[i]);
        runs.back().second = numbers.size();
    }
    std::vector<BeatLine> lines;
    for (const auto& [from, to] : runs) {
        lines.push_back(
            RobustFit({numbers.begin() + std::ptrdiff_t(from), numbers.begin() + std::ptrdiff_t(to)},
                      {out.seconds.begin() + std::ptrdiff_t(from), out.seconds.begin() + std::ptrdiff_t(to)},
                      {}, tuning));
    }
    std::size_t longest = 0;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (runs[r].second - runs[r].first > runs[longest].second - runs[longest].first) {
            longest = r;
        }
    }
    // Moves run `r`'s numbers so that its line continues `from`'s.
    auto numberOn = [&](std::size_t r, const BeatLine& from) {
        BeatLine& line = lines[r];
        if (!(line.secondsPerBeat > 0.0) || !(from.secondsPerBeat > 0.0)) {
            line = from;
            return;
        }
        const double first = numbers[runs[r].first];
        const double predicted = (line.TimeOf(first) - from.phaseSeconds) / from.secondsPerBeat;
        const double offset = std::round(predicted) - first;
        for (std::size_t i = runs[r].first; i < runs[r].second; ++i) {
            numbers[i] += offset;
        }
        line.phaseSeconds -= offset * line.secondsPerBeat;
    };
    for (std::size_t r = longest + 1; r < runs.size(); ++r) {
        numberOn(r, lines[r - 1]);
    }
    for (std::size_t r = longest; r-- > 0;) {
        numberOn(r, lines[r + 1]);
    }
    if (!runs.empty()) {
        out.reference = lines[longest];
    }
    return out;
}

// Where one strict line fits the steady stretches, their beats are
// numbered on it (those between its beats fall out of the fit).
void numberOnStrictLine(const std::vector<float>& coarse, const std::vector<char>& mask, double periodFrames,
                        NumberedBeats& beats, const SteadyFitTuning& tuning) {
    std::vector<double>& numbers = beats.numbers;
    const std::vector<double>& seconds = beats.seconds;
    const BeatLine strict = steadyStrictLine(coarse, mask, periodFrames, tuning);
    if (strict.secondsPerBeat > 0.0) {
        std::size_t close = 0;
        for (double t : seconds) {
            const double halves = 2.0 * (t - strict.phaseSeconds) / strict.secondsPerBeat;
            close += std::fabs(halves - std::round(halves)) * 0.5 * strict.secondsPerBeat <=
                             tuning.strictNumberingSeconds
                         ? 1
                         : 0;
        }
        // Also when the runs' own numbering shows one tempo throughout
        // (a swung song's beats lie off the half-way points).
        std::vector<std::size_t> runCuts;
        SplitSections(numbers, seconds, 0, numbers.size(), 0, runCuts, tuning.lines);
        if (runCuts.empty() || double(close) >= tuning.strictNumberingShare * double(seconds.size())) {
            for (std::size_t i = 0; i < seconds.size(); ++i) {
                numbers[i] = std::round((seconds[i] - strict.phaseSeconds) / strict.secondsPerBeat);
            }
            beats.reference = strict;
        }
    }
}

// The numbered beats split where the tempo changes, a line fitted to each part.
std::vector<GridSection> fitSections(const NumberedBeats& beats, double trackSeconds,
                                     const LineFitTuning& tuning) {
    const std::vector<double>& numbers = beats.numbers;
    const std::vector<double>& seconds = beats.seconds;
    std::vector<std::size_t> cuts;
    SplitSections(numbers, seconds, 0, numbers.size(), 0, cuts, tuning);
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(numbers.size());
    std::vector<GridSection> sections;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const std::size_t from = bounds[s], to = bounds[s + 1];
        GridSection section;
        // One section starts from the longest run's line, so that runs
        // between the beats do not pull it.
        section.line =
            RobustFit({numbers.begin() + std::ptrdiff_t(from), numbers.begin() + std::ptrdiff_t(to)},
                      {seconds.begin() + std::ptrdiff_t(from), seconds.begin() + std::ptrdiff_t(to)}, {},
                      tuning, bounds.size() == 2 ? &beats.reference : nullptr);
        if (!(section.line.secondsPerBeat > 0.0)) {
            continue;
        }
        // Sections meet half-way between their outer beats; the first reaches
        // back to the start and the last on to the end.
        section.startSeconds = from == 0 ? 0.0 : 0.5 * (seconds[from - 1] + seconds[from]);
        section.endSeconds = to == numbers.size() ? trackSeconds : 0.5 * (seconds[to - 1] + seconds[to]);
        sections.push_back(section);
    }
    return sections;
}

// Refined sections keep their line; one with too few onsets gives its
// stretch to the section before it (or the one after, for the first).
std::vector<GridSection> refineSections(const std::vector<float>& fine, const std::vector<char>& mask,
                                        std::vector<GridSection>& sections, double trackSeconds,
                                        const SteadyFitTuning& tuning) {
    std::vector<GridSection> kept;
    for (GridSection& section : sections) {
        const std::size_t onsets = refineSection(fine, mask, section, tuning.refine, tuning.lines);
        if (onsets >= tuning.refine.minSectionOnsets) {
            if (!kept.empty()) {
                kept.back().endSeconds = section.startSeconds;
            } else {
                section.startSeconds = 0.0;
            }
            kept.push_back(section);
        } else if (!kept.empty()) {
            kept.back().endSeconds = section.endSeconds;
        }
    }
    if (!kept.empty()) {
        kept.back().endSeconds = trackSeconds;
    }
    return kept;
}

// The grid the refined sections lay, when its beats stand out of the steady
// stretches' onsets (else only its confidence).
SteadyGrid gridOfSections(const std::vector<float>& reach, const std::vector<char>& mask,
                          std::vector<GridSection> kept, const SteadyFitTuning& tuning) {
    SteadyGrid grid;
    std::vector<float> beats = LayGridBeats(kept);
    grid.confidence = SteadyConfidence(reach, mask, beats);
    if (grid.confidence < tuning.confidenceThreshold) {
        return grid;
    }
    grid.beats = std::move(beats);
    const auto longest =
        std::max_element(kept.begin(), kept.end(), [](const GridSection& a, const GridSection& b) {
            return a.endSeconds - a.startSeconds < b.endSeconds - b.startSeconds;
        });
    grid.secondsPerBeat = longest->line.secondsPerBeat;
    grid.sections = std::move(kept);
    return grid;
}

} // namespace

SteadyGrid GridForPeriod(const std::vector<float>& fine, const std::vector<float>& coarse,
                         double periodFrames, double trackSeconds, const SteadyFitTuning& tuning) {
    const std::vector<int> frames = TrackBeatFrames(coarse, periodFrames, tuning.chain);
    if (frames.size() < 2 * tuning.refine.minSectionOnsets) {
        return {};
    }
    const std::vector<double> seconds = secondsOfFrames(frames);
    const std::vector<double> allNumbers = NumberBeats(seconds, periodFrames * kCoarseFrameSeconds);
    // Only the beats in steady stretches place the grid; it reaches through
    // the stretches between them with the line of the nearest.
    const WorkBuffer<float> reachBuffer(ReachOf(coarse, tuning.stretches));
    const std::vector<float>& reach = *reachBuffer;
    const std::vector<char> steady = SteadyBeats(reach, frames, tuning.stretches);
    const std::vector<char> mask = SteadyFrames(coarse.size(), frames, steady);
    NumberedBeats beats = numberSteadyRuns(steady, allNumbers, seconds, tuning.lines);
    if (beats.numbers.size() < 2 * tuning.refine.minSectionOnsets) {
        return {};
    }
    numberOnStrictLine(coarse, mask, periodFrames, beats, tuning);
    std::vector<GridSection> sections = fitSections(beats, trackSeconds, tuning.lines);
    std::vector<GridSection> kept = refineSections(fine, mask, sections, trackSeconds, tuning);
    if (kept.empty()) {
        return {};
    }
    return gridOfSections(reach, mask, std::move(kept), tuning);
}

// Moves the section's line, its period kept, onto the fine onsets near its
// predicted beats (the median offset, in narrowing windows); answers the
// number of onsets the last move rested on.
std::size_t RefineSectionPhase(const std::vector<float>& fine, GridSection& section,
                               const RefineTuning& tuning) {
    std::size_t used = 0;
    for (double window : tuning.windowSeconds) {
        BeatLine& line = section.line;
        const double halfWidth = std::min(window, tuning.windowMaxBeats * line.secondsPerBeat);
        const double firstBeat = std::ceil((section.startSeconds - line.phaseSeconds) / line.secondsPerBeat);
        std::vector<double> offsets, strengths;
        for (double k = firstBeat; line.TimeOf(k) < section.endSeconds; k += 1.0) {
            const FineOnset onset = StrongestOnsetNear(fine, line.TimeOf(k), halfWidth);
            if (onset.strength > 0.0) {
                offsets.push_back(onset.seconds - line.TimeOf(k));
                strengths.push_back(onset.strength);
            }
        }
        const double floor = tuning.minStrengthOfMedian * Median(strengths);
        std::vector<double> kept;
        for (std::size_t i = 0; i < strengths.size(); ++i) {
            if (strengths[i] >= floor) {
                kept.push_back(offsets[i]);
            }
        }
        used = kept.size();
        if (used < tuning.minSectionOnsets) {
            return used;
        }
        line.phaseSeconds += Median(std::move(kept));
    }
    return used;
}

} // namespace tw::grid

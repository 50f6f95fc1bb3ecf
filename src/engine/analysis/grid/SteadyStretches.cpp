/*
 * Measures how far beats stand out of the onsets around them, over a whole track or only in its
 * steady stretches. ReachOf widens each coarse frame to the best onset near it, so a beat a frame
 * off its onset still counts, and the other functions read such a list. SteadyBeats flags the
 * beats of a pulse, SteadyFrames turns the flags into a frame mask, and SteadyConfidence takes its
 * ratio inside that mask. Beats given as int are coarse frame indices; those given as float are
 * seconds.
 */
#include "engine/analysis/grid/SteadyStretches.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/grid/GridTypes.h"
#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>

namespace tw::grid {
namespace {

// The mean onset strength (within reach) at the beats.
double strengthAt(const std::vector<float>& reach, const std::vector<float>& beats) {
    // Beats outside the list are left out of both the sum and the count, so a grid running past
    // the onsets is not marked down for it.
    double sum = 0.0;
    std::size_t count = 0;
    for (float b : beats) {
        const auto i = std::ptrdiff_t(double(b) / kCoarseFrameSeconds);
        if (i >= 0 && i < std::ptrdiff_t(reach.size())) {
            sum += reach[std::size_t(i)];
            ++count;
        }
    }
    return count > 0 ? sum / double(count) : 0.0;
}

} // namespace

std::vector<float> ReachOf(const std::vector<float>& coarse, const SteadyStretchTuning& tuning) {
    const auto size = std::ptrdiff_t(coarse.size());
    // Each element is written below, so whatever the buffer held before has no effect.
    std::vector<float> reach = AnalysisWorkArea::ThisThread().Take<float>(coarse.size());
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        float best = 0.0f;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - tuning.confidenceReachFrames);
             j <= i + tuning.confidenceReachFrames && j < size; ++j) {
            best = std::max(best, coarse[std::size_t(j)]);
        }
        reach[std::size_t(i)] = best;
    }
    return reach;
}

double GridConfidence(const std::vector<float>& reach, const std::vector<float>& beats) {
    const double average = Mean(reach);
    // A ratio of 1 means the beats are no stronger than an average frame.
    return average > 0.0 ? strengthAt(reach, beats) / average : 0.0;
}

// The frames must ascend and lie within `reach`, as they index it unchecked.
std::vector<char> SteadyBeats(const std::vector<float>& reach, const std::vector<int>& frames,
                              const SteadyStretchTuning& tuning) {
    const auto n = std::ptrdiff_t(frames.size());
    std::vector<char> steady(frames.size(), 0);
    if (n == 0 || reach.empty()) {
        return steady;
    }
    // prefix[i] is the sum of the first i frames, so frames first to last sum to prefix[last + 1]
    // - prefix[first] without a walk over each window. atBeats does the same over the beats.
    std::vector<double> prefix(reach.size() + 1, 0.0);
    for (std::size_t i = 0; i < reach.size(); ++i) {
        prefix[i + 1] = prefix[i] + double(reach[i]);
    }
    const double average = prefix.back() / double(reach.size());
    std::vector<double> atBeats(frames.size() + 1, 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        atBeats[std::size_t(i + 1)] =
            atBeats[std::size_t(i)] + double(reach[std::size_t(frames[std::size_t(i)])]);
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // The window is cut at the ends of the track and the mean divides by what is left: with
        // windowBeats 8 an inner beat sees 17 beats, the first one 9.
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - tuning.windowBeats);
        const std::ptrdiff_t hi = std::min(n - 1, i + tuning.windowBeats);
        const double beatMean =
            (atBeats[std::size_t(hi + 1)] - atBeats[std::size_t(lo)]) / double(hi - lo + 1);
        const auto first = std::size_t(frames[std::size_t(lo)]);
        const auto last = std::size_t(frames[std::size_t(hi)]);
        const double frameMean = (prefix[last + 1] - prefix[first]) / double(last - first + 1);
        // With a ratio of 1.45 and a frame mean of 0.4 the beats need 0.58; a mean of 0.6 still
        // fails if the track's average is 0.7 and the floor 1.0. The test above zero keeps a
        // silent window, where 0 >= 0 holds, from passing.
        steady[std::size_t(i)] = frameMean > 0.0 && beatMean >= tuning.windowRatio * frameMean &&
                                 beatMean >= tuning.floorOfAverage * average;
    }
    // Short runs are chance.
    for (std::ptrdiff_t i = 0; i < n;) {
        // i to j is one unbroken run of equal flags; with shortestRun 32, a run of 31 steady beats
        // is cleared and one of 32 stays.
        std::ptrdiff_t j = i;
        while (j < n && steady[std::size_t(j)] == steady[std::size_t(i)]) {
            ++j;
        }
        if (steady[std::size_t(i)] != 0 && std::size_t(j - i) < tuning.shortestRun) {
            std::fill(steady.begin() + i, steady.begin() + j, char(0));
        }
        i = j;
    }
    return steady;
}

std::vector<char> SteadyFrames(std::size_t frameCount, const std::vector<int>& frames,
                               const std::vector<char>& steady) {
    std::vector<char> mask(frameCount, 0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (steady[i] == 0) {
            continue;
        }
        // For beats at 100, 120 and 140 the middle one covers 110 to 130. The first beat has no
        // earlier neighbour and starts at its own frame, as the last ends at its own.
        const int from = i > 0 ? (frames[i - 1] + frames[i]) / 2 : frames[i];
        const int to = i + 1 < frames.size() ? (frames[i] + frames[i + 1]) / 2 : frames[i];
        for (int f = std::max(0, from); f <= to && f < int(frameCount); ++f) {
            mask[std::size_t(f)] = 1;
        }
    }
    return mask;
}

double SteadyConfidence(const std::vector<float>& reach, const std::vector<char>& mask,
                        const std::vector<float>& beats) {
    double frameSum = 0.0;
    std::size_t frameCount = 0;
    for (std::size_t i = 0; i < reach.size() && i < mask.size(); ++i) {
        if (mask[i] != 0) {
            frameSum += reach[i];
            ++frameCount;
        }
    }
    double beatSum = 0.0;
    std::size_t beatCount = 0;
    for (float b : beats) {
        const auto i = std::ptrdiff_t(double(b) / kCoarseFrameSeconds);
        // The mask needs an entry for each frame of `reach`, since the index is checked against
        // `reach` alone.
        if (i >= 0 && i < std::ptrdiff_t(reach.size()) && mask[std::size_t(i)] != 0) {
            beatSum += reach[std::size_t(i)];
            ++beatCount;
        }
    }
    // No steady frames, no beat in them or no strength there all answer 0, which also keeps the
    // divisions below from a zero divisor.
    if (frameCount == 0 || beatCount == 0 || !(frameSum > 0.0)) {
        return 0.0;
    }
    return (beatSum / double(beatCount)) / (frameSum / double(frameCount));
}

} // namespace tw::grid

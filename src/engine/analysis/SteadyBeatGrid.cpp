#include "engine/analysis/SteadyBeatGrid.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/OnsetEnvelopeMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

namespace tw {
namespace {

// Frames summed per band before taking the log: long enough in the lows to
// smooth out the ripple of a 50 Hz tone, short in the highs.
constexpr std::array<unsigned, BandEnvelopes::kBands> kBandWindowFrames{8, 4, 2};
// A band's log floor lies this far below its mean energy, so that rises out
// of near-silence do not count more than the music.
constexpr double kLogFloorBelowMean = 1e-4;
// A period the chain detector found is kept when its autocorrelation peak
// scores at least this fraction of the best, and is looked for this close.
constexpr double kHintKeptScoreFraction = 0.6;
constexpr double kHintSearchFraction = 0.04;
// A period is scored by the autocorrelation at this many of its multiples.
constexpr std::size_t kCombMultiples = 4;
// Robust line fits: points farther than this many robust deviations (and
// than the floor) from the line are left out of the next fit.
constexpr double kOutlierDeviations = 3.0;
constexpr double kOutlierFloorSeconds = 0.015;
constexpr int kRobustFitRounds = 4;
constexpr double kStartLineReachSeconds = 0.03;
// Sections: at least this many beats each; the split must take away most of
// the misfit and the periods must differ by more than this fraction.
constexpr std::size_t kMinSectionBeats = 24;
constexpr double kSplitKeepsMisfitFraction = 0.3;
constexpr double kSplitMinPeriodChange = 0.02;
constexpr double kSplitMinMisfitSeconds = 0.012;
constexpr int kMaxSplitDepth = 3;
// Fine refinement: the half-widths of the windows around each predicted
// beat, in rounds, capped at this fraction of a beat.
constexpr std::array<double, 3> kRefineWindowSeconds{0.030, 0.018, 0.010};
constexpr double kRefineWindowMaxBeats = 0.2;
// An onset below this fraction of the median onset near the beats does not
// count (a beat without a hit, as in an intro without drums).
constexpr double kRefineMinStrengthOfMedian = 0.25;
// A section whose fit rests on fewer onsets takes its neighbour's line.
constexpr std::size_t kMinSectionOnsets = 8;
// The off-beat test: the grid moves to its half-way points when they carry
// this much more hi-hat onset strength than its beats, looked for this close
// (a swung off-beat lies late of the half-way point), in the highs alone.
constexpr double kOffBeatSwitchRatio = 1.05;
constexpr double kOffBeatSearchBeats = 0.1;
// The backbeat test: when the hi-hats leave it, the grid moves to its
// half-way points when, over two of its beats, one half-way point carries
// this much more snare onset strength (the mids) than either beat, while the
// kicks (the lows) do not mark its beats by this much more than the half-way
// points.
constexpr double kBackbeatSwitchRatio = 1.1;
constexpr double kBackbeatKicksOnBeatRatio = 1.5;
constexpr BandWeights kSnareBandWeights{0.0, 1.0, 0.0};
// A shifted grid beat takes the strongest onset this close.
constexpr double kShiftMatchSeconds = 0.004;
constexpr BandWeights kHatBandWeights{0.0, 0.0, 1.0};
// The quarter test: the grid moves by a quarter of its beat when its quarter
// and three-quarter points carry this much more hi-hat onset strength than
// its beats and half-way points, looked for this close.
constexpr double kQuarterSwitchRatio = 1.1;
constexpr double kQuarterSearchBeats = 0.05;
// ... and when one of its quarter points carries this many times the kick
// and snare onsets (the lows and mids) of its half-way point.
constexpr double kQuarterDrumsOverHalfRatio = 2.0;
// A moved grid settles onto onsets in these bands.
constexpr BandWeights kSettleBandWeights{0.0, 1.0, 1.0};
// The swing test: the strongest onset between two beats is looked for this
// far into the beat; the onsets there are swung when most of their strength
// lies this close to where half of it lies, and that is this far off the
// half-way point (a swing of 53 % reads as straight).
constexpr double kInBetweenFromBeats = 0.3;
constexpr double kInBetweenToBeats = 0.7;
constexpr double kSwingClusterBeats = 0.02;
constexpr double kSwingClusterShare = 0.5;
constexpr double kSwingLeastOffHalfBeats = 0.03;
// Four on the floor: this share of the beats have a low-band onset of at
// least kFloorKickShareOfStrong of the strong ones (the kStrongQuantile),
// found this close.
constexpr double kFloorBeatsWithKick = 0.8;
constexpr double kFloorKickShareOfStrong = 0.5;
constexpr double kFloorStrongQuantile = 0.9;
constexpr double kFloorKickSearchSeconds = 0.010;
// A beat counts towards it when a kick lies within this many beats before it
// and after it (the drums play there).
constexpr std::ptrdiff_t kFloorDrumsReachBeats = 4;
// Coarse frames either side of a beat searched for its onset strength.
constexpr int kConfidenceReachFrames = 1;
// Steady stretches: a beat of the dynamic programming is steady when the
// beats within kSteadyWindowBeats of it carry this many times the onset
// strength of the frames they span, and at least this share of the track's
// average (a quiet pad's ripple is not a pulse); runs of steady beats shorter
// than kShortestSteadyRun do not count.
constexpr std::ptrdiff_t kSteadyWindowBeats = 8;
constexpr double kSteadyWindowRatio = 1.45;
constexpr double kSteadyFloorOfAverage = 1.0;
constexpr std::size_t kShortestSteadyRun = 32;
// The strict line through the steady stretches: its period searched within
// these fractions of the beat's, in these steps (the second round around the
// first's best).
constexpr std::array<std::pair<double, double>, 2> kSteadyStrictSearch{{{0.014, 0.002}, {0.002, 0.0002}}};
// The steady beats are numbered on it when the runs' own numbering shows no
// change of tempo, or when this share of them lie this close to its beats or
// their half-way points.
constexpr double kStrictNumberingShare = 0.7;
constexpr double kStrictNumberingSeconds = 0.025;
// The beat three quarters as long as the grid's: four of them fill the bar
// three of the grid's beats fill.
constexpr double kThreeQuarterBeat = 0.75;
// A bar with one accent (and nothing else) gives a strict grid of three
// beats to it this much more accent at its best phase than one of four.
constexpr double kSingleAccentLongerGridGain = 4.0 / 3.0;
// A period near a guess is refined on the accents within this fraction, in
// these steps.
constexpr double kStrictPeriodReach = 0.02;
constexpr double kStrictPeriodStep = 0.001;

double mean(const std::vector<float>& v) {
    if (v.empty()) {
        return 0.0;
    }
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

double tempoWeight(double periodSeconds) {
    return LogNormalTempoWeight(60.0 / periodSeconds, kGridPreferredBpm, kGridTempoSpreadOctaves);
}

// Numbers the beats: each gap counts as the nearest whole number of periods (at least one).
std::vector<double> numberBeats(const std::vector<double>& seconds, double secondsPerBeat) {
    std::vector<double> numbers(seconds.size(), 0.0);
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        numbers[i] = numbers[i - 1] +
                     std::max(1.0, std::round((seconds[i] - seconds[i - 1]) / secondsPerBeat));
    }
    return numbers;
}

// A line fitted again and again to the points close to it.
BeatLine robustFit(const std::vector<double>& numbers, const std::vector<double>& seconds,
                   std::vector<double> weights, const BeatLine* start = nullptr) {
    if (weights.empty()) {
        weights.assign(numbers.size(), 1.0);
    }
    std::vector<double> used = weights;
    BeatLine line = start != nullptr && start->secondsPerBeat > 0.0 ? *start : FitBeatLine(numbers, seconds, used);
    for (int round = 0; round < kRobustFitRounds && line.secondsPerBeat > 0.0; ++round) {
        std::vector<double> deviations;
        deviations.reserve(numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            deviations.push_back(std::fabs(seconds[i] - line.TimeOf(numbers[i])));
        }
        // From a given line, the first round keeps only the points close to
        // it (most may lie between its beats).
        const double limit = round == 0 && start != nullptr && start->secondsPerBeat > 0.0
                                 ? kStartLineReachSeconds
                                 : std::max(kOutlierFloorSeconds, kOutlierDeviations * 1.4826 * median(deviations));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            used[i] = deviations[i] <= limit ? weights[i] : 0.0;
        }
        const BeatLine next = FitBeatLine(numbers, seconds, used);
        if (!(next.secondsPerBeat > 0.0)) {
            break;
        }
        line = next;
    }
    return line;
}

struct Split {
    std::size_t at = 0;
    double misfit = std::numeric_limits<double>::infinity();
};

// Sum of squared misfits of a plain line fit over points [from, to).
double misfitOf(const std::vector<double>& n, const std::vector<double>& t, std::size_t from, std::size_t to,
                BeatLine* out = nullptr) {
    const std::vector<double> nn(n.begin() + std::ptrdiff_t(from), n.begin() + std::ptrdiff_t(to));
    const std::vector<double> tt(t.begin() + std::ptrdiff_t(from), t.begin() + std::ptrdiff_t(to));
    const BeatLine line = FitBeatLine(nn, tt, {});
    if (out != nullptr) {
        *out = line;
    }
    return line.rmsSeconds * line.rmsSeconds * double(to - from);
}

// Splits points [from, to) into sections of steady tempo; appends the section
// boundaries (point indices) found inside.
void splitSections(const std::vector<double>& n, const std::vector<double>& t, std::size_t from,
                   std::size_t to, int depth, std::vector<std::size_t>& cuts) {
    if (depth >= kMaxSplitDepth || to - from < 2 * kMinSectionBeats) {
        return;
    }
    BeatLine whole;
    const double wholeMisfit = misfitOf(n, t, from, to, &whole);
    if (whole.rmsSeconds < kSplitMinMisfitSeconds) {
        return;
    }
    // Prefix sums make each candidate split cost O(1).
    const std::size_t m = to - from;
    std::vector<double> s1(m + 1), sn(m + 1), st(m + 1), snn(m + 1), snt(m + 1), stt(m + 1);
    for (std::size_t i = 0; i < m; ++i) {
        const double x = n[from + i] - n[from];
        const double y = t[from + i] - t[from];
        s1[i + 1] = s1[i] + 1.0;
        sn[i + 1] = sn[i] + x;
        st[i + 1] = st[i] + y;
        snn[i + 1] = snn[i] + x * x;
        snt[i + 1] = snt[i] + x * y;
        stt[i + 1] = stt[i] + y * y;
    }
    auto sse = [&](std::size_t a, std::size_t b, double* slope) {
        const double c = s1[b] - s1[a], x = sn[b] - sn[a], y = st[b] - st[a];
        const double xx = snn[b] - snn[a], xy = snt[b] - snt[a], yy = stt[b] - stt[a];
        const double vx = xx - x * x / c, cxy = xy - x * y / c, vy = yy - y * y / c;
        if (slope != nullptr) {
            *slope = vx > 0.0 ? cxy / vx : 0.0;
        }
        return vx > 0.0 ? std::max(0.0, vy - cxy * cxy / vx) : vy;
    };
    Split best;
    for (std::size_t k = kMinSectionBeats; k + kMinSectionBeats <= m; ++k) {
        const double misfit = sse(0, k, nullptr) + sse(k, m, nullptr);
        if (misfit < best.misfit) {
            best = {k, misfit};
        }
    }
    if (!(best.misfit < kSplitKeepsMisfitFraction * wholeMisfit)) {
        return;
    }
    double left = 0.0, right = 0.0;
    sse(0, best.at, &left);
    sse(best.at, m, &right);
    if (!(left > 0.0) || std::fabs(right - left) / left < kSplitMinPeriodChange) {
        return;
    }
    splitSections(n, t, from, from + best.at, depth + 1, cuts);
    cuts.push_back(from + best.at);
    splitSections(n, t, from + best.at, to, depth + 1, cuts);
}

struct FineOnset {
    double seconds = 0.0;
    double strength = 0.0;
};

// The strongest fine onset within `halfWidth` seconds of `at`, placed at the
// centroid of its frame and the two beside it.
FineOnset strongestOnsetNear(const std::vector<float>& fine, double at, double halfWidth) {
    const double frame = BandEnvelopes::kFrameSeconds;
    const auto first = std::ptrdiff_t(std::floor((at - halfWidth) / frame));
    const auto last = std::ptrdiff_t(std::ceil((at + halfWidth) / frame));
    const auto size = std::ptrdiff_t(fine.size());
    FineOnset out;
    std::ptrdiff_t best = -1;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, first); i <= last && i < size; ++i) {
        if (double(fine[std::size_t(i)]) > out.strength) {
            out.strength = fine[std::size_t(i)];
            best = i;
        }
    }
    if (best < 0) {
        return {};
    }
    double sum = 0.0, weighted = 0.0;
    for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, best - 1); i <= best + 1 && i < size; ++i) {
        sum += fine[std::size_t(i)];
        weighted += double(fine[std::size_t(i)]) * double(i);
    }
    out.seconds = (sum > 0.0 ? weighted / sum : double(best)) * frame;
    return out;
}

// The shift (within ±`reachSeconds`, in fine frames) of the section's beats
// that lines them up with the most onset strength.
double bestShift(const std::vector<float>& fine, const GridSection& section, double reachSeconds) {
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
            sum += strongestOnsetNear(fine, line.TimeOf(k) + shift, kShiftMatchSeconds).strength;
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = shift;
        }
    }
    return best;
}

// Fits the section's line again to the fine onsets near its predicted beats;
// answers the number of onsets the last fit rested on.
std::size_t refineSection(const std::vector<float>& fine, const std::vector<char>& steadyCoarse,
                          GridSection& section) {
    std::size_t used = 0;
    for (double window : kRefineWindowSeconds) {
        const BeatLine& line = section.line;
        const double halfWidth = std::min(window, kRefineWindowMaxBeats * line.secondsPerBeat);
        const double firstBeat = std::ceil((section.startSeconds - line.phaseSeconds) / line.secondsPerBeat);
        std::vector<double> numbers, seconds, strengths;
        for (double k = firstBeat; line.TimeOf(k) < section.endSeconds; k += 1.0) {
            const auto coarseFrame = std::ptrdiff_t(line.TimeOf(k) / kCoarseFrameSeconds);
            if (coarseFrame < 0 || coarseFrame >= std::ptrdiff_t(steadyCoarse.size()) ||
                steadyCoarse[std::size_t(coarseFrame)] == 0) {
                continue;
            }
            const FineOnset onset = strongestOnsetNear(fine, line.TimeOf(k), halfWidth);
            if (onset.strength > 0.0) {
                numbers.push_back(k);
                seconds.push_back(onset.seconds);
                strengths.push_back(onset.strength);
            }
        }
        const double floor = kRefineMinStrengthOfMedian * median(strengths);
        std::vector<double> weights(strengths.size(), 0.0);
        used = 0;
        for (std::size_t i = 0; i < strengths.size(); ++i) {
            if (strengths[i] >= floor) {
                weights[i] = strengths[i];
                ++used;
            }
        }
        if (used < kMinSectionOnsets) {
            return used;
        }
        const BeatLine next = robustFit(numbers, seconds, weights);
        if (!(next.secondsPerBeat > 0.0)) {
            return 0;
        }
        section.line = next;
    }
    return used;
}

// Moves the section's line, its period kept, onto the fine onsets near its
// predicted beats (the median offset, in narrowing windows); answers the
// number of onsets the last move rested on.
std::size_t refineSectionPhase(const std::vector<float>& fine, GridSection& section) {
    std::size_t used = 0;
    for (double window : kRefineWindowSeconds) {
        BeatLine& line = section.line;
        const double halfWidth = std::min(window, kRefineWindowMaxBeats * line.secondsPerBeat);
        const double firstBeat = std::ceil((section.startSeconds - line.phaseSeconds) / line.secondsPerBeat);
        std::vector<double> offsets, strengths;
        for (double k = firstBeat; line.TimeOf(k) < section.endSeconds; k += 1.0) {
            const FineOnset onset = strongestOnsetNear(fine, line.TimeOf(k), halfWidth);
            if (onset.strength > 0.0) {
                offsets.push_back(onset.seconds - line.TimeOf(k));
                strengths.push_back(onset.strength);
            }
        }
        const double floor = kRefineMinStrengthOfMedian * median(strengths);
        std::vector<double> kept;
        for (std::size_t i = 0; i < strengths.size(); ++i) {
            if (strengths[i] >= floor) {
                kept.push_back(offsets[i]);
            }
        }
        used = kept.size();
        if (used < kMinSectionOnsets) {
            return used;
        }
        line.phaseSeconds += median(std::move(kept));
    }
    return used;
}

// Each frame's onset strength: the best within reach of it.
std::vector<float> reachOf(const std::vector<float>& coarse) {
    const auto size = std::ptrdiff_t(coarse.size());
    std::vector<float> reach = AnalysisWorkArea::ThisThread().Take<float>(coarse.size());
    for (std::ptrdiff_t i = 0; i < size; ++i) {
        float best = 0.0f;
        for (std::ptrdiff_t j = std::max<std::ptrdiff_t>(0, i - kConfidenceReachFrames);
             j <= i + kConfidenceReachFrames && j < size; ++j) {
            best = std::max(best, coarse[std::size_t(j)]);
        }
        reach[std::size_t(i)] = best;
    }
    return reach;
}

// The mean onset strength (within reach) at the beats.
double strengthAt(const std::vector<float>& reach, const std::vector<float>& beats) {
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

// The mean of the strongest fine onset within `searchSeconds` of each beat
// moved by `offsetSeconds`.
double onsetStrengthAt(const std::vector<float>& fine, const std::vector<float>& beats, double offsetSeconds,
                       double searchSeconds) {
    double sum = 0.0;
    for (float b : beats) {
        sum += strongestOnsetNear(fine, double(b) + offsetSeconds, searchSeconds).strength;
    }
    return beats.empty() ? 0.0 : sum / double(beats.size());
}

// Whether the strongest onsets of a two-beat cycle (the backbeat) lie on a
// half-way point of the grid rather than on one of its beats: the mean
// strongest onset at each beat and each half-way point, even and odd beats
// apart.
bool backbeatBetweenBeats(const std::vector<float>& onsets, const std::vector<float>& beats, double secondsPerBeat,
                          double searchSeconds) {
    std::array<double, 4> cycle{};
    for (std::size_t i = 0; i < beats.size(); ++i) {
        for (std::size_t half = 0; half < 2; ++half) {
            const double at = double(beats[i]) + 0.5 * double(half) * secondsPerBeat;
            cycle[(i % 2) * 2 + half] += strongestOnsetNear(onsets, at, searchSeconds).strength;
        }
    }
    const double onBeats = std::max(cycle[0], cycle[2]);
    const double between = std::max(cycle[1], cycle[3]);
    return between > kBackbeatSwitchRatio * onBeats;
}

// The grid beats' mean onset strength over the same measure taken at every frame.
double gridConfidence(const std::vector<float>& reach, const std::vector<float>& beats) {
    const double average = mean(reach);
    return average > 0.0 ? strengthAt(reach, beats) / average : 0.0;
}

// Which beats of the dynamic programming (`frames`, coarse) lie in a steady
// stretch of the track: where the beats around them stand out of the onsets
// between them. A drumless intro or breakdown has none, and its beats neither
// place the grid nor count towards its confidence.
std::vector<char> steadyBeats(const std::vector<float>& reach, const std::vector<int>& frames) {
    const auto n = std::ptrdiff_t(frames.size());
    std::vector<char> steady(frames.size(), 0);
    if (n == 0 || reach.empty()) {
        return steady;
    }
    std::vector<double> prefix(reach.size() + 1, 0.0);
    for (std::size_t i = 0; i < reach.size(); ++i) {
        prefix[i + 1] = prefix[i] + double(reach[i]);
    }
    const double average = prefix.back() / double(reach.size());
    std::vector<double> atBeats(frames.size() + 1, 0.0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        atBeats[std::size_t(i + 1)] = atBeats[std::size_t(i)] + double(reach[std::size_t(frames[std::size_t(i)])]);
    }
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - kSteadyWindowBeats);
        const std::ptrdiff_t hi = std::min(n - 1, i + kSteadyWindowBeats);
        const double beatMean = (atBeats[std::size_t(hi + 1)] - atBeats[std::size_t(lo)]) / double(hi - lo + 1);
        const auto first = std::size_t(frames[std::size_t(lo)]);
        const auto last = std::size_t(frames[std::size_t(hi)]);
        const double frameMean = (prefix[last + 1] - prefix[first]) / double(last - first + 1);
        steady[std::size_t(i)] = frameMean > 0.0 && beatMean >= kSteadyWindowRatio * frameMean &&
                                 beatMean >= kSteadyFloorOfAverage * average;
    }
    // Short runs are chance.
    for (std::ptrdiff_t i = 0; i < n;) {
        std::ptrdiff_t j = i;
        while (j < n && steady[std::size_t(j)] == steady[std::size_t(i)]) {
            ++j;
        }
        if (steady[std::size_t(i)] != 0 && std::size_t(j - i) < kShortestSteadyRun) {
            std::fill(steady.begin() + i, steady.begin() + j, char(0));
        }
        i = j;
    }
    return steady;
}

// The coarse frames of the steady beats' stretches: from half-way to the beat
// before each steady beat to half-way to the beat after it.
std::vector<char> steadyFrames(std::size_t frameCount, const std::vector<int>& frames,
                               const std::vector<char>& steady) {
    std::vector<char> mask(frameCount, 0);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (steady[i] == 0) {
            continue;
        }
        const int from = i > 0 ? (frames[i - 1] + frames[i]) / 2 : frames[i];
        const int to = i + 1 < frames.size() ? (frames[i] + frames[i + 1]) / 2 : frames[i];
        for (int f = std::max(0, from); f <= to && f < int(frameCount); ++f) {
            mask[std::size_t(f)] = 1;
        }
    }
    return mask;
}

// The grid beats' mean onset strength over the frames' mean, both taken only
// in the steady frames.
double steadyConfidence(const std::vector<float>& reach, const std::vector<char>& mask,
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
        if (i >= 0 && i < std::ptrdiff_t(reach.size()) && mask[std::size_t(i)] != 0) {
            beatSum += reach[std::size_t(i)];
            ++beatCount;
        }
    }
    if (frameCount == 0 || beatCount == 0 || !(frameSum > 0.0)) {
        return 0.0;
    }
    return (beatSum / double(beatCount)) / (frameSum / double(frameCount));
}

// The confidence of the even beats and of the odd beats alone, the weaker:
// a grid at twice a track's tempo has one half of its beats on nothing much.
double weakerAlternateConfidence(const std::vector<float>& coarse, const std::vector<float>& beats) {
    std::array<std::vector<float>, 2> halves;
    for (std::size_t i = 0; i < beats.size(); ++i) {
        halves[i % 2].push_back(beats[i]);
    }
    const WorkBuffer<float> reach(reachOf(coarse));
    return std::min(gridConfidence(*reach, halves[0]), gridConfidence(*reach, halves[1]));
}

// Where the onsets between the beats lie: the strongest fine onset between
// each beat and the next (away from both), as a fraction of that beat.
struct InBetweenOnsets {
    // Where half their strength lies (0 when there are none).
    double atBeats = 0.0;
    // Whether most of their strength lies there, well off the half-way point.
    bool swung = false;
};
InBetweenOnsets inBetweenOnsets(const std::vector<float>& fine, const std::vector<float>& beats) {
    constexpr double middle = 0.5 * (kInBetweenFromBeats + kInBetweenToBeats);
    constexpr double reach = 0.5 * (kInBetweenToBeats - kInBetweenFromBeats);
    std::vector<std::pair<double, double>> found; // (fraction of the beat, strength)
    found.reserve(beats.size());
    for (std::size_t i = 0; i + 1 < beats.size(); ++i) {
        const double length = double(beats[i + 1]) - double(beats[i]);
        const FineOnset onset = strongestOnsetNear(fine, double(beats[i]) + middle * length, reach * length);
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
        if (std::fabs(f.first - out.atBeats) <= kSwingClusterBeats) {
            near += f.second;
        }
    }
    out.swung = near >= kSwingClusterShare * total && std::fabs(out.atBeats - 0.5) >= kSwingLeastOffHalfBeats;
    return out;
}

// Folds of the accents onto the phase of one period each, run side by side
// in one pass over the frames: each fold's place in its period is carried
// along on its own, so folds at once hide the wait for one another's sums.
constexpr std::size_t kFoldsAtOnce = 4;

struct AccentFold {
    double periodFrames = 0.0;
    double binsPerFrame = 0.0;
    double at = 0.0;
    std::size_t lastBin = 0;
    double* sums = nullptr;
    std::size_t* counts = nullptr;
};

template <std::size_t kFolds>
void runFolds(const float* accents, std::size_t first, std::size_t last, AccentFold* folds) {
    // Each fold's values held apart from the others', so that they stay in
    // registers. A place in the period is never negative, so its bin fits a
    // signed integer.
    std::array<double, kFolds> at{};
    std::array<double, kFolds> period{};
    std::array<double, kFolds> binsPerFrame{};
    std::array<std::int64_t, kFolds> lastBin{};
    std::array<double*, kFolds> sums{};
    std::array<std::size_t*, kFolds> counts{};
    for (std::size_t k = 0; k < kFolds; ++k) {
        at[k] = folds[k].at;
        period[k] = folds[k].periodFrames;
        binsPerFrame[k] = folds[k].binsPerFrame;
        lastBin[k] = std::int64_t(folds[k].lastBin);
        sums[k] = folds[k].sums;
        counts[k] = folds[k].counts;
    }
    for (std::size_t i = first; i < last; ++i) {
        const double accent = accents[i];
        for (std::size_t k = 0; k < kFolds; ++k) {
            const std::int64_t bin = std::min(lastBin[k], std::int64_t(at[k] * binsPerFrame[k]));
            sums[k][bin] += accent;
            ++counts[k][bin];
            at[k] += 1.0;
            at[k] = at[k] >= period[k] ? at[k] - period[k] : at[k];
        }
    }
}

// Each period's strongest phase: the accents of the frames from `startFrame`
// up to `endFrame` folded onto it, a frame per bin, and the best bin's mean
// over the frames' mean (0 for a period under a frame, or no accents).
void foldAccents(const std::vector<float>& accents, std::span<const double> periods, double startFrame,
                 double endFrame, std::span<double> strengths) {
    std::fill(strengths.begin(), strengths.end(), 0.0);
    const auto first = std::size_t(std::max(0.0, std::ceil(startFrame)));
    std::size_t last = first;
    while (last < accents.size() && double(last) < endFrame) {
        ++last;
    }
    double total = 0.0;
    for (std::size_t i = first; i < last; ++i) {
        total += accents[i];
    }
    if (!(total > 0.0)) {
        return;
    }
    const double frameMean = total / double(last - first);
    std::vector<std::size_t> used;
    std::size_t allBins = 0;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        if (periods[p] >= 1.0) {
            used.push_back(p);
            allBins += std::size_t(std::round(periods[p]));
        }
    }
    std::vector<double> sums(allBins, 0.0);
    std::vector<std::size_t> counts(allBins, 0);
    std::vector<AccentFold> folds(used.size());
    std::size_t offset = 0;
    for (std::size_t f = 0; f < used.size(); ++f) {
        const double period = periods[used[f]];
        const auto bins = std::size_t(std::round(period));
        folds[f] = {period, double(bins) / period, std::fmod(double(first), period), bins - 1, sums.data() + offset,
                    counts.data() + offset};
        offset += bins;
    }
    std::size_t f = 0;
    for (; f + kFoldsAtOnce <= folds.size(); f += kFoldsAtOnce) {
        runFolds<kFoldsAtOnce>(accents.data(), first, last, folds.data() + f);
    }
    if (f + 2 <= folds.size()) {
        runFolds<2>(accents.data(), first, last, folds.data() + f);
        f += 2;
    }
    for (; f < folds.size(); ++f) {
        runFolds<1>(accents.data(), first, last, folds.data() + f);
    }
    for (std::size_t u = 0; u < used.size(); ++u) {
        const AccentFold& fold = folds[u];
        double best = 0.0;
        for (std::size_t bin = 0; bin <= fold.lastBin; ++bin) {
            if (fold.counts[bin] > 0) {
                best = std::max(best, fold.sums[bin] / double(fold.counts[bin]));
            }
        }
        strengths[used[u]] = best / frameMean;
    }
}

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
            foldAccents(accents, periods, section.startSeconds / kCoarseFrameSeconds,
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
StrictPeriod bestStrictPeriod(const std::vector<float>& accents, double guessFrames) {
    const auto steps = int(std::lround(kStrictPeriodReach / kStrictPeriodStep));
    std::vector<double> periods;
    for (int step = -steps; step <= steps; ++step) {
        periods.push_back(guessFrames * (1.0 + step * kStrictPeriodStep));
    }
    std::vector<double> strengths(periods.size(), 0.0);
    foldAccents(accents, periods, 0.0, double(accents.size()), strengths);
    StrictPeriod best;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        if (strengths[p] > best.strength) {
            best = {periods[p], strengths[p]};
        }
    }
    return best;
}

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

// A strict line through the steady stretches: the period near `guessFrames`
// (coarse frames) whose fold of the onsets in the steady frames gathers the
// most, and that fold's strongest phase. Its beats are where the steady
// stretches' onsets repeat, whatever the beats of the dynamic programming
// did between them.
BeatLine steadyStrictLine(const std::vector<float>& coarse, const std::vector<char>& mask, double guessFrames) {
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
    for (const auto& [reach, step] : kSteadyStrictSearch) {
        const auto steps = int(std::lround(reach / step));
        std::vector<double> periods;
        for (int k = -steps; k <= steps; ++k) {
            periods.push_back(best * (1.0 + k * step));
        }
        std::vector<double> strengths(periods.size(), 0.0);
        foldAccents(masked, periods, double(firstFrame), double(endFrame), strengths);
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

// The smoothed coarse onset strength of a fine one.
std::vector<float> smoothCoarse(const std::vector<float>& fine) {
    const WorkBuffer<float> coarse(CoarseOnsetStrength(fine, kCoarseOnsetFactor));
    return SmoothOnsetStrength(*coarse);
}

} // namespace

BandRises BandOnsetRises(const BandEnvelopes& envelopes) {
    constexpr auto kBands = std::size_t(BandEnvelopes::kBands);
    const std::size_t frames = envelopes.FrameCount();
    // The bands side by side (their energies have a value for every frame):
    // each band's sums run on their own, so that the additions of one need
    // not wait for another's.
    std::array<const float*, kBands> energy{};
    for (std::size_t b = 0; b < kBands; ++b) {
        energy[b] = envelopes.Energies(int(b)).data();
    }
    std::array<double, kBands> total{};
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t b = 0; b < kBands; ++b) {
            total[b] += energy[b][i];
        }
    }
    std::array<double, kBands> floor{};
    for (std::size_t b = 0; b < kBands; ++b) {
        const double average = frames > 0 ? total[b] / double(frames) : 0.0;
        floor[b] = kLogFloorBelowMean * average * kBandWindowFrames[b] + 1e-20;
    }
    // The windows' levels first, then their logarithms all at once.
    BandRises rises;
    std::array<float*, kBands> levels{};
    for (std::size_t b = 0; b < kBands; ++b) {
        rises[b] = AnalysisWorkArea::ThisThread().Take<float>(frames);
        levels[b] = rises[b].data();
    }
    std::array<double, kBands> running{};
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t b = 0; b < kBands; ++b) {
            running[b] += energy[b][i];
            if (i >= kBandWindowFrames[b]) {
                running[b] -= energy[b][i - kBandWindowFrames[b]];
            }
            levels[b][i] = float(std::max(0.0, running[b]) + floor[b]);
        }
    }
    for (std::size_t b = 0; b < kBands; ++b) {
        float* out = levels[b];
        NaturalLogsInPlace(out, frames);
        // Each rise from the frame before (the first frame has none), from
        // the last frame back, four to a vector, so that the log of the frame
        // before is still there when it is needed. A difference is above 0
        // exactly when the log is above the one before.
        using Floats = float __attribute__((vector_size(16)));
        constexpr Floats kNoRise{};
        std::size_t i = frames;
        while (i >= 5) {
            i -= 4;
            Floats now;
            Floats before;
            std::memcpy(&now, out + i, sizeof now);
            std::memcpy(&before, out + i - 1, sizeof before);
            const Floats rise = now - before;
            const Floats kept = rise > kNoRise ? rise : kNoRise;
            std::memcpy(out + i, &kept, sizeof kept);
        }
        while (i > 1) {
            --i;
            out[i] = out[i] > out[i - 1] ? out[i] - out[i - 1] : 0.0f;
        }
        if (frames > 0) {
            out[0] = 0.0f;
        }
    }
    return rises;
}

std::vector<float> WeighBands(const BandRises& rises, const BandWeights& weights) {
    std::vector<float> out = AnalysisWorkArea::ThisThread().Take<float>(rises[0].size());
    for (std::size_t b = 0; b < rises.size(); ++b) {
        const auto w = float(weights[b]);
        if (w > 0.0f) {
            const std::size_t frames = std::min(out.size(), rises[b].size());
            const float* rise = rises[b].data();
            for (std::size_t i = 0; i < frames; ++i) {
                out[i] += w * rise[i];
            }
        }
    }
    return out;
}

std::vector<float> FineOnsetStrength(const BandEnvelopes& envelopes, const BandWeights& weights) {
    const LentRises rises(BandOnsetRises(envelopes));
    return WeighBands(rises.rises, weights);
}

std::vector<float> CoarseOnsetStrength(const std::vector<float>& fine, unsigned factor) {
    return SumsOfConsecutive(fine, factor);
}

std::vector<float> SmoothOnsetStrength(const std::vector<float>& coarse) {
    constexpr std::array<float, 5> kKernel{1.0f / 9.0f, 2.0f / 9.0f, 3.0f / 9.0f, 2.0f / 9.0f, 1.0f / 9.0f};
    constexpr auto kHalf = std::ptrdiff_t(kKernel.size() / 2);
    const auto n = std::ptrdiff_t(coarse.size());
    std::vector<float> out = AnalysisWorkArea::ThisThread().Take<float>(coarse.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::ptrdiff_t j = -kHalf; j <= kHalf; ++j) {
            if (i + j >= 0 && i + j < n) {
                sum += kKernel[std::size_t(j + kHalf)] * coarse[std::size_t(i + j)];
            }
        }
        out[std::size_t(i)] = sum;
    }
    return out;
}

std::vector<float> AccentStrength(const BandEnvelopes& envelopes) {
    WorkBuffer<float> summed(envelopes.FrameCount() / kCoarseOnsetFactor);
    std::vector<float>& out = *summed;
    for (int b = 0; b < BandEnvelopes::kBands; ++b) {
        const WorkBuffer<float> energyBuffer(CoarseOnsetStrength(envelopes.Energies(b), kCoarseOnsetFactor));
        const std::vector<float>& energy = *energyBuffer;
        WorkBuffer<float> risesBuffer(energy.size());
        std::vector<float>& rises = *risesBuffer;
        for (std::size_t i = 1; i < energy.size(); ++i) {
            rises[i] = std::max(0.0f, energy[i] - energy[i - 1]);
        }
        const double average = mean(rises);
        if (!(average > 0.0)) {
            continue;
        }
        const auto scale = float(1.0 / average);
        for (std::size_t i = 0; i < out.size() && i < rises.size(); ++i) {
            out[i] += scale * rises[i];
        }
    }
    return SmoothOnsetStrength(out);
}

double GridAccentStrength(const std::vector<float>& accents, double periodFrames, double startFrame,
                          double endFrame) {
    double strength = 0.0;
    foldAccents(accents, std::span<const double>(&periodFrames, 1), startFrame, endFrame,
                std::span<double>(&strength, 1));
    return strength;
}

OnsetAutocorrelation AutocorrelateOnsets(const std::vector<float>& coarseOnsets) {
    OnsetAutocorrelation out;
    out.frames = coarseOnsets.size();
    const auto minLag = std::size_t(std::floor(60.0 / kGridFastestBpm / kCoarseFrameSeconds));
    const auto maxLag = std::size_t(std::ceil(60.0 / kGridSlowestBpm / kCoarseFrameSeconds));
    const std::size_t n = coarseOnsets.size();
    const double average = mean(coarseOnsets);
    WorkBuffer<float> xBuffer(n);
    std::vector<float>& x = *xBuffer;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = float(double(coarseOnsets[i]) - average);
    }
    const std::size_t lags = kCombMultiples * (maxLag + 1) + 1;
    out.values.assign(lags + 1, 0.0);
    // Only the lags a comb looks at: the multiples of the periods searched
    // and of their neighbours.
    std::vector<bool> wanted(lags + 1, false);
    for (std::size_t lag = minLag > 1 ? minLag - 1 : 0; lag <= maxLag + 1; ++lag) {
        for (std::size_t m = 1; m <= kCombMultiples; ++m) {
            wanted[m * lag] = true;
        }
    }
    for (std::size_t lag = 0; lag <= lags && lag < n; ++lag) {
        if (!wanted[lag]) {
            continue;
        }
        out.values[lag] = double(LaggedProductSum<float, 16>(x.data(), n, lag)) / double(n - lag);
    }
    return out;
}

double BeatPeriodFrames(const OnsetAutocorrelation& autocorrelation, double hintFrames, double slowestBpm,
                        double fastestBpm) {
    const auto minLag = std::size_t(std::floor(60.0 / fastestBpm / kCoarseFrameSeconds));
    const auto maxLag = std::size_t(std::ceil(60.0 / slowestBpm / kCoarseFrameSeconds));
    if (autocorrelation.frames < 4 * maxLag || kCombMultiples * (maxLag + 1) >= autocorrelation.values.size()) {
        return 0.0;
    }
    const std::vector<double>& ac = autocorrelation.values;
    // A period's score: the autocorrelation at its first few multiples (a
    // pattern that repeats every bar lines up at each whole number of beats,
    // but not at 4.5 beats nor 2.25), weighted towards the preferred tempo.
    auto comb = [&](std::size_t lag) {
        double sum = 0.0;
        for (std::size_t m = 1; m <= kCombMultiples; ++m) {
            sum += ac[m * lag];
        }
        return sum;
    };
    auto score = [&](std::size_t lag) { return tempoWeight(double(lag) * kCoarseFrameSeconds) * comb(lag); };
    auto isPeak = [&](std::size_t lag) { return comb(lag) >= comb(lag - 1) && comb(lag) >= comb(lag + 1); };
    std::size_t best = 0;
    for (std::size_t lag = std::max<std::size_t>(minLag, 1); lag <= maxLag; ++lag) {
        if (isPeak(lag) && (best == 0 || score(lag) > score(best))) {
            best = lag;
        }
    }
    if (best == 0 || !(score(best) > 0.0)) {
        return 0.0;
    }

    if (hintFrames > 0.0) {
        std::size_t kept = 0;
        const auto lo = std::size_t(std::max(double(minLag), std::floor(hintFrames * (1.0 - kHintSearchFraction))));
        const auto hi = std::size_t(std::min(double(maxLag), std::ceil(hintFrames * (1.0 + kHintSearchFraction))));
        for (std::size_t lag = std::max<std::size_t>(lo, 1); lag <= hi; ++lag) {
            if (isPeak(lag) && (kept == 0 || score(lag) > score(kept))) {
                kept = lag;
            }
        }
        // The hint must name the same beat as the best peak or an octave of it.
        const double ratio = double(kept) / double(best);
        const bool related = std::fabs(ratio - 1.0) < kHintSearchFraction;
        if (kept != 0 && related && score(kept) >= kHintKeptScoreFraction * score(best)) {
            best = kept;
        }
    }
    // A parabola through the peak and its neighbours places it between frames.
    const double a = comb(best - 1), b = comb(best), c = comb(best + 1);
    const double curve = a - 2.0 * b + c;
    const double shift = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return double(best) + shift;
}

namespace {

using Doubles = double __attribute__((vector_size(16)));
using DoubleMask = std::int64_t __attribute__((vector_size(16)));
constexpr std::size_t kDoublesPerVector = sizeof(Doubles) / sizeof(double);

Doubles loadDoubles(const double* from) {
    Doubles out;
    std::memcpy(&out, from, sizeof(out));
    return out;
}

} // namespace

std::vector<int> TrackBeatFrames(const std::vector<float>& coarseOnsets, double periodFrames) {
    std::vector<int> beats;
    const auto n = int(coarseOnsets.size());
    if (n == 0 || !(periodFrames >= 2.0)) {
        return beats;
    }
    double sq = 0.0;
    for (float v : coarseOnsets) {
        sq += double(v) * double(v);
    }
    const double spread = std::sqrt(sq / double(n));
    if (!(spread > 0.0)) {
        return beats;
    }
    const int shortest = std::max(1, int(std::lround(periodFrames * 0.5)));
    const int longest = std::max(shortest, int(std::lround(periodFrames * 2.0)));
    std::vector<double> penalty(std::size_t(longest) + 1, 0.0);
    for (int d = shortest; d <= longest; ++d) {
        const double l = std::log(double(d) / periodFrames);
        penalty[std::size_t(d)] = kBeatTrackTightness * l * l;
    }
    WorkBuffer<double> scoreBuffer{std::size_t(n)};
    std::vector<double>& score = *scoreBuffer;
    WorkBuffer<int> previousBuffer{std::size_t(n)};
    std::vector<int>& previous = *previousBuffer;
    std::fill(previous.begin(), previous.end(), -1);
    // The best predecessor: the best value first, as a maximum in lanes,
    // then the first (smallest) gap that reaches it, its value worked out
    // the same way. Both run over the predecessors' frames forwards, with
    // the penalties stored in reverse (the penalty of frame `t`'s
    // predecessor `j` at reversedPenalty[j + longest - t]), so that the
    // lanes load consecutive values of each.
    constexpr int kLanes = 8;
    std::vector<double> reversedPenalty(penalty.size());
    for (int m = 0; m <= longest; ++m) {
        reversedPenalty[std::size_t(m)] = penalty[std::size_t(longest - m)];
    }
    for (int t = 0; t < n; ++t) {
        const int last = std::min(longest, t);
        double best = -std::numeric_limits<double>::infinity();
        int gap = -1;
        if (last >= shortest) {
            const double* pastScore = score.data();
            const double* pastPenalty = reversedPenalty.data() + (longest - last);
            const int lo = t - last;
            const int count = last - shortest + 1;
            // Predecessor lo + i: its gap is last - i.
            auto valueOf = [&](int i) { return pastScore[lo + i] - pastPenalty[i]; };
            constexpr Doubles kNone{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
            std::array<Doubles, kLanes / kDoublesPerVector> laneBest;
            laneBest.fill(kNone);
            int i = 0;
            for (; i + kLanes <= count; i += kLanes) {
                for (std::size_t q = 0; q < laneBest.size(); ++q) {
                    const int at = i + int(q * kDoublesPerVector);
                    const Doubles v = loadDoubles(pastScore + lo + at) - loadDoubles(pastPenalty + at);
                    laneBest[q] = v > laneBest[q] ? v : laneBest[q];
                }
            }
            for (; i < count; ++i) {
                const double v = valueOf(i);
                best = v > best ? v : best;
            }
            for (const Doubles& lanes : laneBest) {
                for (std::size_t k = 0; k < kDoublesPerVector; ++k) {
                    best = lanes[k] > best ? lanes[k] : best;
                }
            }
            // The smallest gap is the latest predecessor: the block of
            // lanes that holds it first, from the end, then its place there.
            i = count;
            const Doubles bestLanes{best, best};
            for (; i >= kLanes; i -= kLanes) {
                DoubleMask found{};
                for (std::size_t q = 0; q < kLanes / kDoublesPerVector; ++q) {
                    const int at = i - kLanes + int(q * kDoublesPerVector);
                    const Doubles v = loadDoubles(pastScore + lo + at) - loadDoubles(pastPenalty + at);
                    found |= v == bestLanes;
                }
                if ((found[0] | found[1]) != 0) {
                    break;
                }
            }
            for (--i; valueOf(i) != best; --i) {
            }
            gap = last - i;
        }
        const int from = gap >= 0 ? t - gap : -1;
        const double own = double(coarseOnsets[std::size_t(t)]) / spread;
        if (from >= 0 && best > 0.0) {
            score[std::size_t(t)] = own + best;
            previous[std::size_t(t)] = from;
        } else {
            score[std::size_t(t)] = own;
        }
    }
    int last = n - 1;
    for (int t = std::max(0, n - int(std::lround(periodFrames))); t < n; ++t) {
        if (score[std::size_t(t)] > score[std::size_t(last)]) {
            last = t;
        }
    }
    for (int t = last; t >= 0; t = previous[std::size_t(t)]) {
        beats.push_back(t);
    }
    std::reverse(beats.begin(), beats.end());
    return beats;
}

BeatLine FitBeatLine(const std::vector<double>& numbers, const std::vector<double>& seconds,
                     const std::vector<double>& weights) {
    BeatLine line;
    const std::size_t n = std::min(numbers.size(), seconds.size());
    double sw = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights.empty() ? 1.0 : weights[i];
        if (w > 0.0) {
            sw += w;
            sx += w * numbers[i];
            sy += w * seconds[i];
            ++line.points;
        }
    }
    if (line.points < 2 || !(sw > 0.0)) {
        line.points = 0;
        return line;
    }
    const double mx = sx / sw, my = sy / sw;
    double vxx = 0.0, vxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights.empty() ? 1.0 : weights[i];
        if (w > 0.0) {
            vxx += w * (numbers[i] - mx) * (numbers[i] - mx);
            vxy += w * (numbers[i] - mx) * (seconds[i] - my);
        }
    }
    if (!(vxx > 0.0)) {
        line.points = 0;
        return line;
    }
    line.secondsPerBeat = vxy / vxx;
    line.phaseSeconds = my - line.secondsPerBeat * mx;
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = weights.empty() ? 1.0 : weights[i];
        if (w > 0.0) {
            const double r = seconds[i] - line.TimeOf(numbers[i]);
            ss += w * r * r;
        }
    }
    line.rmsSeconds = std::sqrt(ss / sw);
    return line;
}

bool IsSteadyBeatGrid(std::span<const float> beats) {
    if (beats.size() < 2) {
        return false;
    }
    std::size_t changes = 0;
    for (std::size_t i = 2; i < beats.size(); ++i) {
        const double before = double(beats[i - 1]) - double(beats[i - 2]);
        const double now = double(beats[i]) - double(beats[i - 1]);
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
        if (!(line.secondsPerBeat > 0.0)) {
            continue;
        }
        const double start = std::max(0.0, s.startSeconds);
        for (double k = std::ceil((start - line.phaseSeconds) / line.secondsPerBeat);
             line.TimeOf(k) < s.endSeconds; k += 1.0) {
            const double t = line.TimeOf(k);
            if (t >= start && (beats.empty() || float(t) > beats.back())) {
                beats.push_back(float(t));
            }
        }
    }
    return beats;
}

namespace {

// The grid that follows `periodFrames` through the onsets; no beats when it
// does not stand out of them.
SteadyGrid gridForPeriod(const std::vector<float>& fine, const std::vector<float>& coarse, double periodFrames,
                         double trackSeconds) {
    SteadyGrid grid;
    const std::vector<int> frames = TrackBeatFrames(coarse, periodFrames);
    if (frames.size() < 2 * kMinSectionOnsets) {
        return grid;
    }
    // A coarse frame's onset is the rise within it: its middle stands for it.
    std::vector<double> seconds;
    seconds.reserve(frames.size());
    for (int f : frames) {
        seconds.push_back((double(f) + 0.5) * kCoarseFrameSeconds);
    }
    const std::vector<double> allNumbers = numberBeats(seconds, periodFrames * kCoarseFrameSeconds);
    // Only the beats in steady stretches place the grid; it reaches through
    // the stretches between them with the line of the nearest.
    const WorkBuffer<float> reachBuffer(reachOf(coarse));
    const std::vector<float>& reach = *reachBuffer;
    const std::vector<char> steady = steadyBeats(reach, frames);
    const std::vector<char> mask = steadyFrames(coarse.size(), frames, steady);
    std::vector<double> numbers;
    BeatLine reference;
    {
        // Within a steady run the beats keep their numbers. Each run's line
        // is fitted on its own, and the runs are numbered outwards from the
        // longest, each on the line of its neighbour carried across the gap
        // (the dynamic programming's steps through a stretch without a
        // pulse may miss or add a beat, and may land between the beats).
        std::vector<double> steadySeconds;
        std::vector<std::pair<std::size_t, std::size_t>> runs;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (steady[i] == 0) {
                continue;
            }
            if (runs.empty() || steady[i - 1] == 0) {
                runs.emplace_back(numbers.size(), numbers.size());
            }
            numbers.push_back(allNumbers[i]);
            steadySeconds.push_back(seconds[i]);
            runs.back().second = numbers.size();
        }
        seconds = std::move(steadySeconds);
        std::vector<BeatLine> lines;
        for (const auto& [from, to] : runs) {
            lines.push_back(robustFit({numbers.begin() + std::ptrdiff_t(from), numbers.begin() + std::ptrdiff_t(to)},
                                      {seconds.begin() + std::ptrdiff_t(from), seconds.begin() + std::ptrdiff_t(to)},
                                      {}));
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
            reference = lines[longest];
        }
    }
    if (numbers.size() < 2 * kMinSectionOnsets) {
        grid.confidence = 0.0;
        return grid;
    }

    // Where one strict line fits the steady stretches, their beats are
    // numbered on it (those between its beats fall out of the fit).
    {
        const BeatLine strict = steadyStrictLine(coarse, mask, periodFrames);
        if (strict.secondsPerBeat > 0.0) {
            std::size_t close = 0;
            for (double t : seconds) {
                const double halves = 2.0 * (t - strict.phaseSeconds) / strict.secondsPerBeat;
                close += std::fabs(halves - std::round(halves)) * 0.5 * strict.secondsPerBeat <=
                                 kStrictNumberingSeconds
                             ? 1
                             : 0;
            }
            // Also when the runs' own numbering shows one tempo throughout
            // (a swung song's beats lie off the half-way points).
            std::vector<std::size_t> runCuts;
            splitSections(numbers, seconds, 0, numbers.size(), 0, runCuts);
            if (runCuts.empty() || double(close) >= kStrictNumberingShare * double(seconds.size())) {
                for (std::size_t i = 0; i < seconds.size(); ++i) {
                    numbers[i] = std::round((seconds[i] - strict.phaseSeconds) / strict.secondsPerBeat);
                }
                reference = strict;
            }
        }
    }
    std::vector<std::size_t> cuts;
    splitSections(numbers, seconds, 0, numbers.size(), 0, cuts);
    std::vector<std::size_t> bounds{0};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    bounds.push_back(numbers.size());
    std::vector<GridSection> sections;
    for (std::size_t s = 0; s + 1 < bounds.size(); ++s) {
        const std::size_t from = bounds[s], to = bounds[s + 1];
        GridSection section;
        // One section starts from the longest run's line, so that runs
        // between the beats do not pull it.
        section.line = robustFit({numbers.begin() + std::ptrdiff_t(from), numbers.begin() + std::ptrdiff_t(to)},
                                 {seconds.begin() + std::ptrdiff_t(from), seconds.begin() + std::ptrdiff_t(to)}, {},
                                 bounds.size() == 2 ? &reference : nullptr);
        if (!(section.line.secondsPerBeat > 0.0)) {
            continue;
        }
        // Sections meet half-way between their outer beats; the first reaches
        // back to the start and the last on to the end.
        section.startSeconds = from == 0 ? 0.0 : 0.5 * (seconds[from - 1] + seconds[from]);
        section.endSeconds = to == numbers.size() ? trackSeconds : 0.5 * (seconds[to - 1] + seconds[to]);
        sections.push_back(section);
    }
    // Refined sections keep their line; one with too few onsets gives its
    // stretch to the section before it (or the one after, for the first).
    std::vector<GridSection> kept;
    for (GridSection& section : sections) {
        const std::size_t onsets = refineSection(fine, mask, section);
        if (onsets >= kMinSectionOnsets) {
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
    if (kept.empty()) {
        return grid;
    }
    kept.back().endSeconds = trackSeconds;

    std::vector<float> beats = LayGridBeats(kept);
    grid.confidence = steadyConfidence(reach, mask, beats);
    if (grid.confidence < kGridConfidenceThreshold) {
        return grid;
    }
    grid.beats = std::move(beats);
    const auto longest = std::max_element(kept.begin(), kept.end(), [](const GridSection& a, const GridSection& b) {
        return a.endSeconds - a.startSeconds < b.endSeconds - b.startSeconds;
    });
    grid.secondsPerBeat = longest->line.secondsPerBeat;
    grid.sections = std::move(kept);
    return grid;
}

} // namespace

namespace {

// A grid faster than any tempo the engine shows keeps every other beat (the
// engine shows half its tempo): in each section the half whose beats carry
// the stronger kicks.
void halveFastGrid(const BandEnvelopes& envelopes, SteadyGrid& grid) {
    const LentRises lentRises(BandOnsetRises(envelopes));
    const WorkBuffer<float> kicksBuffer(WeighBands(lentRises.rises, kKickBandWeights));
    const std::vector<float>& kicks = *kicksBuffer;
    for (GridSection& section : grid.sections) {
        const std::vector<float> beats = LayGridBeats({section});
        if (beats.empty()) {
            continue;
        }
        std::array<double, 2> strength{};
        for (std::size_t i = 0; i < beats.size(); ++i) {
            strength[i % 2] += strongestOnsetNear(kicks, double(beats[i]), kFloorKickSearchSeconds).strength;
        }
        BeatLine& line = section.line;
        const double first = std::round((double(beats.front()) - line.phaseSeconds) / line.secondsPerBeat);
        line.phaseSeconds = line.TimeOf(first + (strength[1] > strength[0] ? 1.0 : 0.0));
        line.secondsPerBeat *= 2.0;
    }
    grid.secondsPerBeat *= 2.0;
    grid.beats = LayGridBeats(grid.sections);
}

SteadyGrid findSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat);

} // namespace

SteadyGrid FindSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat) {
    SteadyGrid grid = findSteadyGrid(envelopes, hintSecondsPerBeat);
    if (grid.beats.size() >= 2 && 60.0 / grid.secondsPerBeat > kGridShownFastestBpm) {
        halveFastGrid(envelopes, grid);
    }
    return grid;
}

namespace {

SteadyGrid findSteadyGrid(const BandEnvelopes& envelopes, double hintSecondsPerBeat) {
    const double trackSeconds = double(envelopes.FrameCount()) * BandEnvelopes::kFrameSeconds;
    if (trackSeconds < kShortestGridTrackSeconds) {
        return {};
    }
    // Every buffer as long as the track comes from the thread's work area
    // and goes back to it at the end.
    const LentRises lentRises(BandOnsetRises(envelopes));
    const BandRises& rises = lentRises.rises;
    const WorkBuffer<float> fineBuffer(WeighBands(rises, kBeatBandWeights));
    const std::vector<float>& fine = *fineBuffer;
    const WorkBuffer<float> coarseBuffer(smoothCoarse(fine));
    const std::vector<float>& coarse = *coarseBuffer;
    const WorkBuffer<float> tempoOnsetsBuffer(smoothCoarse(*WorkBuffer<float>(WeighBands(rises, kTempoBandWeights))));
    const std::vector<float>& tempoOnsets = *tempoOnsetsBuffer;
    const double hintFrames = hintSecondsPerBeat > 0.0 ? hintSecondsPerBeat / kCoarseFrameSeconds : 0.0;
    // The chain detector's period first, when the onsets support it; then
    // the onsets' own best period.
    const OnsetAutocorrelation autocorrelation = AutocorrelateOnsets(tempoOnsets);
    const double kept = BeatPeriodFrames(autocorrelation, hintFrames);
    const double own = hintFrames > 0.0 ? BeatPeriodFrames(autocorrelation, 0.0) : kept;
    SteadyGrid grid;
    double builtFrom = kept;
    if (kept > 0.0) {
        grid = gridForPeriod(fine, coarse, kept, trackSeconds);
    }
    if (grid.beats.empty() && own > 0.0 && own != kept) {
        SteadyGrid second = gridForPeriod(fine, coarse, own, trackSeconds);
        if (!second.beats.empty() || second.confidence > grid.confidence) {
            grid = std::move(second);
            builtFrom = own;
        }
    }
    if (grid.beats.size() >= 2) {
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
        const WorkBuffer<float> accentsBuffer(AccentStrength(envelopes));
        const std::vector<float>& accents = *accentsBuffer;
        const auto [gathered, threeQuarter] =
            strictGridAccents<2>(accents, grid.sections, {1.0, kThreeQuarterBeat});
        double period = 0.0;
        if (threeQuarter > gathered) {
            period = kThreeQuarterBeat * grid.secondsPerBeat / kCoarseFrameSeconds;
        } else {
            // The grid's period may have strayed from the one it was built
            // from: both are tried, each refined on the accents.
            const double fitted = grid.secondsPerBeat / kCoarseFrameSeconds;
            StrictPeriod longer = bestStrictPeriod(accents, fitted / kThreeQuarterBeat);
            if (builtFrom > 0.0 && std::fabs(builtFrom / fitted - 1.0) > kStrictPeriodReach) {
                const StrictPeriod tried = bestStrictPeriod(accents, builtFrom / kThreeQuarterBeat);
                if (tried.strength > longer.strength) {
                    longer = tried;
                }
            }
            if (longer.strength > kSingleAccentLongerGridGain * gathered) {
                period = longer.frames;
            }
        }
        if (period > 0.0) {
            SteadyGrid other = gridForPeriod(fine, coarse, period, trackSeconds);
            if (!other.beats.empty()) {
                grid = std::move(other);
            }
        }
    }
    if (grid.beats.size() >= 2 && 60.0 / grid.secondsPerBeat < kGridDoubledBelowBpm) {
        // Slower than any tempo the engine shows: a grid on every other beat
        // of a pattern that repeats every two bars, or one whose beat is four
        // thirds of the true one (three of them make a bar, which lines up
        // with every bar's pattern). Twice the tempo is taken when
        // its extra beats carry onsets too; else the best period among the
        // tempi the engine shows, when its grid stands out at least as well.
        SteadyGrid doubled = gridForPeriod(fine, coarse, 0.5 * grid.secondsPerBeat / kCoarseFrameSeconds, trackSeconds);
        if (!doubled.beats.empty() && weakerAlternateConfidence(coarse, doubled.beats) >= kGridConfidenceThreshold) {
            grid = std::move(doubled);
        } else {
            const double shown = BeatPeriodFrames(autocorrelation, 0.0, kGridDoubledBelowBpm, kGridShownFastestBpm);
            SteadyGrid other = shown > 0.0 ? gridForPeriod(fine, coarse, shown, trackSeconds) : SteadyGrid{};
            if (!other.beats.empty() && other.confidence >= grid.confidence) {
                grid = std::move(other);
            }
        }
    }
    if (grid.beats.size() >= 2 && !IsFourOnTheFloor(*WorkBuffer<float>(WeighBands(rises, kKickBandWeights)), grid.beats)) {
        // Moves every section by `beats` of its beat, then onto the onsets
        // there (a swung off-beat is not the middle of its beat); the period,
        // fitted to the strongest onsets, stays. The beat moves onto onsets
        // in the mids and highs, which the move's test rests on: the lows'
        // rise lags behind a snare's.
        const WorkBuffer<float> settleBuffer(WeighBands(rises, kSettleBandWeights));
        const std::vector<float>& settle = *settleBuffer;
        auto moveGrid = [&](double beats) {
            for (GridSection& section : grid.sections) {
                section.line.phaseSeconds += beats * section.line.secondsPerBeat;
                GridSection settled = section;
                settled.line.phaseSeconds +=
                    bestShift(settle, section, kOffBeatSearchBeats * section.line.secondsPerBeat);
                if (refineSectionPhase(settle, settled) >= kMinSectionOnsets) {
                    section = settled;
                }
            }
            grid.beats = LayGridBeats(grid.sections);
        };
        // The hi-hats' onset strength at the grid's beats moved by a
        // fraction of a beat.
        const WorkBuffer<float> hatsBuffer(WeighBands(rises, kHatBandWeights));
        const std::vector<float>& hats = *hatsBuffer;
        auto hatsAt = [&](double beats, double searchBeats) {
            return onsetStrengthAt(hats, grid.beats, beats * grid.secondsPerBeat, searchBeats * grid.secondsPerBeat);
        };
        // Swing delays the off-beat and never brings it early: when the
        // onsets between the grid's beats gather early of the half-way point,
        // the grid sits on swung off-beats (a swung pattern's kicks there
        // outweigh, in the lows, its one kick on the beat and the backbeat's
        // snares), and the beats are those onsets. This rests on the onsets'
        // times alone, which survive clipping; the hi-hat tests below do not
        // hold for a clipped master, whose highs rise with every kick and
        // bass note. A grid moved onto the beat this way is done.
        InBetweenOnsets between = inBetweenOnsets(fine, grid.beats);
        if (between.swung && between.atBeats < 0.5) {
            moveGrid(between.atBeats);
            return grid;
        }
        // A grid at half the tempo of a busy pattern (drum and bass) can
        // settle on syncopated kicks a quarter of its beat off the true
        // beats, which the hi-hats and snares mark, at its quarter and three
        // quarter points. The grid moves to the one of the two with the
        // stronger onsets, when the quarter points also carry the drums: a
        // true beat there has its kick or snare, clearly more than the grid's
        // half-way point, then an off-beat. (Hi-hats alone do not tell: a
        // clipped master's highs rise with the swung kicks and bass notes,
        // and their distortion reaches to the quarter points.)
        const double onHalves = hatsAt(0.0, kQuarterSearchBeats) + hatsAt(0.5, kQuarterSearchBeats);
        const double offHalves = hatsAt(0.25, kQuarterSearchBeats) + hatsAt(0.75, kQuarterSearchBeats);
        bool movedByQuarter = false;
        if (offHalves > kQuarterSwitchRatio * onHalves) {
            const double quarter =
                hatsAt(0.75, kQuarterSearchBeats) > hatsAt(0.25, kQuarterSearchBeats) ? 0.75 : 0.25;
            auto drumsAt = [&](double beats) {
                return onsetStrengthAt(fine, grid.beats, beats * grid.secondsPerBeat,
                                       kQuarterSearchBeats * grid.secondsPerBeat);
            };
            if (std::max(drumsAt(0.25), drumsAt(0.75)) >= kQuarterDrumsOverHalfRatio * drumsAt(0.5)) {
                moveGrid(quarter);
                movedByQuarter = true;
                between = inBetweenOnsets(fine, grid.beats);
            }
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
        if (hatsAt(0.5, kOffBeatSearchBeats) > kOffBeatSwitchRatio * hatsAt(0.0, kOffBeatSearchBeats)) {
            moveGrid(0.5);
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
        const WorkBuffer<float> snaresBuffer(WeighBands(rises, kSnareBandWeights));
        const WorkBuffer<float> kicksBuffer(WeighBands(rises, kKickBandWeights));
        const double search = kOffBeatSearchBeats * grid.secondsPerBeat;
        const double kicksOnBeats = onsetStrengthAt(*kicksBuffer, grid.beats, 0.0, search);
        const double kicksBetween = onsetStrengthAt(*kicksBuffer, grid.beats, 0.5 * grid.secondsPerBeat, search);
        if (kicksOnBeats < kBackbeatKicksOnBeatRatio * kicksBetween &&
            backbeatBetweenBeats(*snaresBuffer, grid.beats, grid.secondsPerBeat, search)) {
            moveGrid(0.5);
        }
    }
    return grid;
}

} // namespace

bool IsFourOnTheFloor(const std::vector<float>& kicks, const std::vector<float>& beats) {
    std::vector<double> strengths;
    strengths.reserve(beats.size());
    for (float b : beats) {
        strengths.push_back(strongestOnsetNear(kicks, double(b), kFloorKickSearchSeconds).strength);
    }
    if (strengths.empty()) {
        return false;
    }
    std::vector<double> sorted = strengths;
    std::sort(sorted.begin(), sorted.end());
    const double strong = sorted[std::size_t(kFloorStrongQuantile * double(sorted.size() - 1))];
    // Counted only where the drums play (within a few beats of a kick): an
    // intro, a breakdown or an outro without drums does not count against it.
    auto isKick = [&](double v) { return v >= kFloorKickShareOfStrong * strong && v > 0.0; };
    const auto n = std::ptrdiff_t(strengths.size());
    std::vector<std::ptrdiff_t> kicksUpTo(strengths.size() + 1, 0);
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        kicksUpTo[std::size_t(i + 1)] = kicksUpTo[std::size_t(i)] + (isKick(strengths[std::size_t(i)]) ? 1 : 0);
    }
    std::size_t counted = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - kFloorDrumsReachBeats);
        const std::ptrdiff_t hi = std::min(n, i + kFloorDrumsReachBeats + 1);
        const bool kickBefore = kicksUpTo[std::size_t(i + 1)] - kicksUpTo[std::size_t(lo)] > 0;
        const bool kickAfter = kicksUpTo[std::size_t(hi)] - kicksUpTo[std::size_t(i)] > 0;
        counted += kickBefore && kickAfter ? 1 : 0;
    }
    if (counted == 0) {
        return false;
    }
    return double(kicksUpTo.back()) >= kFloorBeatsWithKick * double(counted);
}

} // namespace tw

/*
 * Turns beat times into straight lines of beat number against time. Beats are numbered first,
 * since both the robust fit and the splitting work on those numbers. The weighted least squares
 * fit underlies both; it reports failure as a period of 0, which the robust fit checks before it
 * trusts a line. Splitting works down recursively, comparing one line over a range with the best
 * pair of lines.
 */
#include "engine/analysis/grid/LineFit.h"

#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {
namespace {

// Starts at infinity so that the first candidate split is taken.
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
    // With all weights 1, the squared rms times the point count gives back the sum of squares.
    return line.rmsSeconds * line.rmsSeconds * double(to - from);
}

} // namespace

// The slope comes from deviations about the weighted means, and the line passes through those
// means. Numbers 0, 1, 2 at 1.0, 1.5, 2.0 s give 1.0 / 2.0 = 0.5 s per beat and phase 1.5 - 0.5 =
// 1.0 s. Weights, when given, must cover every point used.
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
    // Points that all share one number have no spread, and the slope would divide by zero.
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

namespace grid {

// Numbers the beats: each gap counts as the nearest whole number of periods (at least one).
std::vector<double> NumberBeats(const std::vector<double>& seconds, double secondsPerBeat) {
    std::vector<double> numbers(seconds.size(), 0.0);
    for (std::size_t i = 1; i < seconds.size(); ++i) {
        // At 0.5 s per beat a gap of 1.02 s counts as 2 beats. A gap of 0.1 s rounds to 0 and is
        // raised to 1, so no two beats share a number.
        numbers[i] =
            numbers[i - 1] + std::max(1.0, std::round((seconds[i] - seconds[i - 1]) / secondsPerBeat));
    }
    return numbers;
}

// A line fitted again and again to the points close to it.
BeatLine RobustFit(const std::vector<double>& numbers, const std::vector<double>& seconds,
                   std::vector<double> weights, const LineFitTuning& tuning, const BeatLine* start) {
    if (weights.empty()) {
        weights.assign(numbers.size(), 1.0);
    }
    std::vector<double> used = weights;
    BeatLine line =
        start != nullptr && start->secondsPerBeat > 0.0 ? *start : FitBeatLine(numbers, seconds, used);
    for (int round = 0; round < tuning.robustFitRounds && line.secondsPerBeat > 0.0; ++round) {
        // The factor 1.4826 turns a median absolute deviation into a standard deviation for normal
        // noise. By the default tuning a median of 4 ms gives a limit of about 17.8 ms, while 2 ms
        // gives 8.9 ms and the 15 ms floor holds instead.
        std::vector<double> deviations;
        deviations.reserve(numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            deviations.push_back(std::fabs(seconds[i] - line.TimeOf(numbers[i])));
        }
        // From a given line, the first round keeps only the points close to
        // it (most may lie between its beats).
        const double limit = round == 0 && start != nullptr && start->secondsPerBeat > 0.0
                                 ? tuning.startLineReachSeconds
                                 : std::max(tuning.outlierFloorSeconds,
                                            tuning.outlierDeviations * 1.4826 * Median(deviations));
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // Taken from the original weights, so a point left out in one round can return when
            // the line moves closer to it.
            used[i] = deviations[i] <= limit ? weights[i] : 0.0;
        }
        const BeatLine next = FitBeatLine(numbers, seconds, used);
        // When too few points remain for a fit, the last usable line is kept.
        if (!(next.secondsPerBeat > 0.0)) {
            break;
        }
        line = next;
    }
    return line;
}

// Splits points [from, to) into sections of steady tempo; appends the section
// boundaries (point indices) found inside.
void SplitSections(const std::vector<double>& n, const std::vector<double>& t, std::size_t from,
                   std::size_t to, int depth, std::vector<std::size_t>& cuts, const LineFitTuning& tuning) {
    // Both halves need the minimum length, so by default a range under 48 beats stays whole.
    if (depth >= tuning.maxSplitDepth || to - from < 2 * tuning.minSectionBeats) {
        return;
    }
    BeatLine whole;
    const double wholeMisfit = misfitOf(n, t, from, to, &whole);
    if (whole.rmsSeconds < tuning.splitMinMisfitSeconds) {
        return;
    }
    // Prefix sums make each candidate split cost O(1).
    const std::size_t m = to - from;
    std::vector<double> s1(m + 1), sn(m + 1), st(m + 1), snn(m + 1), snt(m + 1), stt(m + 1);
    for (std::size_t i = 0; i < m; ++i) {
        // Measured from the range's first point, which keeps the squared sums small and their
        // differences more exact.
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
        // The misfit left after the best line is vy - cxy² / vx; rounding can push it just below
        // 0, hence the clamp.
        return vx > 0.0 ? std::max(0.0, vy - cxy * cxy / vx) : vy;
    };
    Split best;
    for (std::size_t k = tuning.minSectionBeats; k + tuning.minSectionBeats <= m; ++k) {
        const double misfit = sse(0, k, nullptr) + sse(k, m, nullptr);
        if (misfit < best.misfit) {
            best = {k, misfit};
        }
    }
    // Two lines fit at least as well as one, so a small gain proves no tempo change.
    if (!(best.misfit < tuning.splitKeepsMisfitFraction * wholeMisfit)) {
        return;
    }
    double left = 0.0, right = 0.0;
    sse(0, best.at, &left);
    sse(best.at, m, &right);
    // By default, 0.500 s to 0.512 s (2.4 %) splits, while 0.508 s (1.6 %) does not. This also
    // turns down a mere jump in phase at an unchanged period.
    if (!(left > 0.0) || std::fabs(right - left) / left < tuning.splitMinPeriodChange) {
        return;
    }
    // Left part, own cut, then right part: this order keeps the appended cuts ascending. From
    // depth 0 with a limit of 3, at most 1 + 2 + 4 = 7 cuts result.
    SplitSections(n, t, from, from + best.at, depth + 1, cuts, tuning);
    cuts.push_back(from + best.at);
    SplitSections(n, t, from + best.at, to, depth + 1, cuts, tuning);
}

} // namespace grid
} // namespace tw

/*
 * Finds the beat period of an onset curve from its autocorrelation. AutocorrelateOnsets works out
 * the lags once; BeatPeriodFrames then scores each candidate lag by the sum at its multiples,
 * picks the best peak and refines it to a fraction of a frame. FindStartPeriods runs that search
 * on the same autocorrelation with the hint and without it, so a caller can compare the two
 * answers.
 */
#include "engine/analysis/grid/BeatPeriod.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/OnsetEnvelopeMath.h"
#include "engine/analysis/grid/OnsetSearch.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// The weight is looked up by tempo, so the period is turned into beats per minute first: 0.5 s
// gives 120.
double tempoWeight(double periodSeconds, const PeriodTuning& tuning) {
    return LogNormalTempoWeight(60.0 / periodSeconds, tuning.preferredBpm, tuning.tempoSpreadOctaves);
}

} // namespace

// The mean is taken off first, so that a constant level adds nothing to the lags. Lags that no
// comb reads, and those not shorter than the curve, stay 0.
OnsetAutocorrelation AutocorrelateOnsets(const std::vector<float>& coarseOnsets) {
    OnsetAutocorrelation out;
    out.frames = coarseOnsets.size();
    const auto minLag = std::size_t(std::floor(60.0 / kGridFastestBpm / kCoarseFrameSeconds));
    const auto maxLag = std::size_t(std::ceil(60.0 / kGridSlowestBpm / kCoarseFrameSeconds));
    const std::size_t n = coarseOnsets.size();
    const double average = grid::Mean(coarseOnsets);
    WorkBuffer<float> xBuffer(n);
    std::vector<float>& x = *xBuffer;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = float(double(coarseOnsets[i]) - average);
    }
    // The highest index marked below is kCombMultiples * (maxLag + 1), which fits into lags + 1
    // values.
    const std::size_t lags = kCombMultiples * (maxLag + 1) + 1;
    out.values.assign(lags + 1, 0.0);
    // Only the lags a comb looks at: the multiples of the periods searched
    // and of their neighbours.
    std::vector<bool> wanted(lags + 1, false);
    // Starts one lag early and ends one late because the peak test and the parabola read both
    // neighbours of a candidate.
    for (std::size_t lag = minLag > 1 ? minLag - 1 : 0; lag <= maxLag + 1; ++lag) {
        for (std::size_t m = 1; m <= kCombMultiples; ++m) {
            wanted[m * lag] = true;
        }
    }
    for (std::size_t lag = 0; lag <= lags && lag < n; ++lag) {
        if (!wanted[lag]) {
            continue;
        }
        // Divided by the number of overlapping pairs, so that a long lag is not marked down for
        // having fewer of them.
        out.values[lag] = double(LaggedProductSum<float, 16>(x.data(), n, lag)) / double(n - lag);
    }
    return out;
}

double BeatPeriodFrames(const OnsetAutocorrelation& autocorrelation, double hintFrames, double slowestBpm,
                        double fastestBpm, const PeriodTuning& tuning) {
    const auto minLag = std::size_t(std::floor(60.0 / fastestBpm / kCoarseFrameSeconds));
    const auto maxLag = std::size_t(std::ceil(60.0 / slowestBpm / kCoarseFrameSeconds));
    // The curve must hold at least four of the slowest periods, and the largest comb index, that
    // of lag maxLag + 1, must lie inside the values.
    if (autocorrelation.frames < 4 * maxLag ||
        kCombMultiples * (maxLag + 1) >= autocorrelation.values.size()) {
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
    // The weight only ranks the peaks; where a peak lies is decided on the bare comb, here and in
    // the parabola.
    auto score = [&](std::size_t lag) {
        return tempoWeight(double(lag) * kCoarseFrameSeconds, tuning) * comb(lag);
    };
    auto isPeak = [&](std::size_t lag) {
        return comb(lag) >= comb(lag - 1) && comb(lag) >= comb(lag + 1);
    };
    std::size_t best = 0;
    // Lag 0 is left out: `lag - 1` would wrap around, and a `best` of 0 stands for no peak yet. On
    // equal scores the shorter lag stays.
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
        // With a hintSearchFraction of 0.25, a hint of 40 frames searches lags 30 to 50, cut to
        // the allowed range. A hint far outside it leaves the loop empty and `kept` at 0.
        const auto lo =
            std::size_t(std::max(double(minLag), std::floor(hintFrames * (1.0 - tuning.hintSearchFraction))));
        const auto hi =
            std::size_t(std::min(double(maxLag), std::ceil(hintFrames * (1.0 + tuning.hintSearchFraction))));
        for (std::size_t lag = std::max<std::size_t>(lo, 1); lag <= hi; ++lag) {
            if (isPeak(lag) && (kept == 0 || score(lag) > score(kept))) {
                kept = lag;
            }
        }
        // The hint must name the same beat as the best peak or an octave of it.
        const double ratio = double(kept) / double(best);
        const bool related = std::fabs(ratio - 1.0) < tuning.hintSearchFraction;
        // The peak near the hint may score somewhat lower than the best one and still win, down to
        // hintKeptScoreFraction of its score.
        if (kept != 0 && related && score(kept) >= tuning.hintKeptScoreFraction * score(best)) {
            best = kept;
        }
    }
    // A parabola through the peak and its neighbours places it between frames.
    const double a = comb(best - 1), b = comb(best), c = comb(best + 1);
    const double curve = a - 2.0 * b + c;
    // Comb values 2, 4, 3 give a curve of -3 and a shift of about +0.17, towards the higher
    // neighbour. A flat top has no curve to divide by and keeps the whole lag.
    const double shift = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return double(best) + shift;
}

namespace grid {

StartPeriods FindStartPeriods(const std::vector<float>& tempoOnsets, double hintSecondsPerBeat,
                              const PeriodTuning& tuning) {
    StartPeriods out;
    const double hintFrames = hintSecondsPerBeat > 0.0 ? hintSecondsPerBeat / kCoarseFrameSeconds : 0.0;
    out.autocorrelation = AutocorrelateOnsets(tempoOnsets);
    out.kept = BeatPeriodFrames(out.autocorrelation, hintFrames, kGridSlowestBpm, kGridFastestBpm, tuning);
    // Without a hint the second search would repeat the first, so its result is reused.
    out.own = hintFrames > 0.0
                  ? BeatPeriodFrames(out.autocorrelation, 0.0, kGridSlowestBpm, kGridFastestBpm, tuning)
                  : out.kept;
    return out;
}

} // namespace grid
} // namespace tw

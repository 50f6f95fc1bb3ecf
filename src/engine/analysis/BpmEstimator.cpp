#include "engine/analysis/BpmEstimator.h"

#include "engine/analysis/AnalysisWorkArea.h"
#include "engine/analysis/FloatLanes.h"
#include "engine/analysis/OnsetEnvelopeMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace tw {
namespace {

// Levels below this count as silence in the onset envelope.
constexpr double kLevelFloor = 1e-8;

// The log-normal weight of a tempo around the preferred one.
double TempoWeight(double bpm) {
    return LogNormalTempoWeight(bpm, BpmEstimator::kPreferredBpm, BpmEstimator::kTempoSpreadOctaves);
}

// How much the lows' rises count beside the whole signal's: enough for a bare
// low kick under a pad, not so much that a kick off the beat sets the tempo.
constexpr double kLowBandWeight = 0.5;
// The longest multiple of the beat the comb looks at (a bar of four).
constexpr std::size_t kCombBeats = 4;
// How much the two- and four-beat correlations count beside the beat's.
constexpr double kCombWeight = 0.5;

// The one-pole low-pass coefficient for kLowCutoffHz.
double LowPassCoefficient() {
    const double rateHz = double(BpmEstimator::kSampleRateHz) / BpmEstimator::kLowGroupFrames;
    return 1.0 - std::exp(-2.0 * std::numbers::pi * BpmEstimator::kLowCutoffHz / rateHz);
}

} // namespace

float CorrectThirdTempo(float bpm, const float* beatSeconds, int count) {
    if (!(bpm > 0.0f) || beatSeconds == nullptr || count < kThirdTempoMinBeats) {
        return bpm;
    }
    std::vector<float> spacing;
    spacing.reserve(std::size_t(count - 1));
    for (int i = 1; i < count; ++i) {
        spacing.push_back(beatSeconds[i] - beatSeconds[i - 1]);
    }
    std::nth_element(spacing.begin(), spacing.begin() + std::ptrdiff_t(spacing.size() / 2), spacing.end());
    const float median = spacing[spacing.size() / 2];
    if (!(median > 0.0f)) {
        return bpm;
    }
    const float tripled = 3.0f * bpm;
    return std::fabs(60.0f / median - tripled) < kThirdTempoTolerance * tripled ? tripled : bpm;
}

void BpmEstimator::inputSamples(const float* samples, unsigned frames) {
    if (samples == nullptr) {
        return;
    }
    unsigned i = 0;
    while (i < frames) {
        if (hopFill_ == 0 && frames - i >= kHopFrames) {
            AddHop(samples + 2 * std::size_t(i));
            i += kHopFrames;
            continue;
        }
        pending_[2 * hopFill_] = samples[2 * std::size_t(i)];
        pending_[2 * hopFill_ + 1] = samples[2 * std::size_t(i) + 1];
        ++i;
        if (++hopFill_ == kHopFrames) {
            AddHop(pending_.data());
            hopFill_ = 0;
        }
    }
}

void BpmEstimator::AddHop(const float* hop) {
    constexpr unsigned kGroups = kHopFrames / kLowGroupFrames;
    static const float lowCoefficient = float(LowPassCoefficient());
    // A group's four frames in the lanes of a vector: independent sums of
    // squares per lane, so that they need not wait on each other.
    static_assert(kLowGroupFrames == 4);
    FloatLanes squares{};
    float lowSquares = 0.0f;
    for (unsigned g = 0; g < kGroups; ++g) {
        const FloatLanes mono = MonoOfFourFrames(hop + 2 * kLowGroupFrames * g);
        squares += mono * mono;
        const float groupSum = ((mono[0] + mono[1]) + mono[2]) + mono[3];
        low_ += lowCoefficient * (groupSum / float(kLowGroupFrames) - low_);
        lowSquares += low_ * low_;
    }
    const float sum = ((squares[0] + squares[1]) + squares[2]) + squares[3];
    levels_.push_back(sum / float(kHopFrames));
    lowLevels_.push_back(lowSquares / float(kGroups));
}

float BpmEstimator::getBpm() const {
    return BpmOfFirstHops(levels_.size());
}

float BpmEstimator::BpmOfFirstHops(std::size_t hops) const {
    return BpmOfLevels(levels_, lowLevels_, hops);
}

float BpmOfLevels(const std::vector<float>& levels, const std::vector<float>& lowLevels, std::size_t hops) {
    hops = std::min({hops, levels.size(), lowLevels.size()});
    WorkBuffer<float> onsetsBuffer(hops);
    std::vector<float>& onsets = *onsetsBuffer;
    // The levels' logarithms all at once, in vector lanes.
    WorkBuffer<float> logsBuffer(hops);
    WorkBuffer<float> lowLogsBuffer(hops);
    float* logs = logsBuffer->data();
    float* lowLogs = lowLogsBuffer->data();
    for (std::size_t i = 0; i < hops; ++i) {
        logs[i] = float(double(levels[i]) + kLevelFloor);
        lowLogs[i] = float(double(lowLevels[i]) + kLevelFloor);
    }
    NaturalLogsInPlace(logs, hops);
    NaturalLogsInPlace(lowLogs, hops);
    for (std::size_t i = 1; i < hops; ++i) {
        onsets[i] = std::max(logs[i] - logs[i - 1], 0.0f) +
                    float(kLowBandWeight) * std::max(lowLogs[i] - lowLogs[i - 1], 0.0f);
    }
    return float(TempoOfOnsetEnvelope(onsets, BpmEstimator::kEnvelopeRateHz));
}

namespace {

// The normalised autocorrelation of `x` (mean removed) at any lag, per
// overlapping pair so that long lags are not penalised, worked out when
// asked; Flat() when `x` has no energy.
class Autocorrelation {
public:
    // Works on a copy of `x`, or on `x` itself when given one taken from the
    // thread's work area.
    explicit Autocorrelation(const std::vector<float>& x)
        : Autocorrelation(AnalysisWorkArea::ThisThread().Take<float>(0, x.size()), x) {}
    explicit Autocorrelation(std::vector<float>&& taken) : Autocorrelation(std::move(taken), {}) {}
    ~Autocorrelation() { AnalysisWorkArea::ThisThread().Give(std::move(x_)); }
    Autocorrelation(const Autocorrelation&) = delete;
    Autocorrelation& operator=(const Autocorrelation&) = delete;
    bool Flat() const { return !(energy_ > 0.0); }
    double At(std::size_t lag) const { return raw(lag) / energy_; }

private:
    Autocorrelation(std::vector<float>&& taken, const std::vector<float>& copied) : x_(std::move(taken)) {
        if (!copied.empty()) {
            x_.assign(copied.begin(), copied.end());
        }
        const std::size_t n = x_.size();
        if (n == 0) {
            return;
        }
        const double mean = std::accumulate(x_.begin(), x_.end(), 0.0) / double(n);
        for (float& v : x_) {
            v -= float(mean);
        }
        energy_ = raw(0);
    }

    double raw(std::size_t lag) const {
        const std::size_t count = x_.size() - lag;
        return double(LaggedProductSum<float, 16>(x_.data(), x_.size(), lag)) / double(count);
    }

    std::vector<float> x_;
    double energy_ = 0.0;
};

} // namespace

double TempoOfOnsetEnvelope(const std::vector<float>& onsets, double rateHz) {
    const std::size_t n = onsets.size();
    const auto shortest = std::size_t(std::floor(60.0 * rateHz / BpmEstimator::kFastestBpm));
    const auto longest = std::size_t(std::ceil(60.0 * rateHz / BpmEstimator::kSlowestBpm)) + 1;
    if (n < 4 * kCombBeats * longest || shortest < 2) {
        return 0.0;
    }
    // The envelope smoothed over three values, so that a period that is not
    // a whole number of values still lines its onsets up.
    WorkBuffer<float> xBuffer(n);
    std::vector<float>& x = *xBuffer;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        x[i] = (onsets[i - 1] + 2.0f * onsets[i] + onsets[i + 1]) * 0.25f;
    }
    const Autocorrelation whole(x);
    if (whole.Flat()) {
        return 0.0;
    }
    std::vector<double> r(longest + 2, 0.0);
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
        r[lag] = whole.At(lag);
    }
    // A lag's comb: the correlation at two and at four beats too (the
    // envelope at half and a quarter of the rate, at the same lag), so that
    // a bar's pattern of syncopated kicks points to its beat; worked out at
    // the peaks alone.
    const Autocorrelation twice(SumsOfConsecutive(x, 2));
    const Autocorrelation fourTimes(SumsOfConsecutive(x, kCombBeats));
    auto combAt = [](const Autocorrelation& a, std::size_t lag) { return a.Flat() ? 0.0 : a.At(lag); };
    std::size_t best = 0;
    double bestScore = 0.0;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
        if (r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) {
            continue;
        }
        const double comb = r[lag] + kCombWeight * (combAt(twice, lag) + combAt(fourTimes, lag));
        const double score = comb * TempoWeight(60.0 * rateHz / double(lag));
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    if (best == 0 || r[best] < BpmEstimator::kMinPeakCorrelation) {
        return 0.0;
    }
    // A parabola through the peak and its neighbours.
    const double a = r[best - 1];
    const double b = r[best];
    const double c = r[best + 1];
    const double curve = a - 2.0 * b + c;
    const double offset = curve < 0.0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0.0;
    return 60.0 * rateHz / (double(best) + offset);
}

} // namespace tw

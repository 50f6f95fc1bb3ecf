#include "engine/analysis/BandEnvelopes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

// The quality factor of a Butterworth second-order section.
constexpr double kButterworthQ = 0.70710678118654752;
static_assert(BandEnvelopes::kFramePairs % 4 == 0);
// Room for about four minutes before the first reallocation.
constexpr std::size_t kReservedFrames = std::size_t(240.0 * BandEnvelopes::kSampleRateHz) /
                                        BandEnvelopes::kFrameSamples;

} // namespace

LowPassBiquad::LowPassBiquad(double cutoffHz, double sampleRateHz) {
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRateHz;
    const double alpha = std::sin(w) / (2.0 * kButterworthQ);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    b0 = (1.0 - c) * 0.5 / a0;
    b1 = (1.0 - c) / a0;
    b2 = b0;
    a1 = -2.0 * c / a0;
    a2 = (1.0 - alpha) / a0;
}

BandEnvelopes::BandEnvelopes()
    : low_(kLowTopHz, kSampleRateHz / kFilterDecimation), mid_(kMidTopHz, kSampleRateHz / kFilterDecimation) {
    for (std::vector<float>& e : energies_) {
        e.reserve(kReservedFrames);
    }
    whole_.reserve(kReservedFrames);
    pairMeans_.resize(kChunkPairs);
    pairSpreads_.resize(kChunkPairs);
    filtered_.resize(kChunkPairs);
}

void BandEnvelopes::Process(const float* interleaved, std::size_t frames) {
    if (interleaved == nullptr) {
        return;
    }
    auto mono = [interleaved](std::size_t f) {
        return 0.5 * (double(interleaved[2 * f]) + double(interleaved[2 * f + 1]));
    };
    std::size_t i = 0;
    if (halfPairWaiting_ && frames > 0) {
        addPair(halfPairFirst_, mono(0));
        halfPairWaiting_ = false;
        i = 1;
    }
    while (frames - i >= 2) {
        const std::size_t take = std::min<std::size_t>(kChunkPairs - pairCount_, (frames - i) / 2);
        const float* in = interleaved + 2 * i;
        double* means = pairMeans_.data() + pairCount_;
        double* spreads = pairSpreads_.data() + pairCount_;
        for (std::size_t k = 0; k < take; ++k) {
            const double first = 0.5 * (double(in[4 * k]) + double(in[4 * k + 1]));
            const double second = 0.5 * (double(in[4 * k + 2]) + double(in[4 * k + 3]));
            means[k] = 0.5 * (first + second);
            const double half = 0.5 * (first - second);
            spreads[k] = half * half;
        }
        pairCount_ += take;
        i += 2 * take;
        if (pairCount_ == kChunkPairs) {
            RunChunk(kChunkPairs);
            pairCount_ = 0;
        }
    }
    if (i < frames) {
        halfPairFirst_ = mono(i);
        halfPairWaiting_ = true;
    }
}

void BandEnvelopes::addPair(double first, double second) {
    pairMeans_[pairCount_] = 0.5 * (first + second);
    const double half = 0.5 * (first - second);
    pairSpreads_[pairCount_] = half * half;
    if (++pairCount_ == kChunkPairs) {
        RunChunk(kChunkPairs);
        pairCount_ = 0;
    }
}

void BandEnvelopes::Finish() {
    const std::size_t pairs = pairCount_ / kFramePairs * kFramePairs;
    if (pairs == 0) {
        return;
    }
    RunChunk(pairs);
    const auto from = std::ptrdiff_t(pairs);
    const auto to = std::ptrdiff_t(pairCount_);
    std::copy(pairMeans_.begin() + from, pairMeans_.begin() + to, pairMeans_.begin());
    std::copy(pairSpreads_.begin() + from, pairSpreads_.begin() + to, pairSpreads_.begin());
    pairCount_ -= pairs;
}

void BandEnvelopes::runStretches() {
    // Stretch k covers pairs [k × length − warm-up, (k + 1) × length), the
    // first [0, length + warm-up); where two overlap, the earlier stretch's
    // output, written last, stays. Each stretch runs both filters at once,
    // the lows in lane 0 and the mids' in lane 1 of a pair of doubles.
    constexpr std::size_t kLength = kChunkPairs / kSegments;
    static_assert(kSegments == 2);
    const double* means = pairMeans_.data();
    FilterLanes* out = filtered_.data();
    const FilterLanes b0{low_.b0, mid_.b0}, b1{low_.b1, mid_.b1}, b2{low_.b2, mid_.b2};
    const FilterLanes a1{low_.a1, mid_.a1}, a2{low_.a2, mid_.a2};
    // Inputs and outputs of both stretches: the first from the filters'
    // state, the second at rest.
    FilterLanes x1a{low_.x1, mid_.x1}, x2a{low_.x2, mid_.x2}, y1a{low_.y1, mid_.y1}, y2a{low_.y2, mid_.y2};
    FilterLanes x1b{}, x2b{}, y1b{}, y2b{};
    const std::size_t startB = kLength - kWarmUpPairs;
    for (std::size_t step = 0; step < kLength + kWarmUpPairs; ++step) {
        const std::size_t pa = step;
        const std::size_t pb = startB + step;
        const FilterLanes xa{means[pa], means[pa]};
        const FilterLanes xb{means[pb], means[pb]};
        const FilterLanes ya = ((b0 * xa + b1 * x1a) + (b2 * x2a - a2 * y2a)) - a1 * y1a;
        const FilterLanes yb = ((b0 * xb + b1 * x1b) + (b2 * x2b - a2 * y2b)) - a1 * y1b;
        x2a = x1a;
        x1a = xa;
        y2a = y1a;
        y1a = ya;
        x2b = x1b;
        x1b = xb;
        y2b = y1b;
        y1b = yb;
        out[pb] = yb;
        out[pa] = ya;
    }
    low_.x1 = x1b[0];
    low_.x2 = x2b[0];
    low_.y1 = y1b[0];
    low_.y2 = y2b[0];
    mid_.x1 = x1b[1];
    mid_.x2 = x2b[1];
    mid_.y1 = y1b[1];
    mid_.y2 = y2b[1];
}

void BandEnvelopes::RunChunk(std::size_t pairs) {
    // The filters run on pairs of samples: both cut-offs lie far below the
    // pair rate's Nyquist frequency, and a pair's mean is a mild low-pass of
    // its own.
    const double* means = pairMeans_.data();
    const double* spreads = pairSpreads_.data();
    if (pairs == kChunkPairs) {
        runStretches();
    } else {
        for (std::size_t p = 0; p < pairs; ++p) {
            filtered_[p] = FilterLanes{low_.Run(means[p]), mid_.Run(means[p])};
        }
    }
    // Each frame's sums over its pairs, two pairs to a vector, in two
    // vectors of lanes each. A pair's two samples are its mean plus and
    // minus half their difference, so its squares add up to twice the
    // mean's square and twice the half difference's; the lows and mids
    // stand for both samples of their pair.
    const FilterLanes* filtered = filtered_.data();
    for (std::size_t first = 0; first < pairs; first += kFramePairs) {
        std::array<FilterLanes, 2> low{}, mid{}, high{}, whole{};
        for (std::size_t p = first; p < first + kFramePairs; p += 4) {
            for (std::size_t h = 0; h < 2; ++h) {
                const std::size_t q = p + 2 * h;
                const FilterLanes l = __builtin_shufflevector(filtered[q], filtered[q + 1], 0, 2);
                const FilterLanes t = __builtin_shufflevector(filtered[q], filtered[q + 1], 1, 3);
                const FilterLanes m{means[q], means[q + 1]};
                const FilterLanes spread{spreads[q], spreads[q + 1]};
                const FilterLanes between = t - l;
                const FilterLanes above = m - t;
                low[h] += l * l;
                mid[h] += between * between;
                high[h] += above * above + spread;
                whole[h] += m * m + spread;
            }
        }
        auto total = [](const std::array<FilterLanes, 2>& lanes) {
            const FilterLanes sum = lanes[0] + lanes[1];
            return 2.0 * (sum[0] + sum[1]);
        };
        energies_[0].push_back(float(total(low)));
        energies_[1].push_back(float(total(mid)));
        energies_[2].push_back(float(total(high)));
        whole_.push_back(float(total(whole)));
    }
}

} // namespace tw

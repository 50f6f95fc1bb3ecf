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
    waiting_.resize(2 * kChunkPairs);
    lows_.resize(kChunkPairs);
    belowMidTops_.resize(kChunkPairs);
}

void BandEnvelopes::Process(const float* interleaved, std::size_t frames) {
    if (interleaved == nullptr) {
        return;
    }
    std::size_t i = 0;
    while (i < frames) {
        const std::size_t take = std::min<std::size_t>(2 * kChunkPairs - waitingCount_, frames - i);
        const float* in = interleaved + 2 * i;
        double* out = waiting_.data() + waitingCount_;
        waitingCount_ += take;
        for (std::size_t k = 0; k < take; ++k) {
            out[k] = 0.5 * (double(in[2 * k]) + double(in[2 * k + 1]));
        }
        i += take;
        if (waitingCount_ == 2 * kChunkPairs) {
            RunChunk(kChunkPairs);
            waitingCount_ = 0;
        }
    }
}

void BandEnvelopes::Finish() {
    const std::size_t pairs = waitingCount_ / kFrameSamples * kFramePairs;
    if (pairs == 0) {
        return;
    }
    RunChunk(pairs);
    std::copy(waiting_.begin() + std::ptrdiff_t(2 * pairs), waiting_.begin() + std::ptrdiff_t(waitingCount_),
              waiting_.begin());
    waitingCount_ -= 2 * pairs;
}

void BandEnvelopes::runStretches(const double* mono) {
    // Stretch k covers pairs [k × length − warm-up, (k + 1) × length), the
    // first [0, length + warm-up); where two overlap, the earlier stretch's
    // output, written last, stays. Each stretch runs both filters at once,
    // the lows in lane 0 and the mids' in lane 1 of a pair of doubles.
    using Lanes = double __attribute__((vector_size(16)));
    constexpr std::size_t kLength = kChunkPairs / kSegments;
    static_assert(kSegments == 2);
    const Lanes b0{low_.b0, mid_.b0}, b1{low_.b1, mid_.b1}, b2{low_.b2, mid_.b2};
    const Lanes a1{low_.a1, mid_.a1}, a2{low_.a2, mid_.a2};
    // Inputs and outputs of both stretches: the first from the filters'
    // state, the second at rest.
    Lanes x1a{low_.x1, mid_.x1}, x2a{low_.x2, mid_.x2}, y1a{low_.y1, mid_.y1}, y2a{low_.y2, mid_.y2};
    Lanes x1b{}, x2b{}, y1b{}, y2b{};
    const std::size_t startB = kLength - kWarmUpPairs;
    for (std::size_t step = 0; step < kLength + kWarmUpPairs; ++step) {
        const std::size_t pa = step;
        const std::size_t pb = startB + step;
        const double ma = 0.5 * (mono[2 * pa] + mono[2 * pa + 1]);
        const double mb = 0.5 * (mono[2 * pb] + mono[2 * pb + 1]);
        const Lanes xa{ma, ma};
        const Lanes xb{mb, mb};
        const Lanes ya = ((b0 * xa + b1 * x1a) + (b2 * x2a - a2 * y2a)) - a1 * y1a;
        const Lanes yb = ((b0 * xb + b1 * x1b) + (b2 * x2b - a2 * y2b)) - a1 * y1b;
        x2a = x1a;
        x1a = xa;
        y2a = y1a;
        y1a = ya;
        x2b = x1b;
        x1b = xb;
        y2b = y1b;
        y1b = yb;
        lows_[pb] = yb[0];
        belowMidTops_[pb] = yb[1];
        lows_[pa] = ya[0];
        belowMidTops_[pa] = ya[1];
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
    const double* mono = waiting_.data();
    auto mean = [mono](std::size_t pair) { return 0.5 * (mono[2 * pair] + mono[2 * pair + 1]); };
    if (pairs == kChunkPairs) {
        runStretches(mono);
    } else {
        for (std::size_t p = 0; p < pairs; ++p) {
            const double m = mean(p);
            lows_[p] = low_.Run(m);
            belowMidTops_[p] = mid_.Run(m);
        }
    }
    // Each frame's sums over its pairs, two pairs to a vector, in two
    // vectors of lanes each.
    using Lanes = double __attribute__((vector_size(16)));
    for (std::size_t first = 0; first < pairs; first += kFramePairs) {
        std::array<Lanes, 2> low{}, mid{}, high{}, whole{};
        for (std::size_t p = first; p < first + kFramePairs; p += 4) {
            for (std::size_t h = 0; h < 2; ++h) {
                const std::size_t q = p + 2 * h;
                const Lanes l{lows_[q], lows_[q + 1]};
                const Lanes t{belowMidTops_[q], belowMidTops_[q + 1]};
                const Lanes m = t - l;
                const Lanes first{mono[2 * q], mono[2 * q + 2]};
                const Lanes second{mono[2 * q + 1], mono[2 * q + 3]};
                const Lanes a = first - t;
                const Lanes b = second - t;
                low[h] += l * l;
                mid[h] += m * m;
                high[h] += a * a + b * b;
                whole[h] += first * first + second * second;
            }
        }
        auto total = [](const std::array<Lanes, 2>& lanes) {
            const Lanes sum = lanes[0] + lanes[1];
            return sum[0] + sum[1];
        };
        // The lows and mids stand for both samples of their pair.
        energies_[0].push_back(float(2.0 * total(low)));
        energies_[1].push_back(float(2.0 * total(mid)));
        energies_[2].push_back(float(total(high)));
        whole_.push_back(float(total(whole)));
    }
}

} // namespace tw

#include "engine/analysis/BandEnvelopes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

// The quality factor of a Butterworth second-order section.
constexpr double kButterworthQ = 0.70710678118654752;
// Independent partial sums per frame.
constexpr unsigned kSumLanes = 4;
static_assert((BandEnvelopes::kFrameSamples / 2) % kSumLanes == 0);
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
}

void BandEnvelopes::Process(const float* interleaved, std::size_t frames) {
    if (interleaved == nullptr) {
        return;
    }
    std::size_t i = 0;
    while (i < frames) {
        const std::size_t take = std::min<std::size_t>(kFrameSamples - fill_, frames - i);
        const float* in = interleaved + 2 * i;
        double* out = frame_.data() + fill_;
        for (std::size_t k = 0; k < take; ++k) {
            out[k] = 0.5 * (double(in[2 * k]) + double(in[2 * k + 1]));
        }
        fill_ += unsigned(take);
        i += take;
        if (fill_ == kFrameSamples) {
            RunFrame();
            fill_ = 0;
        }
    }
}

void BandEnvelopes::RunFrame() {
    // The filters run on pairs of samples: both cut-offs lie far below the
    // pair rate's Nyquist frequency, and a pair's mean is a mild low-pass of
    // its own.
    constexpr unsigned kPairs = kFrameSamples / 2;
    std::array<double, kPairs> lows;
    std::array<double, kPairs> belowMidTops;
    for (unsigned p = 0; p < kPairs; ++p) {
        const double mean = 0.5 * (frame_[2 * p] + frame_[2 * p + 1]);
        lows[p] = low_.Run(mean);
        belowMidTops[p] = mid_.Run(mean);
    }
    std::array<double, kSumLanes> low{};
    std::array<double, kSumLanes> mid{};
    std::array<double, kSumLanes> high{};
    for (unsigned p = 0; p < kPairs; p += kSumLanes) {
        for (unsigned k = 0; k < kSumLanes; ++k) {
            const unsigned q = p + k;
            const double l = lows[q];
            const double m = belowMidTops[q] - l;
            const double a = frame_[2 * q] - belowMidTops[q];
            const double b = frame_[2 * q + 1] - belowMidTops[q];
            low[k] += l * l;
            mid[k] += m * m;
            high[k] += a * a + b * b;
        }
    }
    auto total = [](const std::array<double, kSumLanes>& lanes) {
        double sum = 0.0;
        for (double v : lanes) {
            sum += v;
        }
        return sum;
    };
    // The lows and mids stand for both samples of their pair.
    energies_[0].push_back(float(2.0 * total(low)));
    energies_[1].push_back(float(2.0 * total(mid)));
    energies_[2].push_back(float(total(high)));
}

} // namespace tw

#include "engine/analysis/BandEnvelopes.h"

#include <cmath>
#include <numbers>

namespace tw {
namespace {

// The quality factor of a Butterworth second-order section.
constexpr double kButterworthQ = 0.70710678118654752;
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
    auto mono = [interleaved](std::size_t i) {
        return 0.5 * (double(interleaved[2 * i]) + double(interleaved[2 * i + 1]));
    };
    std::size_t i = 0;
    if (havePending_ && frames > 0) {
        havePending_ = false;
        RunPair(pending_, mono(0));
        i = 1;
    }
    for (; i + 1 < frames; i += 2) {
        RunPair(mono(i), mono(i + 1));
    }
    if (i < frames) {
        pending_ = mono(i);
        havePending_ = true;
    }
}

void BandEnvelopes::RunPair(double first, double second) {
    // The filters run on pairs of samples: both cut-offs lie far below the
    // pair rate's Nyquist frequency, and a pair's mean is a mild low-pass of
    // its own.
    const double mean = 0.5 * (first + second);
    const double low = low_.Run(mean);
    const double belowMidTop = mid_.Run(mean);
    const double mid = belowMidTop - low;
    const double a = first - belowMidTop;
    const double b = second - belowMidTop;
    sums_[0] += 2.0 * low * low;
    sums_[1] += 2.0 * mid * mid;
    sums_[2] += a * a + b * b;
    fill_ += 2;
    if (fill_ == kFrameSamples) {
        for (std::size_t band = 0; band < sums_.size(); ++band) {
            energies_[band].push_back(float(sums_[band]));
            sums_[band] = 0.0;
        }
        fill_ = 0;
    }
}

} // namespace tw

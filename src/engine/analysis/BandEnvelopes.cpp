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

BandEnvelopes::BandEnvelopes() : low_(kLowTopHz, kSampleRateHz), mid_(kMidTopHz, kSampleRateHz) {
    for (std::vector<float>& e : energies_) {
        e.reserve(kReservedFrames);
    }
}

void BandEnvelopes::Process(const float* interleaved, std::size_t frames) {
    if (interleaved == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = 0.5 * (double(interleaved[2 * i]) + double(interleaved[2 * i + 1]));
        const double low = low_.Run(x);
        const double belowMidTop = mid_.Run(x);
        const double mid = belowMidTop - low;
        const double high = x - belowMidTop;
        sums_[0] += low * low;
        sums_[1] += mid * mid;
        sums_[2] += high * high;
        if (++fill_ == kFrameSamples) {
            for (std::size_t b = 0; b < sums_.size(); ++b) {
                energies_[b].push_back(float(sums_[b]));
                sums_[b] = 0.0;
            }
            fill_ = 0;
        }
    }
}

} // namespace tw

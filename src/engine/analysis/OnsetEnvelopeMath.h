#pragma once

// OnsetEnvelopeMath: the pieces both tempo searches (the estimator's over
// the track's levels and the grid fit's over its onsets) build on: a
// tempo's log-normal weight around a preferred tempo, an envelope's sums of
// consecutive values (the envelope at a lower rate), the sum of an
// envelope's products with itself a lag later, and the natural logarithms
// of a run of levels, four at a time in vector lanes.
//
// Threads: pure functions; any thread.

#include <array>
#include <cstddef>
#include <vector>

namespace tw {

// exp(−½ z²) with z the tempo's distance from `preferredBpm` in octaves,
// over `spreadOctaves`.
double LogNormalTempoWeight(double bpm, double preferredBpm, double spreadOctaves);

// The sums of `factor` consecutive values (a last incomplete group left
// out); empty for a factor of 0.
std::vector<float> SumsOfConsecutive(const std::vector<float>& x, std::size_t factor);

// Replaces each of `count` positive normal floats by its natural logarithm,
// four at a time: within 2e-7 of the exact logarithm, relative to its size
// (absolute where its size is below 1), about twice std::log's rounding.
void NaturalLogsInPlace(float* values, std::size_t count);

// The sum of x[i] × x[i + lag] over every i < n − lag, in kLanes independent
// lanes (so that it runs in vector registers): the lanes' sums are added
// after the last incomplete group's products, in lane order.
template <typename Value, std::size_t kLanes>
Value LaggedProductSum(const Value* x, std::size_t n, std::size_t lag) {
    const std::size_t count = n > lag ? n - lag : 0;
    const Value* a = x;
    const Value* b = x + lag;
    std::array<Value, kLanes> partial{};
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            partial[k] += a[i + k] * b[i + k];
        }
    }
    Value sum = 0;
    for (; i < count; ++i) {
        sum += a[i] * b[i];
    }
    for (Value v : partial) {
        sum += v;
    }
    return sum;
}

} // namespace tw

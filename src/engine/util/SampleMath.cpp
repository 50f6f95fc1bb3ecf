/*
 * Computes blends, powers of two, random values and inverse square roots one value at a time,
 * favouring few steps over accuracy in the table and bit-pattern functions. The power tables are
 * built on first use and only read afterwards.
 */
#include "engine/util/SampleMath.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tw {
namespace {

constexpr int kPow2Tables = 5;
constexpr int kDigits = 10;
// Bit pattern of the fast inverse square root's first guess.
constexpr std::int32_t kRsqrtMagic = 1597463007;

// Table t holds 2^(d / 10^t) for the digits d = 0 ... 9.
using Pow2Tables = std::array<std::array<float, kDigits>, kPow2Tables>;

const Pow2Tables& pow2Tables() {
    // Initialising a local static is thread-safe, but the first caller pays for computing all 50
    // entries.
    static const Pow2Tables tables = [] {
        Pow2Tables t{};
        double scale = 1.0;
        for (int table = 0; table < kPow2Tables; ++table, scale /= 10.0) {
            for (int d = 0; d < kDigits; ++d) {
                t[table][d] = float(std::exp2(d * scale));
            }
        }
        return t;
    }();
    return tables;
}

} // namespace

float DiffBlend(float a, float b, float t) {
    if (t <= 0.0f) {
        return a;
    }
    if (t >= 1.0f) {
        return b;
    }
    return a + t * (b - a);
}

float Pow2(float x) {
    if (!std::isfinite(x)) {
        return std::nanf("");
    }
    const Pow2Tables& tables = pow2Tables();
    // Tens and above are dropped.
    const double magnitude = std::fmod(std::fabs(double(x)), 10.0);
    float product = 1.0f;
    double scale = 1.0;
    for (int table = 0; table < kPow2Tables; ++table, scale *= 10.0) {
        // For x = 1.25 the passes pick the digits 1, 2, 5, 0 and 0, so the product is 2^1 * 2^0.2
        // * 2^0.05.
        const auto digits = static_cast<long long>(magnitude * scale);
        product *= tables[table][digits % kDigits];
    }
    return x < 0.0f ? 1.0f / product : product;
}

double dRand() {
    return double(std::rand()) / 2147483647.0;
}

float Q_rsqrt(float x) {
    const auto i = std::bit_cast<std::int32_t>(x);
    // The shift roughly halves the exponent and the subtraction negates it, which only works for
    // positive x.
    const float y = std::bit_cast<float>(kRsqrtMagic - (i >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

} // namespace tw

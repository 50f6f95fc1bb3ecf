#include "engine/analysis/OnsetEnvelopeMath.h"

#include "engine/analysis/AnalysisWorkArea.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tw {

double LogNormalTempoWeight(double bpm, double preferredBpm, double spreadOctaves) {
    const double octaves = std::log2(bpm / preferredBpm) / spreadOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

std::vector<float> SumsOfConsecutive(const std::vector<float>& x, std::size_t factor) {
    if (factor == 0) {
        return {};
    }
    std::vector<float> out = AnalysisWorkArea::ThisThread().Take<float>(0, x.size() / factor);
    for (std::size_t i = 0; i + factor <= x.size(); i += factor) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < factor; ++j) {
            sum += x[i + j];
        }
        out.push_back(sum);
    }
    return out;
}

namespace {

using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));

constexpr std::int32_t kFloatMantissaMask = 0x007fffff;
constexpr std::int32_t kFloatExponentBias = 127;
constexpr int kFloatMantissaBits = 23;
// The bits of 1.0f: a mantissa with this exponent lies in [1, 2).
constexpr std::int32_t kFloatOneBits = 0x3f800000;
constexpr float kSqrtTwo = 1.41421356f;
// ln 2 in two parts, the first with few enough bits that its products with
// an exponent are exact.
constexpr float kLnTwoHigh = 0.693145752f;
constexpr float kLnTwoLow = 1.42860677e-6f;

// ln x for positive normal x: x = 2^e × m with m in [√½, √2), and
// ln m = 2 atanh(s), s = (m − 1) / (m + 1), |s| ≤ 0.172, from its series
// (the first term left out, s¹¹/11, is below 3e-10).
Floats logOf(Floats x) {
    Ints bits;
    std::memcpy(&bits, &x, sizeof bits);
    Ints exponent = ((bits >> kFloatMantissaBits) & 0xff) - kFloatExponentBias;
    const Ints mantissaBits = (bits & kFloatMantissaMask) | kFloatOneBits;
    Floats m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const Ints high = m > kSqrtTwo;
    m = high ? m * 0.5f : m;
    exponent -= high; // a true comparison reads −1
    const Floats s = (m - 1.0f) / (m + 1.0f);
    const Floats s2 = s * s;
    const Floats series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
    const Floats e = __builtin_convertvector(exponent, Floats);
    return e * kLnTwoHigh + (e * kLnTwoLow + 2.0f * s * series);
}

} // namespace

void NaturalLogsInPlace(float* values, std::size_t count) {
    constexpr std::size_t kLanes = 4;
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        Floats x;
        std::memcpy(&x, values + i, sizeof x);
        x = logOf(x);
        std::memcpy(values + i, &x, sizeof x);
    }
    if (i < count) {
        Floats x{1.0f, 1.0f, 1.0f, 1.0f};
        std::memcpy(&x, values + i, (count - i) * sizeof(float));
        x = logOf(x);
        std::memcpy(values + i, &x, (count - i) * sizeof(float));
    }
}

} // namespace tw

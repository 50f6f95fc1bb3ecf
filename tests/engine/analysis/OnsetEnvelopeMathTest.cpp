// The shared pieces of the tempo searches: the vector logarithm of envelope
// levels against the exact one, across the range of levels and at the
// lengths that leave a part of a vector.

#include "engine/analysis/OnsetEnvelopeMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tw::test {
namespace {

TEST(OnsetEnvelopeMathTest, LogarithmsOfLevelsStayWithinTwiceFloatRounding) {
    // Near silence to full scale and beyond, powers of two and their
    // neighbours (where the mantissa wraps), and around √2 (where the
    // reduction switches).
    std::vector<float> levels{1e-20f, 3.7e-12f, 1e-6f, 0.001f, 0.5f, 0.70710677f, 0.70710683f, 1.0f,
                              std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f), 1.4142135f, 1.4142137f,
                              2.0f, 3.0f, 1000.0f, 6.5e4f, 1e12f, 3e30f};
    for (float x = 1e-30f; x < 1e30f; x *= 1.37f) {
        levels.push_back(x);
    }
    for (std::size_t count : {levels.size(), std::size_t(1), std::size_t(3), std::size_t(5)}) {
        std::vector<float> logs(levels.begin(), levels.begin() + std::ptrdiff_t(count));
        NaturalLogsInPlace(logs.data(), logs.size());
        for (std::size_t i = 0; i < count; ++i) {
            const double exact = std::log(double(levels[i]));
            EXPECT_NEAR(logs[i], exact, 2e-7 * std::max(1.0, std::fabs(exact)))
                << "level " << levels[i] << " of " << count;
        }
    }
}

TEST(OnsetEnvelopeMathTest, SumsOfConsecutiveValuesLeaveOutALastIncompleteGroup) {
    const std::vector<float> x{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(SumsOfConsecutive(x, 2), (std::vector<float>{3, 7, 11}));
    EXPECT_EQ(SumsOfConsecutive(x, 3), (std::vector<float>{6, 15}));
    EXPECT_EQ(SumsOfConsecutive(x, 8), std::vector<float>{});
    EXPECT_EQ(SumsOfConsecutive(x, 0), std::vector<float>{});
}

} // namespace
} // namespace tw::test

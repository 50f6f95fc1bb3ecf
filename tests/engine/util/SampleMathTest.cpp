/*
 * Checks the sample arithmetic against known results. The approximated power of two and inverse
 * square root may miss by a small relative error, while the blend must match exactly and random
 * values need only stay in range.
 */
#include "engine/util/SampleMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(SampleMathTest, Pow2FromDigitTables) {
    struct Case {
        float x;
        float expected;
    };
    const Case cases[] = {
        {1.5f, 2.8284271f}, {-1.0f, 0.5f},      {12.0f, 4.0f},       {0.0f, 1.0f},
        {3.0f, 8.0f},       {0.25f, 1.189207f}, {-2.5f, 0.1767767f}, {9.0f, 512.0f},
    };
    for (const Case& c : cases) {
        // The tolerance scales with the result: 512 may be off by 0.0512, but 0.5 by just 0.00005.
        EXPECT_NEAR(Pow2(c.x), c.expected, c.expected * 1e-4f) << c.x;
    }
}

// Weights outside 0 to 1 act as the nearer end; 0.25 gives 2 + 0.25 * (4 - 2) = 2.5.
TEST(SampleMathTest, DiffBlend) {
    EXPECT_EQ(DiffBlend(2.0f, 4.0f, -1.0f), 2.0f);
    EXPECT_EQ(DiffBlend(2.0f, 4.0f, 0.0f), 2.0f);
    EXPECT_EQ(DiffBlend(2.0f, 4.0f, 0.25f), 2.5f);
    EXPECT_EQ(DiffBlend(2.0f, 4.0f, 1.0f), 4.0f);
    EXPECT_EQ(DiffBlend(2.0f, 4.0f, 7.0f), 4.0f);
}

TEST(SampleMathTest, QuickInverseSquareRootIsClose) {
    for (float x : {0.01f, 0.5f, 1.0f, 2.0f, 100.0f, 12345.0f}) {
        const float exact = 1.0f / std::sqrt(x);
        EXPECT_NEAR(Q_rsqrt(x), exact, exact * 0.002f) << x;
    }
}

TEST(SampleMathTest, RandomValuesLieBetweenZeroAndOne) {
    for (int i = 0; i < 1000; ++i) {
        const double value = dRand();
        ASSERT_GE(value, 0.0);
        ASSERT_LE(value, 1.0);
    }
}

} // namespace
} // namespace tw

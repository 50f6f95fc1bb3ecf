// The master limiter: hard clipping and the smooth gain that lives across blocks.

#include "engine/mixer/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tw {
namespace {

// Runs small hand-made blocks through the two caps and compares them with worked-out values. The
// static cap judges a float by itself. The dynamic cap also takes a gain by reference, scales the
// block with it and leaves the updated value there, so a caller has to hand the same variable to
// consecutive blocks. Each test sets up its own gain, so none depends on another having run.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(LimiterTest, StaticCapLimitsEveryFloatAndZeroesNotANumber) {
    struct Case {
        float in;
        float cap;
        float out;
    };
    // Comparisons with NaN are false, so a plain range check would let it through; it has to come
    // out as 0, while an infinity lands on the cap with its sign kept.
    const Case cases[] = {
        {4.0f, 3.0f, 3.0f},   {-4.0f, 3.0f, -3.0f}, {2.5f, 3.0f, 2.5f},
        {3.0f, 3.0f, 3.0f},   {kNaN, 3.0f, 0.0f},   {kInf, 3.0f, 3.0f},
        {-kInf, 0.5f, -0.5f}, {0.0f, 0.5f, 0.0f},   {100.0f, 100.0f, 100.0f},
    };
    for (const Case& c : cases) {
        float sample = c.in;
        ApplyStaticCap(&sample, 1, c.cap);
        EXPECT_EQ(sample, c.out) << "in " << c.in << " cap " << c.cap;
    }
}

TEST(LimiterTest, DynamicCapKeepsTheTriggeringFloatAndScalesTheRest) {
    // A float summing to 4.0 with cap 3 and gain 1: it stays 4.0, the floats
    // after it are scaled by 0.75, and each float under the cap adds one
    // recovery step to the stored gain, which the next block starts with.
    std::vector<float> block = {1.0f, 4.0f, 2.0f, -2.0f, 1.0f};
    double gain = 1.0;
    ApplyDynamicCap(block.data(), unsigned(block.size()), 3.0f, gain);
    EXPECT_FLOAT_EQ(block[0], 1.0f);
    EXPECT_FLOAT_EQ(block[1], 4.0f);
    EXPECT_FLOAT_EQ(block[2], 1.5f);
    EXPECT_FLOAT_EQ(block[3], -1.5f);
    EXPECT_FLOAT_EQ(block[4], 0.75f);
    // The three steps come from 2, -2 and 1. The leading 1.0 leaves no trace, because the peak
    // then sets the gain to 3 / 4.
    EXPECT_DOUBLE_EQ(gain, 0.75 + 3 * kDynamicCapRecoveryPerFloat);

    // The next block starts with the recovered gain.
    float next = 2.0f;
    ApplyDynamicCap(&next, 1, 3.0f, gain);
    EXPECT_FLOAT_EQ(next, 2.0f * float(0.75 + 3 * kDynamicCapRecoveryPerFloat));
}

TEST(LimiterTest, DynamicCapTable) {
    struct Case {
        const char* what;
        std::vector<float> in;
        double gainBefore;
        std::vector<float> out;
        double gainAfter;
    };
    // In the last row 4 sets the gain to 3 / 4, so 6 becomes 4.5, still over the cap, and the gain
    // drops to 3 / 6; the next 6 gives exactly 3 and counts as quiet. In the ceiling row the gain
    // follows the incoming 1000, not the 100 put out: 3 / 1000.
    const Case cases[] = {
        {"under the cap at full gain: untouched", {0.5f, -2.9f}, 1.0, {0.5f, -2.9f}, 1.0},
        {"exactly the cap does not trigger", {3.0f}, 1.0, {3.0f}, 1.0},
        {"not a number becomes 0 and counts as quiet",
         {kNaN},
         0.5,
         {0.0f},
         0.5 + kDynamicCapRecoveryPerFloat},
        {"a huge float is held to the ceiling",
         {1000.0f, 1000.0f},
         1.0,
         {100.0f, 3.0f},
         0.003 + kDynamicCapRecoveryPerFloat},
        {"a reduced gain scales from the first float",
         {2.0f, 2.0f},
         0.5,
         {1.0f, 1.0f},
         0.5 + 2 * kDynamicCapRecoveryPerFloat},
        {"a second, louder peak lowers the gain again",
         {4.0f, 6.0f, 6.0f},
         1.0,
         {4.0f, 4.5f, 3.0f},
         0.5 + kDynamicCapRecoveryPerFloat},
    };
    for (const Case& c : cases) {
        std::vector<float> block = c.in;
        double gain = c.gainBefore;
        ApplyDynamicCap(block.data(), unsigned(block.size()), 3.0f, gain);
        for (std::size_t i = 0; i < block.size(); ++i) {
            EXPECT_FLOAT_EQ(block[i], c.out[i]) << c.what << " [" << i << "]";
        }
        EXPECT_NEAR(gain, c.gainAfter, 1e-12) << c.what;
    }
}

TEST(LimiterTest, GainRecoversToJustAboveOne) {
    // Half a step short of 1, the first quiet float lifts the gain to half a step above it, and
    // the other nine must add nothing.
    double gain = 1.0 - 0.5 * kDynamicCapRecoveryPerFloat;
    std::vector<float> block(10, 0.1f);
    ApplyDynamicCap(block.data(), unsigned(block.size()), 3.0f, gain);
    EXPECT_GT(gain, 1.0);
    EXPECT_LT(gain, 1.0 + kDynamicCapRecoveryPerFloat);
}

} // namespace
} // namespace tw

// The turntable's formulas: the platter angle, the
// dimple frames, the angle of a point, the scratch movement of mouse steps
// (by rotation and linear, across the 0/2π seam) and the jog-wheel impulses.

#include "decks/turntable/TurntableFormulas.h"

#include "model/DJMessage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

using namespace Turntable;

TEST(PlatterAngle, TurnsAQuarterPerSecondFromUpright) {
    const struct {
        float position, angle;
    } cases[] = {{0.0f, 3.14f}, {1.0f, 3.14f + kPi / 2}, {2.0f, 3.14f + kPi}, {4.0f, 3.14f + kTwoPi}};
    for (const auto& c : cases) {
        EXPECT_NEAR(angleForPosition(c.position), c.angle, 1e-5) << c.position;
    }
    // At 0 the art turns by π + 3.14: almost exactly one turn, so it stands upright.
    EXPECT_NEAR(std::fmod(kPi + angleForPosition(0.0f), kTwoPi), kTwoPi, 0.002);
    EXPECT_NEAR(wrapAngle(angleForPosition(4.0f)), 3.14f, 1e-4);
}

TEST(PlatterAngle, AnEmptyDeckSpinsAtItsSpeed) {
    // 5 s at 1.25: 1.5625 turns.
    const float angle = spunAngle(0.0f, 1.25f, 5.0);
    EXPECT_NEAR(angle / kTwoPi, 1.5625, 1e-5);
    EXPECT_NEAR(spunAngle(1.0f, 1.0f, 0.0), 1.0f, 1e-7);
}

TEST(Dimples, OneFramePerStepOfTheTwentyTwoAndAHalfDegreePeriod) {
    const float degree = kPi / 180.0f;
    const struct {
        float degrees;
        int frame;
    } cases[] = {{0.0f, 0}, {0.5f, 0}, {1.0f, 1}, {11.3f, 12}, {22.4f, 24}, {22.6f, 0}, {45.95f, 1}, {-0.95f, 24}};
    for (const auto& c : cases) {
        EXPECT_EQ(dimpleFrameIndex(c.degrees * degree), c.frame) << c.degrees;
    }
}

TEST(PointAngle, IsMeasuredCounterClockwiseFromTheRightAroundTheCentre) {
    const Size size{200, 100};
    const struct {
        Point p;
        float angle;
    } cases[] = {{{150, 50}, 0.0f},         {{100, 80}, kPi / 2},       {{50, 50}, kPi},
                 {{100, 20}, 3 * kPi / 2},  {{150, 100}, kPi / 4},     {{50, 0}, 5 * kPi / 4},
                 {{150, 0}, 7 * kPi / 4},   {{100, 50}, 3 * kPi / 2}};
    for (const auto& c : cases) {
        EXPECT_NEAR(calculateAngle(c.p, size), c.angle, 1e-5) << c.p.x << "," << c.p.y;
    }
}

TEST(MouseScratch, AQuarterCircleClockwiseIsForwardsByAboutSixPointTwoEight) {
    const Size size{200, 200};
    for (const int direction : {+1, -1}) {
        // From 12 o'clock to 3 o'clock (clockwise) in small steps, or back.
        float total = 0.0f;
        Point prev{100, 180};
        for (int i = 1; i <= 50; ++i) {
            const double a = kPi / 2 - direction * (kPi / 2) * i / 50.0;
            const Point p{100 + 80 * std::cos(a), 100 + 80 * std::sin(a)};
            total += rotationDiff(calculateAngle(prev, size), calculateAngle(p, size));
            prev = p;
        }
        EXPECT_NEAR(total, direction * kPi / 2 * 4, 1e-3) << direction;
    }
}

TEST(MouseScratch, CrossingTheSeamIsASmallMovement) {
    const struct {
        float a0, a1, diff;
    } cases[] = {
        {6.2f, 0.1f, (0.1f + kTwoPi - 6.2f) * -4.0f}, // counter-clockwise over the seam
        {0.1f, 6.2f, (6.2f - (0.1f + kTwoPi)) * -4.0f},         // clockwise over the seam
        {1.0f, 1.2f, -0.8f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(rotationDiff(c.a0, c.a1), c.diff, 1e-4) << c.a0 << " → " << c.a1;
    }
    EXPECT_LT(std::fabs(rotationDiff(6.2f, 0.1f)), 1.0f);
}

TEST(MouseScratch, LinearDragCountsTheDistanceSignedByTheTurn) {
    const Size size{200, 200};
    // 75 points, the reference length 0.375 × 200, make 4 units.
    const Point p0{100, 180}, p1{175, 180};
    const float a0 = calculateAngle(p0, size), a1 = calculateAngle(p1, size);
    EXPECT_NEAR(linearDiff(p0, p1, a0, a1, size), 4.0f, 1e-4); // clockwise: angle falls, forwards
    EXPECT_NEAR(linearDiff(p1, p0, a1, a0, size), -4.0f, 1e-4);
}

TEST(JogMessages, ActOnlyForTheirOwnDeck) {
    const std::uint32_t uid = 7;
    const struct {
        std::uint32_t id;
        bool left;
        bool forDeck;
    } cases[] = {{DJDeckIdLeft, true, true},  {DJDeckIdLeft, false, false}, {DJDeckIdRight, false, true},
                 {DJDeckIdRight, true, false}, {DJDeckIdAny, true, true},   {DJDeckIdAny, false, true},
                 {7, true, true},              {8, true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(jogMessageIsForDeck(c.id, c.left, uid), c.forDeck) << std::hex << c.id << " left " << c.left;
    }
    EXPECT_FALSE(jogMessageIsForDeck(0xFFFFFFFFu - 5, true, 0xFFFFFFFFu));
}

TEST(JogImpulses, TheFirstOfARunCountsFiftyOneTimes) {
    JogImpulseCollector jog;
    auto o = jog.add(3.0f, 10.0);
    EXPECT_TRUE(o.began);
    EXPECT_FALSE(o.reversed);
    EXPECT_FLOAT_EQ(jog.recentSum, 0.25f * 51);
    // The next one 5 ms later, same direction: replaces the sum, weighted by its gap, still within the first 10 ms.
    o = jog.add(1.0f, 10.005);
    EXPECT_FALSE(o.began);
    EXPECT_NEAR(jog.recentSum, 0.005f * 5 * 51, 1e-5);
    // 20 ms later: an ordinary impulse.
    jog.add(1.0f, 10.025);
    EXPECT_NEAR(jog.recentSum, 0.02f * 5, 1e-5);
    EXPECT_NEAR(jog.take(), 0.1f, 1e-5);
    EXPECT_EQ(jog.recentSum, 0.0f);
}

TEST(JogImpulses, AReversalRestartsTheRunWithoutTheFirstImpulseBonus) {
    JogImpulseCollector jog;
    jog.add(1.0f, 1.0);
    jog.add(1.0f, 1.02);
    const auto o = jog.add(-1.0f, 1.04);
    EXPECT_TRUE(o.reversed);
    EXPECT_NEAR(jog.recentSum, -0.02f * 5, 1e-5);
    EXPECT_EQ(jog.zeroTime, 0.0);
}

TEST(JogImpulses, StopAfterEightyMillisecondsWithoutInput) {
    JogImpulseCollector jog;
    EXPECT_FALSE(jog.timedOut(5.0));
    jog.add(1.0f, 5.0);
    EXPECT_FALSE(jog.timedOut(5.079));
    EXPECT_TRUE(jog.timedOut(5.081));
}

} // namespace
} // namespace tw

// The scratch speed model: its clamp, its rate tables, the standing-still
// rule, the glide back and its limits, on a hand-driven monotonic clock.

#include "decks/turntable/TWScratchSpeedProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

struct ManualDeck {
    float speed = 1.0f;
    bool hasItem = true;
    ScratchDeck deck() {
        return ScratchDeck{[this] { return speed; }, [this] { return hasItem; }};
    }
};

// The model reads time only through its clock callback, so a test moves it by changing now. The
// field stands before model and therefore has its value when the model is constructed.
class ScratchModel : public ::testing::Test {
protected:
    double now = 100.0;
    ManualDeck deck;
    TWScratchSpeedProcessor model{[this] { return now; }};
    // The clock moves before the update, so the model sees dt seconds since the previous call. The
    // default of 0.01 s makes a rate of 60 per second a step of 0.6.
    void tick(float diff, double dt = 0.01) {
        now += dt;
        model.updateWithScratchTimeDiff(diff);
    }
    void glide(double dt = 0.01) {
        now += dt;
        model.updateWithoutScratch();
    }
};

TEST(ScratchClamp, KeepsSpeedsInsideTheBoundsWithADeadZone) {
    const struct {
        double in, out;
    } cases[] = {{-12.0, -10.0}, {11.0, 10.0}, {10.0, 10.0},   {-10.0, -10.0}, {0.0009, 0.0},
                 {-0.0009, 0.0}, {0.0011, 0.0011}, {-0.0011, -0.0011}, {3.5, 3.5}, {-7.25, -7.25},
                 // The float bound widened is a little above the double 0.001.
                 {0.001, 0.0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TWScratch_KeepMinMax(c.in), c.out) << c.in;
    }
    EXPECT_TRUE(TWScratch_SignOposite(-1.0, 2.0));
    EXPECT_TRUE(TWScratch_SignOposite(0.5, -0.1));
    // Zero has no sign here, so it is opposite to neither side.
    EXPECT_FALSE(TWScratch_SignOposite(0.0, -1.0));
    EXPECT_FALSE(TWScratch_SignOposite(2.0, 3.0));
}

TEST(ScratchRates, FollowTheTablesForMouseAndJogInput) {
    // A gap exactly on a mouse limit takes the higher rate: 9.99 gives 5 but 10.0 gives 20, and
    // 20.0 gives 40. For the jog wheel the rate is already 40 at a gap of 3.
    const struct {
        double gap;
        bool impulse;
        double rate;
    } cases[] = {
        {5.0, false, 5.0},   {9.99, false, 5.0},  {10.0, false, 20.0}, {15.0, false, 20.0},
        {20.0, false, 40.0}, {25.0, false, 40.0}, {2.0, true, 10.0},   {3.0, true, 40.0},
        {5.0, true, 40.0},   {15.0, true, 40.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TWScratchSpeedProcessor::stepRateFor(c.gap, c.impulse), c.rate)
            << c.gap << (c.impulse ? " jog" : " mouse");
    }
}

TEST(ScratchRates, GlideBackStepsGrowWithTheGapAndInJogMode) {
    const double dt = 0.01;
    // Each step is a rate times dt: a mouse gap of 15 moves 20 × 0.01 = 0.2, and the same gap in
    // jog mode moves 0.8.
    const struct {
        double gap;
        bool impulse;
        double step;
    } cases[] = {{9.0, false, 10 * dt}, {15.0, false, 20 * dt}, {25.0, false, 40 * dt}, {5.0, true, 40 * dt},
                 {15.0, true, 80 * dt}};
    for (const auto& c : cases) {
        EXPECT_NEAR(TWScratchSpeedProcessor::glideStep(c.gap, dt, c.impulse), c.step, 1e-12) << c.gap;
    }
    EXPECT_DOUBLE_EQ(TWScratchSpeedProcessor::approach(0.0, 1.0, 0.3), 0.3);
    // A step never passes its goal: 0.9 + 0.3 would be 1.2, so the result is 1.0. The next case
    // steps downwards, from -3 by 2 to -5.
    EXPECT_DOUBLE_EQ(TWScratchSpeedProcessor::approach(0.9, 1.0, 0.3), 1.0);
    EXPECT_DOUBLE_EQ(TWScratchSpeedProcessor::approach(-3.0, -8.0, 2.0), -5.0);
}

TEST_F(ScratchModel, TouchDownStartsFromTheDeckSpeedTowardsZero) {
    deck.speed = 1.1f;
    model.scratchTouchDown(deck.deck());
    EXPECT_TRUE(model.isScratching());
    EXPECT_FALSE(model.isImpulseMode());
    EXPECT_FLOAT_EQ(float(model.currentSpeed()), 1.1f);
    EXPECT_EQ(model.targetSpeed(), 0.0);
}

TEST_F(ScratchModel, UpdatesCloserThanATenthOfAMillisecondChangeNothing) {
    model.scratchTouchDown(deck.deck());
    tick(5.0f);
    const double speed = model.currentSpeed();
    const double target = model.targetSpeed();
    // The clock does advance here, by 0.05 ms, and the movement is as large as before, so only the
    // short interval can make the model ignore it.
    tick(5.0f, 0.00005);
    EXPECT_EQ(model.currentSpeed(), speed);
    EXPECT_EQ(model.targetSpeed(), target);
}

TEST_F(ScratchModel, HoldingTheRecordStillStopsItWithinTwoTicks) {
    model.scratchTouchDown(deck.deck());
    tick(0.0f);
    EXPECT_NEAR(model.currentSpeed(), 0.4, 1e-9); // 60 × 0.01 from 1.0
    // Another step of 0.6 from 0.4 would go below zero, so the speed ends on exactly 0.
    tick(0.0f);
    EXPECT_EQ(model.currentSpeed(), 0.0);
}

TEST_F(ScratchModel, ForwardAndBackwardMovementGiveTheSignOfTheSpeed) {
    model.scratchTouchDown(deck.deck());
    for (int i = 0; i < 30; ++i) {
        tick(0.2f);
    }
    EXPECT_GT(model.currentSpeed(), 1.0);
    for (int i = 0; i < 60; ++i) {
        tick(-0.2f);
    }
    EXPECT_LT(model.currentSpeed(), 0.0);
}

TEST_F(ScratchModel, MouseSpeedStaysWithinTenJogSpeedWithinFiveThenTwoOnTheGlide) {
    model.scratchTouchDown(deck.deck());
    for (int i = 0; i < 200; ++i) {
        // The direction flips every 25 ticks, which drives the speed towards both bounds.
        tick(i % 50 < 25 ? 40.0f : -40.0f);
        ASSERT_LE(std::fabs(model.currentSpeed()), 10.0);
    }
    model.impulseBegin(deck.deck());
    for (int i = 0; i < 200; ++i) {
        tick(-40.0f);
        ASSERT_LE(std::fabs(model.currentSpeed()), 5.0);
    }
    EXPECT_DOUBLE_EQ(model.currentSpeed(), -5.0);
    model.impulseEnd();
    // Even a step of 0.8, the largest in the glide table above, would leave -4.2 after one tick
    // from -5, so the limit of 2 has to be applied as a clamp.
    glide();
    EXPECT_GE(model.currentSpeed(), -2.0);
}

TEST_F(ScratchModel, AfterReleaseTheSpeedGlidesBackAndScratchingEnds) {
    model.scratchTouchDown(deck.deck());
    for (int i = 0; i < 20; ++i) {
        tick(-0.5f);
    }
    ASSERT_LT(model.currentSpeed(), 0.0);
    model.scratchTouchUp();
    EXPECT_TRUE(model.isScratching());
    int ticks = 0;
    // Scratching goes on after the release until the glide has reached the deck's speed. The cap
    // on ticks turns a glide that never arrives into a failed test instead of a hang.
    while (model.isScratching() && ticks < 10000) {
        glide();
        ++ticks;
    }
    EXPECT_FALSE(model.isScratching());
    EXPECT_NEAR(model.currentSpeed(), 1.0, 0.001);
}

TEST_F(ScratchModel, AnEmptyDeckIsAlwaysAtItsSource) {
    // Without an item there is no speed to glide back to: the touch-up ends the scratch at once,
    // and a later glide leaves the speed alone.
    deck.hasItem = false;
    model.scratchTouchDown(deck.deck());
    tick(3.0f);
    model.scratchTouchUp();
    EXPECT_TRUE(model.isSpeedAtSource());
    EXPECT_FALSE(model.isScratching());
    const double before = model.currentSpeed();
    glide();
    EXPECT_EQ(model.currentSpeed(), before);
}

} // namespace
} // namespace tw

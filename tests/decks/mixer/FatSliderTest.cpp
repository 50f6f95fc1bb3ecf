// The fat slider: knob geometry, the pointer formula with its degenerate
// track, the ticks, and the controller's value and delegate.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/mixer/TWFatSliderVC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// The knob travels over the bounds' length less its own: upright, 200 - 27 = 173, so 0.5 gives y =
// 86.5 and 1 gives 173. Across the track it is centred, x = (40 - 36) / 2 = 2. Value 0 lies at y
// 0, so y counts from the bottom.
TEST(FatSliderGeometryTest, KnobFrames) {
    const struct {
        float p;
        Size bounds;
        int orientation;
        Rect frame;
    } cases[] = {
        {0.5f, {40, 200}, kFatSliderVertical, {2, 86.5, 36, 27}},
        {0.0f, {40, 200}, kFatSliderVertical, {2, 0, 36, 27}},
        {1.0f, {40, 200}, kFatSliderVertical, {2, 173, 36, 27}},
        {0.5f, {300, 60}, kFatSliderHorizontal, {129, 2, 42, 56}},
    };
    for (const auto& c : cases) {
        const Rect r = fatSliderKnobFrame(c.p, c.bounds, c.orientation);
        EXPECT_DOUBLE_EQ(r.x, c.frame.x);
        EXPECT_DOUBLE_EQ(r.y, c.frame.y);
        EXPECT_DOUBLE_EQ(r.width, c.frame.width);
        EXPECT_DOUBLE_EQ(r.height, c.frame.height);
    }
}

// The pointer stands for the knob's middle: (100 - 13.5) / 173 = 0.5. The formula does not clamp,
// so y = 0 gives about -0.078. A track no longer than the knob leaves no travel to divide by and
// gives no value.
TEST(FatSliderGeometryTest, PointerValuesAndTheDegenerateTrack) {
    const Size track{40, 200};
    const Size knob{36, 27};
    const struct {
        Point point;
        Size track;
        std::optional<float> value;
    } cases[] = {
        {{20, 13.5}, track, 0.0f},          {{20, 100}, track, 0.5f},
        {{20, 186.5}, track, 1.0f},         {{20, 0}, track, float(-13.5 / 173.0)},
        {{20, 50}, {40, 27}, std::nullopt}, {{20, 50}, {40, 10}, std::nullopt},
        {{20, NAN}, track, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto v = fatSliderValueForPoint(c.point, c.track, knob, kFatSliderVertical);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.point.y;
        if (v) {
            EXPECT_NEAR(*v, *c.value, 1e-6);
        }
    }
}

// From the middle, 150, the steps reach 40 and 260; the next ones, 18 and 282, are too near the
// ends. The sort keeps the order of the returned ticks out of the test.
TEST(FatSliderGeometryTest, TicksFromTheMiddleEvery22Points) {
    std::vector<double> ticks = fatSliderTickPositions(300);
    std::sort(ticks.begin(), ticks.end());
    const std::vector<double> expected{40, 62, 84, 106, 128, 150, 172, 194, 216, 238, 260};
    EXPECT_EQ(ticks, expected);
    EXPECT_EQ(fatSliderTickPositions(60), std::vector<double>{30});
}

TEST(FatSliderTest, ValuesAreClampedAndEveryChangeIsTold) {
    int told = 0;
    TWFatSliderVC slider(kFatSliderVertical, [&](TWFatSliderVC&) { ++told; });
    slider.view()->resize(40, 200);
    slider.view()->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(slider.view_fatSliderKnob()->geometry(), QRect(2, 87, 36, 27)) << "0.5, flipped once";
    // Restarts the count, so that it covers just the three calls below.
    told = 0;
    slider.setFloatValue(1.7f);
    EXPECT_EQ(slider.floatValue(), 1.0f);
    slider.setFloatValue(-0.2f);
    EXPECT_EQ(slider.floatValue(), 0.0f);
    slider.setFloatValue(0.0f);
    EXPECT_EQ(told, 3) << "also an unchanged value";
    slider.setFloatValue(NAN);
    EXPECT_EQ(slider.floatValue(), 0.0f);

    // Widget y grows downwards, so the ends swap compared with the formula; clicks nearer an end
    // than half a knob clamp to 0 or 1.
    QWidget& track = *slider.view_fatSliderBkg();
    test::clickAt(track, QPointF(20, 199)); // the very start (bottom)
    EXPECT_EQ(slider.floatValue(), 0.0f);
    test::clickAt(track, QPointF(20, 100));
    EXPECT_NEAR(slider.floatValue(), 0.5f, 0.01f);
    test::clickAt(track, QPointF(20, 0));
    EXPECT_EQ(slider.floatValue(), 1.0f);
}

// No events run between the two calls, so the 0 read back comes from the second call's jump and
// not from a step of the first glide.
TEST(FatSliderTest, ASecondGlideStartsFromTheFirstGlidesTarget) {
    TWFatSliderVC slider(kFatSliderHorizontal, nullptr);
    slider.moveToValue(0.0f, 100.0);
    ASSERT_TRUE(slider.isMoving());
    slider.moveToValue(1.0f, 100.0);
    EXPECT_EQ(slider.floatValue(), 0.0f);
    EXPECT_TRUE(slider.isMoving());
}

} // namespace
} // namespace tw

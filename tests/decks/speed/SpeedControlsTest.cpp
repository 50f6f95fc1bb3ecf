// The speed slider's mapping, the BPM text, the rate limit of speed posts,
// and the vertical slider driven with mouse events: the jump under the
// pointer, the knob drag and the double click.

#include "decks/speed/SpeedFormulas.h"
#include "decks/speed/TWVerticalSlider.h"
#include "platform/MainThread.h"

#include <QMouseEvent>
#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

// Checks the speed control from its formulas up to the widget. The first tests call the Speed
// functions with tables of cases, and the post limiter takes its times as arguments, so its
// decisions need no clock. The slider tests send Qt mouse events to a real TWVerticalSlider; their
// fixture gives it the ManualMainThread's time as its clock and collects the values its action
// reports. The dispatcher is installed globally, so TearDown takes it out again.
TEST(SpeedMapping, SliderValuesAndDeckSpeeds) {
    const struct {
        float value, speed;
    } cases[] = {{0.0f, 0.75f}, {0.5f, 1.0f}, {1.0f, 1.25f}, {0.7f, 1.1f}};
    // The rows lie on 0.75 + 0.5 × value: 0.7 gives 1.1. The second check runs the same row
    // backwards.
    for (const auto& c : cases) {
        EXPECT_NEAR(Speed::forSliderValue(c.value), c.speed, 1e-6) << c.value;
        EXPECT_NEAR(Speed::sliderValueFor(c.speed), c.value, 1e-6) << c.speed;
    }
}

TEST(SpeedMapping, BpmTextIsTheTrackBpmAtTheSpeed) {
    const struct {
        float bpm, speed;
        const char* text;
    } cases[] = {{128.0f, 1.1f, "140.8"}, {120.0f, 1.0f, "120.0"}, {0.0f, 1.0f, "--"}, {90.0f, 0.75f, "67.5"}};
    for (const auto& c : cases) {
        // 128 × 1.1 is 140.8, shown with one decimal; a bpm of 0 gives dashes.
        EXPECT_EQ(Speed::bpmText(c.bpm, c.speed), c.text);
    }
}

TEST(SpeedPostLimit, SendsAtMostEveryThreeTenthsAndAsksForARetryMeanwhile) {
    using D = Speed::PostLimiter::Decision;
    Speed::PostLimiter limiter;
    const struct {
        float value;
        double time;
        D decision;
    } steps[] = {{0.5f, 0.0, D::Nothing},     {0.6f, 0.0, D::Send},      {0.62f, 0.1, D::RetryLater},
                 {0.6f, 0.2, D::Nothing},     {0.65f, 0.3, D::RetryLater}, {0.65f, 0.31, D::Send},
                 {0.4f, 0.5, D::RetryLater},  {0.65f, 0.9, D::Nothing},  {0.4f, 1.5, D::Send}};
    // One limiter takes all the steps, so their order matters. 0.6 goes out at 0.0; 0.65 still
    // waits at exactly 0.3 and passes at 0.31. At 0.9 nothing is due, because 0.65 is what was
    // last sent.
    for (const auto& s : steps) {
        EXPECT_EQ(limiter.decide(s.value, s.time), s.decision) << s.value << " at " << s.time;
    }
    EXPECT_FLOAT_EQ(limiter.lastPostedValue(), 0.4f);
}

class VerticalSliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThread::setMainThread(std::this_thread::get_id());
        MainThread::install(mainThread);
        slider.resize(30, 300); // the background (30 × 200) sits 50 points above the bottom
        slider.setAction([this](TWVerticalSlider* s) { sent.push_back(s->floatValue()); });
    }
    void TearDown() override {
        // Anything still queued runs while the slider and `sent` exist.
        mainThread->pump();
        MainThread::install(nullptr);
    }
    void mouse(QEvent::Type type, QPointF p, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent event(type, p, slider.mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&slider, &event);
    }
    double knobMiddleYDown() const {
        const auto g = slider.geometry();
        // The layout measures y up from the bottom edge, mouse events down from the top.
        return slider.height() - (g.knob.y + g.knob.height / 2);
    }

    // Declared before the slider, whose clock reads it, so it is also destroyed later.
    std::shared_ptr<ManualMainThread> mainThread = std::make_shared<ManualMainThread>();
    TWVerticalSlider slider{nullptr, [this] { return mainThread->now(); }};
    std::vector<float> sent;
};

TEST_F(VerticalSliderTest, AClickBesideTheKnobPutsItsMiddleUnderThePointer) {
    for (const double y : {80.0, 140.0, 230.0}) {
        mouse(QEvent::MouseButtonPress, QPointF(15, y));
        mouse(QEvent::MouseButtonRelease, QPointF(15, y), Qt::NoButton);
        EXPECT_NEAR(knobMiddleYDown(), y, 0.5) << y;
    }
    EXPECT_EQ(sent.size(), 3u); // the volume look sends at once
}

TEST_F(VerticalSliderTest, ADragFromTheKnobMovesItByThePointersTravel) {
    const double start = knobMiddleYDown();
    mouse(QEvent::MouseButtonPress, QPointF(15, start));
    EXPECT_TRUE(sent.empty());
    mouse(QEvent::MouseMove, QPointF(15, start - 40));
    EXPECT_NEAR(knobMiddleYDown(), start - 40, 0.5);
    EXPECT_GT(slider.floatValue(), 0.5f);
}

TEST_F(VerticalSliderTest, ADoubleClickSetsTheMiddle) {
    // Moves off the middle without reaching the action, so the single entry in `sent` is the
    // double click's.
    slider.setFloatValueWithoutUpdate(0.9f);
    QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(15, 20), slider.mapToGlobal(QPointF(15, 20)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &event);
    EXPECT_FLOAT_EQ(slider.floatValue(), 0.5f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FLOAT_EQ(sent.back(), 0.5f);
}

TEST_F(VerticalSliderTest, ThePitchLookPostsAboutThreeTimesASecondAndAlwaysTheFinalValue) {
    slider.setIsPitch(true);
    int shown = 0;
    slider.setValueShownCallback([&shown] { ++shown; });
    // Two seconds of dragging, a step every 20 ms.
    for (int i = 1; i <= 100; ++i) {
        slider.setFloatValue(0.5f + 0.004f * i);
        mainThread->advance(0.02);
    }
    EXPECT_EQ(shown, 100);
    // Two seconds at one post per 0.3 s make about seven.
    EXPECT_GE(sent.size(), 5u);
    EXPECT_LE(sent.size(), 8u);
    // A value held back by the limit goes out once time moves on: 0.5 + 0.004 × 100 is 0.9.
    mainThread->advance(1.0);
    ASSERT_FALSE(sent.empty());
    EXPECT_FLOAT_EQ(sent.back(), 0.9f);
}

} // namespace
} // namespace tw

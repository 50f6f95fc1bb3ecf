// The knob, the self-drawn slider, the slider background and the slidable
// text field, driven by synthesized mouse events and checked through what
// they paint.

#include "decks/support/ImageNamed.h"
#include "decks/widgets/QDJKnob.h"
#include "decks/widgets/QDJSlider.h"
#include "decks/widgets/QDJSliderView.h"
#include "decks/widgets/SlidableTextField.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tw {
namespace {

// A whole-window press, drag and release with the pointer's screen position
// given apart from its position in the widget, as Qt reports both.
void sendMouse(QWidget& widget, QEvent::Type type, QPointF local, QPointF global,
               Qt::MouseButton button = Qt::LeftButton) {
    // QMouseEvent::buttons() tells what is held after the event, so a release reports none while a
    // press, move or double click reports the left button. A move without it would reach the
    // widget as a hover rather than a drag.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::MouseButtons(Qt::NoButton)
                                                                     : Qt::MouseButtons(Qt::LeftButton);
    // Qt gives a move no causing button, even while one is held, so the `button` argument counts
    // for presses, releases and double clicks alone.
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                      Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack and the caller can
    // check the widget on its next line.
    QApplication::sendEvent(&widget, &event);
}

// Derives the screen position from the local one, so the two agree as they do in a window that
// stays still. Tests that need to move one without the other call sendMouse directly.
void sendMouseAt(QWidget& widget, QEvent::Type type, QPointF local) {
    sendMouse(widget, type, local, widget.mapToGlobal(local));
}

// The widget painted onto a transparent image at one pixel per point, without
// a window background, so that unpainted pixels stay transparent.
QImage renderOf(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this fill the tests that read alpha to find
    // unpainted pixels would see leftovers.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Undoes the premultiplication, so a half-covered pixel gives its own colour rather than one
    // darkened by its alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Weighs the channels as (11r + 16g + 5b) / 32 and ignores alpha, so a fully transparent pixel
// reads 0, the same as black.
int grey(QRgb pixel) {
    return qGray(pixel);
}

// A wide window around amber rather than one colour: (255, 160, 0) passes, white fails on green
// and blue. Edge pixels blended with the face can fall outside it, so a caller should look at a
// small patch, not at a single pixel, when it expects a hit.
bool isAmber(QRgb pixel) {
    return qAlpha(pixel) > 200 && qRed(pixel) > 180 && qGreen(pixel) > 100 && qGreen(pixel) < 200 &&
           qBlue(pixel) < 110;
}

// ---------------------------------------------------------------------------
// QDJKnob

struct KnobDragCase {
    const char* name;
    float start;
    bool indefinite;
    // A negative entry moves the pointer down. Its size is in screen points, and the number of
    // entries is also the number of actions expected.
    std::vector<double> stepsUp; // points moved upward per drag step
    float expected;
    // The last step as a fraction of the range with downward positive, the opposite sign to the
    // change in value: 50 points up give -50 / 200 = -0.25. It is not wrapped, and it stays 0 for
    // a knob with ends.
    float expectedDeltaDuringDrag;
};

// A step changes the value by its points / 200, so five steps of 10 from 0.5 give 0.5 + 5 × 0.05 =
// 0.75. At the ends a normal knob stops, while an endless one wraps: 0.9 + 0.25 = 1.15 becomes
// 0.15, and 0.1 - 0.2 = -0.1 becomes 0.9.
TEST(QDJKnobTest, VerticalDragsMoveTheValueTwoHundredPointsPerRange) {
    const std::vector<KnobDragCase> cases = {
        {"normal, up to the top", 0.5f, false, {100.0}, 1.0f, 0.0f},
        {"normal, past the top stays", 0.5f, false, {100.0, 50.0}, 1.0f, 0.0f},
        {"normal, down past the bottom", 0.5f, false, {-150.0}, 0.0f, 0.0f},
        {"normal, small steps add up", 0.5f, false, {10.0, 10.0, 10.0, 10.0, 10.0}, 0.75f, 0.0f},
        {"normal, up then back down", 0.2f, false, {20.0, -10.0}, 0.25f, 0.0f},
        {"endless, wraps past the top", 0.9f, true, {50.0}, 0.15f, -0.25f},
        {"endless, wraps past the bottom", 0.1f, true, {-40.0}, 0.9f, 0.2f},
        {"endless, reports the last step only", 0.5f, true, {20.0, 10.0}, 0.65f, -0.05f},
    };
    for (const KnobDragCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDJKnob knob;
        knob.resize(40, 40);
        knob.setIsIndefinite(c.indefinite);
        knob.setFloatValue(c.start);
        int actions = 0;
        float deltaSeenInAction = 0.0f;
        knob.setAction([&](QDJKnob* sender) {
            EXPECT_EQ(sender, &knob);
            ++actions;
            // Sampled inside the action because a listener reads the delta there: it must be set
            // before the action is sent, and the release clears it again.
            deltaSeenInAction = sender->indefiniteDelta();
        });

        // The pointer's place in the view never changes: only the screen
        // position counts, so moving the window under the pointer cannot turn it.
        const QPointF local(20, 20);
        QPointF global(500, 400);
        sendMouse(knob, QEvent::MouseButtonPress, local, global);
        // A press takes hold of the knob without changing the value, so it must not notify.
        EXPECT_EQ(actions, 0);
        for (double up : c.stepsUp) {
            // Screen y grows downward, so moving up subtracts.
            global.ry() -= up;
            sendMouse(knob, QEvent::MouseMove, local, global);
        }
        EXPECT_NEAR(knob.floatValue(), c.expected, 1e-5);
        // One action is sent for each move, even when the value is already pinned: "past the top
        // stays" expects two although its second step changes nothing.
        EXPECT_EQ(actions, int(c.stepsUp.size()));
        EXPECT_NEAR(knob.indefiniteDelta(), c.expectedDeltaDuringDrag, 1e-5);
        EXPECT_NEAR(deltaSeenInAction, c.expectedDeltaDuringDrag, 1e-5);

        sendMouse(knob, QEvent::MouseButtonRelease, local, global);
        // Compared exactly, since the release resets the delta to zero instead of computing it.
        EXPECT_EQ(knob.indefiniteDelta(), 0.0f);
        EXPECT_EQ(actions, int(c.stepsUp.size())) << "the release sends nothing";
        EXPECT_NEAR(knob.floatValue(), c.expected, 1e-5);
    }
}

TEST(QDJKnobTest, DoubleClickResetsANormalKnobOnly) {
    struct Case {
        bool indefinite;
        float expected;
        int expectedActions;
    };
    // The normal knob returns to the centre, 0.5, and sends one action. The endless one has no
    // resting place, so it keeps 0.8 and sends nothing.
    for (const Case& c : {Case{false, 0.5f, 1}, Case{true, 0.8f, 0}}) {
        SCOPED_TRACE(c.indefinite ? "endless" : "normal");
        QDJKnob knob;
        knob.resize(40, 40);
        knob.setIsIndefinite(c.indefinite);
        knob.setFloatValue(0.8f);
        int actions = 0;
        knob.setAction([&](QDJKnob*) { ++actions; });
        const QPointF at(20, 20);
        // Qt's order for a double click: the second press arrives as MouseButtonDblClick in place
        // of a MouseButtonPress. The first click must add no action of its own, or the count of 1
        // would not hold.
        sendMouseAt(knob, QEvent::MouseButtonPress, at);
        sendMouseAt(knob, QEvent::MouseButtonRelease, at);
        sendMouseAt(knob, QEvent::MouseButtonDblClick, at);
        sendMouseAt(knob, QEvent::MouseButtonRelease, at);
        EXPECT_FLOAT_EQ(knob.floatValue(), c.expected);
        EXPECT_EQ(actions, c.expectedActions);
    }
}

TEST(QDJKnobTest, WorksWithoutAnAction) {
    QDJKnob knob;
    knob.resize(40, 40);
    knob.setFloatValue(0.2f);
    // With no action set, the reset must still work. The double click also stands in for a press:
    // it takes 0.2 to 0.5 and starts a drag, so the move 20 points up (y from 5 to -15) adds 20 /
    // 200 and ends at 0.6.
    sendMouseAt(knob, QEvent::MouseButtonDblClick, QPointF(5, 5));
    sendMouse(knob, QEvent::MouseMove, QPointF(5, 5), knob.mapToGlobal(QPointF(5, -15)));
    EXPECT_NEAR(knob.floatValue(), 0.6f, 1e-6);
}

// Actions report the user's gestures. If the setter sent one too, code that copies a value into
// the knob from its own action would call itself again.
TEST(QDJKnobTest, SettingTheValueSendsNothing) {
    QDJKnob knob;
    int actions = 0;
    knob.setAction([&](QDJKnob*) { ++actions; });
    knob.setFloatValue(0.3f);
    EXPECT_FLOAT_EQ(knob.floatValue(), 0.3f);
    EXPECT_EQ(actions, 0);
}

TEST(QDJKnobTest, RangeIsFixed) {
    QDJKnob knob;
    // Taken at their word, these calls would make the range -5 to 20; the getters must still
    // answer 0 and 1.
    knob.setMinValue(-5.0f);
    knob.setMaxValue(20.0f);
    EXPECT_EQ(knob.minValue(), 0.0f);
    EXPECT_EQ(knob.maxValue(), 1.0f);
}

TEST(QDJKnobTest, AcceptsFirstMouseTestsThePointInItsOwnCoordinates) {
    // The knob sits far from its window's origin, so a point in the view's own
    // coordinates and the same point in window or screen coordinates differ.
    QWidget window;
    window.resize(400, 300);
    QDJKnob knob(&window);
    knob.setGeometry(250, 180, 40, 30);
    struct Case {
        QPointF point;
        bool accepted;
    };
    // The rectangle is half-open: (39.5, 29.5) lies inside the 40 × 30 knob, while x = 40 or y =
    // 30 is already outside. (260, 190) would hit the knob if read in window coordinates, since it
    // spans x 250 to 290 and y 180 to 210 there, so its refusal shows which coordinates count.
    const Case cases[] = {
        {{0, 0}, true},    {{39.5, 29.5}, true}, {{20, 15}, true},  {{40, 10}, false},
        {{10, 30}, false}, {{-0.5, 10}, false},  {{10, -1}, false}, {{260, 190}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(knob.acceptsFirstMouse(c.point), c.accepted) << c.point.x() << "," << c.point.y();
    }
}

TEST(QDJKnobTest, RotationSweepsClockwiseAndStandsUprightAtTheCentre) {
    struct Case {
        float t;
        bool indefinite;
        double expected;
    };
    const double pi = std::numbers::pi;
    // A normal knob turns from -(0.5 + π) to -(5.78 + π), leaving a gap between its ends. An
    // endless knob uses the whole circle, t × 2π, so 0.25 gives π / 2.
    const Case cases[] = {
        {0.0f, false, -(0.5 + pi)}, {1.0f, false, -(5.78 + pi)}, {0.5f, true, pi},
        {0.25f, true, pi / 2.0},    {0.0f, true, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(QDJKnob::rotationRadians(c.t, c.indefinite), c.expected, 1e-5) << c.t;
    }
    // Midway between the two ends is -(3.14 + π) ≈ -6.2816, some 0.0016 short of a full turn,
    // hence the wider tolerance here.
    EXPECT_NEAR(QDJKnob::rotationRadians(0.5f, false), -2.0 * pi, 0.002);
}

TEST(QDJKnobTest, DrawsItsIndicatorWhereTheValuePoints) {
    // The face's amber pointer stands at the top at the centre of the range,
    // towards the lower left at the minimum and the lower right at the maximum.
    struct Case {
        float value;
        QPoint lit;
        QPoint dark;
    };
    // Points in the 80 × 80 render, whose centre is (40, 40). For both ends the dark point is the
    // spot lit at 0.5, so a pointer that never moved would fail.
    const Case cases[] = {
        {0.5f, {40, 14}, {18, 60}},
        {0.0f, {29, 60}, {40, 14}},
        {1.0f, {51, 60}, {40, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QDJKnob knob;
        knob.resize(80, 80);
        knob.setFloatValue(c.value);
        const QImage image = renderOf(knob);
        bool litFound = false;
        // A 5 × 5 patch allows for rounding and antialiased edges; one amber pixel in it is
        // enough.
        for (int dx = -2; dx <= 2; ++dx) {
            for (int dy = -2; dy <= 2; ++dy) {
                litFound = litFound || isAmber(image.pixel(c.lit + QPoint(dx, dy)));
            }
        }
        EXPECT_TRUE(litFound);
        EXPECT_FALSE(isAmber(image.pixel(c.dark)));
    }
}

TEST(QDJKnobTest, DrawsIntoTheBottomLeftSquareOfAWideView) {
    QDJKnob knob;
    // The square takes the shorter side, 40, and so covers x 0 to 39: (20, 20) is its centre and
    // (70, 20) lies beyond it.
    knob.resize(100, 40);
    const QImage image = renderOf(knob);
    EXPECT_GT(qAlpha(image.pixel(20, 20)), 0);
    EXPECT_EQ(qAlpha(image.pixel(70, 20)), 0);
}

// ---------------------------------------------------------------------------
// QDJSlider

TEST(QDJSliderTest, LevelHeightFollowsTheValueAndIsEmptyForAnEmptyRange) {
    struct Case {
        double value, minimum, maximum, barHeight;
        int expected;
    };
    // The level is the value's fraction of the range times (barHeight - 10), cut to a whole
    // number: 0.33 × 30 = 9.9 gives 9, and -4 in -10 to 10 is 0.3 × 20 = 6. A bar of 10 leaves no
    // room, and an empty range gives 0 rather than a division by zero.
    const Case cases[] = {
        {0, 0, 100, 110, 0},  {100, 0, 100, 110, 100}, {50, 0, 100, 110, 50}, {33, 0, 100, 40, 9},
        {-4, -10, 10, 30, 6}, {5, 5, 5, 110, 0},       {0, 0, 0, 110, 0},     {1, 0, 1, 10, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QDJSlider::levelHeight(c.value, c.minimum, c.maximum, c.barHeight), c.expected)
            << c.value << " in " << c.minimum << "-" << c.maximum << ", bar " << c.barHeight;
    }
}

TEST(QDJSliderTest, ChoosesItsHandleImageOnceByTheOrientationItWasMadeWith) {
    // Copies of one Qt image share a cache key, so equal keys below mean the very same image and
    // not merely a similar one.
    const qint64 vertical = imageNamed("sliderPinchKnob").cacheKey();
    const qint64 horizontal = imageNamed("sliderPinchKnobHrz").cacheKey();
    // Stops here if both images failed to load: null images share the key 0, and the comparisons
    // below would then pass without proving anything.
    ASSERT_NE(vertical, horizontal);

    QDJSlider byDefault;
    EXPECT_EQ(byDefault.handleImage().cacheKey(), vertical);
    QDJSlider upright(Qt::Vertical);
    EXPECT_EQ(upright.handleImage().cacheKey(), vertical);
    QDJSlider flat(Qt::Horizontal);
    EXPECT_EQ(flat.handleImage().cacheKey(), horizontal);

    // Turning the slider later changes neither its handle nor its track choice. Both were settled
    // in the constructor, so a slider made horizontal keeps the custom track image even when
    // upright.
    flat.setOrientation(Qt::Vertical);
    EXPECT_EQ(flat.handleImage().cacheKey(), horizontal);
    EXPECT_TRUE(flat.usesCustomTrackImage());
    upright.setOrientation(Qt::Horizontal);
    EXPECT_FALSE(upright.usesCustomTrackImage());
}

// The grey of the track's centre line at height `y` of a vertical slider's render.
int trackGreyAt(const QImage& image, int y) {
    return grey(image.pixel(image.width() / 2, y));
}

TEST(QDJSliderTest, VerticalSliderShowsItsLevelRisingFromTheBottom) {
    constexpr int kWidth = 20;
    constexpr int kHeight = 110;
    // White 0.9 is about 230 of 255 and white 0.1 about 26, so limits of 200 and 60 leave room for
    // rounding and blending.
    constexpr int kLight = 200; // the track is white 0.9
    constexpr int kDark = 60;   // the level is white 0.1
    struct Case {
        const char* name;
        int minimum, maximum, value;
        // Rows (from the top) expected light and dark along the track's centre.
        std::vector<int> lightRows;
        std::vector<int> darkRows;
    };
    // The halfway case names no row between 40 and 70, where the level ends and the handle sits.
    // The empty range 5 to 5 must look like a slider at its minimum.
    const std::vector<Case> cases = {
        {"at the minimum the level is empty", 0, 100, 0, {10, 40, 55, 80}, {}},
        {"at the maximum the level fills the track", 0, 100, 100, {}, {20, 55, 90, 103}},
        {"halfway the lower half is dark", 0, 100, 50, {20, 40}, {70, 90, 103}},
        {"an empty range draws an empty level", 5, 5, 5, {10, 40, 55, 80}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDJSlider slider(Qt::Vertical);
        slider.resize(kWidth, kHeight);
        slider.setRange(c.minimum, c.maximum);
        slider.setValue(c.value);
        const QImage image = renderOf(slider);
        // The handle hides part of the track and its size comes from its image, so the rows it
        // covers are asked of the slider. Rows under it are skipped below; the added 0.5 tests the
        // pixel's centre.
        const QRectF knob = slider.knobRect();
        for (int row : c.lightRows) {
            if (!knob.contains(QPointF(kWidth / 2.0, row + 0.5))) {
                EXPECT_GT(trackGreyAt(image, row), kLight) << "row " << row;
            }
        }
        for (int row : c.darkRows) {
            if (!knob.contains(QPointF(kWidth / 2.0, row + 0.5))) {
                EXPECT_LT(trackGreyAt(image, row), kDark) << "row " << row;
            }
        }
        // Outside the 4-point track nothing but the handle is drawn.
        EXPECT_EQ(qAlpha(image.pixel(2, 55)) > 0, knob.contains(QPointF(2.5, 55.5)));
    }
}

TEST(QDJSliderTest, HorizontalSliderShowsOnlyItsHandle) {
    QDJSlider slider(Qt::Horizontal);
    slider.resize(110, 26);
    slider.setRange(0, 100);
    slider.setValue(0);
    const QImage image = renderOf(slider);
    // Rounds outward to whole pixels, so that antialiased edges of the handle count as inside it.
    const QRect knob = slider.knobRect().toAlignedRect();
    ASSERT_FALSE(knob.isEmpty());
    EXPECT_LT(knob.right(), 20);
    int paintedOutside = 0;
    int paintedInside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool painted = qAlpha(image.pixel(x, y)) > 0;
            (knob.contains(x, y) ? paintedInside : paintedOutside) += painted ? 1 : 0;
        }
    }
    EXPECT_EQ(paintedOutside, 0);
    // Guards against an empty render, which would pass the check above. Half the box is enough, so
    // transparent corners in the handle image do no harm.
    EXPECT_GT(paintedInside, knob.width() * knob.height() / 2);
}

TEST(QDJSliderTest, HandleRectangleFollowsTheValue) {
    struct Case {
        Qt::Orientation orientation;
        QSizeF slider;
        QSizeF handle;
        double fraction;
        QRectF expected;
    };
    // With a 110-point slider and a 14-point handle the travel is 96, so fraction 0.5 puts the top
    // at 48; vertical sliders count from the bottom, so 0.0 gives 96. Across, the handle is
    // centred: (30 - 26) / 2 = 2. A slider 13 wide shrinks the 26 × 14 handle to 13 × 7, with its
    // top at 110 - 7 = 103. Fraction 2.0 is held at 1.
    const Case cases[] = {
        {Qt::Vertical, {26, 110}, {26, 14}, 1.0, {0, 0, 26, 14}},
        {Qt::Vertical, {26, 110}, {26, 14}, 0.0, {0, 96, 26, 14}},
        {Qt::Vertical, {30, 110}, {26, 14}, 0.5, {2, 48, 26, 14}},
        {Qt::Vertical, {13, 110}, {26, 14}, 0.0, {0, 103, 13, 7}},
        {Qt::Horizontal, {110, 26}, {14, 26}, 0.0, {0, 0, 14, 26}},
        {Qt::Horizontal, {110, 26}, {14, 26}, 1.0, {96, 0, 14, 26}},
        {Qt::Horizontal, {110, 26}, {14, 26}, 2.0, {96, 0, 14, 26}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QDJSlider::knobRectFor(c.orientation, c.slider, c.handle, c.fraction), c.expected)
            << "fraction " << c.fraction;
    }
    EXPECT_TRUE(QDJSlider::knobRectFor(Qt::Vertical, {26, 110}, {}, 0.5).isEmpty());
}

TEST(QDJSliderTest, MouseMovesTheValueAlongTheTrack) {
    QDJSlider slider(Qt::Vertical);
    slider.resize(26, 110);
    slider.setRange(0, 100);
    slider.setValue(50);
    int moves = 0;
    QObject::connect(&slider, &QSlider::sliderMoved, [&](int) { ++moves; });

    // A press on the track below the handle moves the handle's centre there.
    const double travel = 110.0 - slider.knobRect().height();
    const double top = slider.knobRect().height() / 2.0;
    // Three quarters of the travel down from the top leaves one quarter below, hence 25.
    sendMouseAt(slider, QEvent::MouseButtonPress, QPointF(13, top + 0.75 * travel));
    EXPECT_EQ(slider.value(), 25);
    EXPECT_TRUE(slider.isSliderDown());
    // Dragging past either end stops at it.
    sendMouseAt(slider, QEvent::MouseMove, QPointF(13, -40));
    EXPECT_EQ(slider.value(), 100);
    sendMouseAt(slider, QEvent::MouseMove, QPointF(13, 300));
    EXPECT_EQ(slider.value(), 0);
    sendMouseAt(slider, QEvent::MouseButtonRelease, QPointF(13, 300));
    EXPECT_FALSE(slider.isSliderDown());
    // The press on the track and the two drags each changed the value and each sent sliderMoved;
    // the release sent nothing.
    EXPECT_EQ(moves, 3);

    // Taking the handle off-centre does not make it jump.
    slider.setValue(60);
    // Kept from before the drag, because knobRect follows the value and would shift under the
    // later positions.
    const QRectF knob = slider.knobRect();
    sendMouseAt(slider, QEvent::MouseButtonPress, QPointF(13, knob.top() + 2));
    EXPECT_EQ(slider.value(), 60);
    // The grab offset of 2 points is kept, so a tenth of the travel downward takes off a tenth of
    // the range: 60 becomes 50.
    sendMouseAt(slider, QEvent::MouseMove, QPointF(13, knob.top() + 2 + travel / 10.0));
    EXPECT_EQ(slider.value(), 50);
    sendMouseAt(slider, QEvent::MouseButtonRelease, QPointF(13, knob.top() + 2 + travel / 10.0));

    // A drag that never started moves nothing.
    sendMouseAt(slider, QEvent::MouseMove, QPointF(13, 0));
    // The pointer at y = 0 would have given 100 had the release not ended the drag.
    EXPECT_EQ(slider.value(), 50);
}

TEST(QDJSliderTest, HorizontalSliderRunsLeftToRight) {
    QDJSlider slider(Qt::Horizontal);
    slider.resize(110, 26);
    slider.setRange(0, 10);
    sendMouseAt(slider, QEvent::MouseButtonPress, QPointF(109, 13));
    EXPECT_EQ(slider.value(), 10);
    // 55 is the middle of the 110-point width, so the value is half of 10.
    sendMouseAt(slider, QEvent::MouseMove, QPointF(55, 13));
    EXPECT_EQ(slider.value(), 5);
    sendMouseAt(slider, QEvent::MouseButtonRelease, QPointF(55, 13));
}

TEST(QDJSliderTest, EmptyRangeIgnoresTheMouse) {
    QDJSlider slider(Qt::Vertical);
    slider.resize(26, 110);
    // setRange also pulls the value to 7, the one value left. With no span to map the pointer
    // onto, the gesture must leave both the value and the pressed state alone.
    slider.setRange(7, 7);
    sendMouseAt(slider, QEvent::MouseButtonPress, QPointF(13, 10));
    sendMouseAt(slider, QEvent::MouseMove, QPointF(13, 100));
    sendMouseAt(slider, QEvent::MouseButtonRelease, QPointF(13, 100));
    EXPECT_EQ(slider.value(), 7);
    EXPECT_FALSE(slider.isSliderDown());
}

// ---------------------------------------------------------------------------
// QDJSliderView

TEST(QDJSliderViewTest, OrientationComesFromTheFrameItWasMadeWith) {
    struct Case {
        QRect frame;
        bool vertical;
    };
    // A frame is vertical when it is taller than wide, so the square one counts as horizontal.
    const Case cases[] = {{{0, 0, 20, 100}, true}, {{5, 5, 100, 20}, false}, {{0, 0, 30, 30}, false}};
    for (const Case& c : cases) {
        QDJSliderView view(c.frame);
        EXPECT_EQ(view.isVertical(), c.vertical);
        EXPECT_EQ(view.geometry(), c.frame);
        // Swaps the sides, which would flip the answer for the first two frames if it were worked
        // out anew.
        view.resize(c.frame.height(), c.frame.width());
        EXPECT_EQ(view.isVertical(), c.vertical) << "fixed when made";
    }
}

TEST(QDJSliderViewTest, TicksRunAlongTheLongSideWithEveryFourthLong) {
    using Tick = QDJSliderView::TickSegment;
    const std::vector<Tick> vertical = QDJSliderView::tickSegments(true, 20, 100);
    // Offsets 0, 3, … 69 stay below 100 − 30: 24 ticks of two halves each.
    ASSERT_EQ(vertical.size(), 48u);
    // Each tick fills two entries, one for each side of the gap, so tick n sits at 2n and 2n + 1
    // with y = 80 - 3n. The halves of a long tick end at 7.5 and 12.5, leaving 5 points free
    // around the centre x = 10.
    EXPECT_EQ(vertical[0], (Tick{{3, 80}, {7.5, 80}}));
    EXPECT_EQ(vertical[1], (Tick{{12.5, 80}, {17, 80}}));
    // A short tick has halves of just half a point, here from 8 back to 7.5.
    EXPECT_EQ(vertical[2], (Tick{{8, 77}, {7.5, 77}}));
    // Entry 8 starts tick 4, long again, at 80 - 12 = 68.
    EXPECT_EQ(vertical[8], (Tick{{3, 68}, {7.5, 68}}));
    EXPECT_EQ(vertical[47], (Tick{{12.5, 11}, {12, 11}}));

    const std::vector<Tick> horizontal = QDJSliderView::tickSegments(false, 100, 20);
    // Offsets 0 … 78 stay below 100 − 20: 27 ticks.
    ASSERT_EQ(horizontal.size(), 54u);
    EXPECT_EQ(horizontal[0], (Tick{{90, 3}, {90, 7.5}}));
    EXPECT_EQ(horizontal[1], (Tick{{90, 12.5}, {90, 17}}));
    EXPECT_EQ(horizontal[2], (Tick{{87, 8}, {87, 7.5}}));
    // Entry 53 is the second half of tick 26, a short one, at x = 90 - 78 = 12.
    EXPECT_EQ(horizontal[53], (Tick{{12, 12.5}, {12, 12}}));

    // Here 30 - 30, and below 20 - 20, leave no offset under the limit, not even 0.
    EXPECT_TRUE(QDJSliderView::tickSegments(true, 20, 30).empty());
    EXPECT_TRUE(QDJSliderView::tickSegments(false, 20, 10).empty());
}

TEST(QDJSliderViewTest, DrawsARecessedWellWithTicksAndAGapForTheTrack) {
    QDJSliderView view(QRect(0, 0, 20, 100));
    const QImage image = renderOf(view);
    // The first long tick lies 20 points below the top, left and right of the gap.
    auto tickRowNear = [&](int x) {
        // Three rows are tried because a line on a whole coordinate can fall on either
        // neighbouring pixel row.
        for (int y = 19; y <= 21; ++y) {
            if (std::abs(grey(image.pixel(x, y)) - 128) < 20 && qAlpha(image.pixel(x, y)) == 255) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(tickRowNear(5));
    EXPECT_TRUE(tickRowNear(15));
    // The gap in the middle and the well between ticks show the dark fill (white 0.15).
    EXPECT_NEAR(grey(image.pixel(10, 20)), 38, 4);
    // Long ticks stand 12 points apart, at 56 and 44 around this row, and the short ones do not
    // reach x = 5.
    EXPECT_NEAR(grey(image.pixel(5, 50)), 38, 4);
    // Light rims at the edges.
    EXPECT_GT(std::max(grey(image.pixel(0, 50)), grey(image.pixel(1, 50))), 70);
}

// ---------------------------------------------------------------------------
// SlidableTextField

TEST(SlidableTextFieldTest, StartsWithTheRangeZeroToOneHundred) {
    SlidableTextField field;
    EXPECT_EQ(field.minValue(), 0.0f);
    EXPECT_EQ(field.maxValue(), 100.0f);
}

TEST(SlidableTextFieldTest, CrossingBoundsPullTheOtherBoundAndTheText) {
    struct Case {
        const char* name;
        bool setMinimum;
        float value;
        float expectedMin, expectedMax;
        QString expectedText;
    };
    // Setting the minimum to 150 on the starting range 0 to 100 drags the maximum up to 150 and
    // rewrites the text. A bound that does not cross the other leaves the "42" untouched.
    const Case cases[] = {
        {"minimum above the maximum", true, 150.0f, 150.0f, 150.0f, "150.000000"},
        {"maximum below the minimum", false, -5.0f, -5.0f, -5.0f, "-5.000000"},
        {"minimum within the range", true, 20.0f, 20.0f, 100.0f, "42"},
        {"maximum within the range", false, 60.0f, 0.0f, 60.0f, "42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlidableTextField field;
        field.setText("42");
        if (c.setMinimum) {
            field.setMinValue(c.value);
        } else {
            field.setMaxValue(c.value);
        }
        EXPECT_EQ(field.minValue(), c.expectedMin);
        EXPECT_EQ(field.maxValue(), c.expectedMax);
        EXPECT_EQ(field.text(), c.expectedText);
    }
}

TEST(SlidableTextFieldTest, ValueIsTheTextsNumberClampedIntoTheRange) {
    struct Case {
        QString text;
        float expected;
    };
    // The text is read first and clamped to 10 to 80 afterwards: "abc" and "" read as 0 and so
    // give 10, "12.5kg" stops at the unit, and "1e400" overflows upward and gives 80.
    const Case cases[] = {
        {"abc", 10.0f}, {"", 10.0f},   {"55", 55.0f},  {"  12.5kg", 12.5f},
        {"500", 80.0f}, {"-3", 10.0f}, {"7e1", 70.0f}, {"1e400", 80.0f},
    };
    for (const Case& c : cases) {
        SlidableTextField field;
        field.setMinValue(10.0f);
        field.setMaxValue(80.0f);
        field.setText(c.text);
        EXPECT_EQ(field.floatValue(), c.expected) << c.text.toStdString();
    }
}

TEST(SlidableTextFieldTest, ReadsTheNumberAtTheStartOfItsText) {
    struct Case {
        const char* text;
        float expected;
    };
    // Leading blanks are skipped and trailing text ignored. Words such as "nan" and "inf", which
    // strtod would accept, count as no number, and "0x10" yields its leading 0 rather than 16.
    const Case cases[] = {
        {"abc", 0.0f}, {"", 0.0f},    {"-3", -3.0f},  {"+4", 4.0f},   {".5", 0.5f},    {"1e3", 1000.0f},
        {"nan", 0.0f}, {"inf", 0.0f}, {"-inf", 0.0f}, {"0x10", 0.0f}, {" \t8x", 8.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SlidableTextField::numberInText(c.text), c.expected) << '"' << c.text << '"';
    }
    // A number too large for a float becomes infinite with its sign kept, which floatValue can
    // still clamp to a bound.
    EXPECT_EQ(SlidableTextField::numberInText("-1e300"), -INFINITY);
}

TEST(SlidableTextFieldTest, SetFloatValueShowsSixDecimalsWithoutClamping) {
    SlidableTextField field;
    field.setFloatValue(3.5f);
    EXPECT_EQ(field.text(), "3.500000");
    field.setFloatValue(500.0f);
    EXPECT_EQ(field.text(), "500.000000");
    // The text keeps 500 while the getter clamps to the default maximum of 100, so text and value
    // may differ.
    EXPECT_EQ(field.floatValue(), 100.0f);
}

TEST(SlidableTextFieldTest, DragDivisorGrowsAsTheRangeShrinks) {
    struct Case {
        float minimum, maximum;
        int expected;
    };
    // The expected values fit 2 + log2(100 / range), cut to a whole number and held at 1 or more:
    // 50 gives 3, 2 gives 7.64 and so 7, 1 gives 8.64 and so 8. Empty and reversed ranges give 1,
    // which still can be divided by.
    const Case cases[] = {{0, 100, 2}, {0, 1, 8},  {0, 101, 1}, {0, 1000, 1},
                          {0, 50, 3},  {-1, 1, 7}, {5, 5, 1},   {5, 4, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(SlidableTextField::dragDivisor(c.minimum, c.maximum), c.expected)
            << c.minimum << "-" << c.maximum;
    }
}

TEST(SlidableTextFieldTest, VerticalDragsChangeTheNumber) {
    struct Case {
        const char* name;
        float minimum, maximum;
        QString start;
        std::vector<double> stepsUp;
        QString expected;
        int expectedActions;
    };
    // A point is worth 1 / dragDivisor: half a unit for 0 to 100, an eighth for 0 to 1, so 2
    // points up take 0.5 to 0.75. Steps of 4, 4 and -2 give 50 + 2 + 2 - 1 = 53. The empty range
    // keeps its "5" unformatted, since nothing is written.
    const std::vector<Case> cases = {
        {"up raises by half a unit per point", 0, 100, "50", {10}, "55.000000", 1},
        {"down lowers", 0, 100, "50", {-20}, "40.000000", 1},
        {"steps add up", 0, 100, "50", {4, 4, -2}, "53.000000", 3},
        {"stops at the maximum", 0, 100, "98", {30}, "100.000000", 1},
        {"stops at the minimum", 0, 100, "3", {-30}, "0.000000", 1},
        {"narrow ranges move finely", 0, 1, "0.5", {2}, "0.750000", 1},
        {"text without a number starts at zero", 0, 100, "abc", {4}, "2.000000", 1},
        {"an empty range ignores drags", 5, 5, "5", {10, -10}, "5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlidableTextField field;
        field.resize(80, 22);
        field.setMaxValue(c.maximum);
        field.setMinValue(c.minimum);
        // Set after the bounds, because a bound that crosses the other rewrites the text.
        field.setText(c.start);
        int actions = 0;
        field.setAction([&] { ++actions; });
        const QPointF local(30, 10);
        QPointF global(300, 300);
        sendMouse(field, QEvent::MouseButtonPress, local, global);
        for (double up : c.stepsUp) {
            global.ry() -= up;
            sendMouse(field, QEvent::MouseMove, local, global);
        }
        sendMouse(field, QEvent::MouseButtonRelease, local, global);
        EXPECT_EQ(field.text(), c.expected);
        EXPECT_EQ(actions, c.expectedActions);
    }
}

TEST(SlidableTextFieldTest, AClickDoesNotStartEditing) {
    QWidget window;
    QLineEdit other(&window);
    other.setGeometry(10, 40, 80, 22);
    SlidableTextField field(&window);
    field.setGeometry(10, 10, 80, 22);
    field.setText("42.000000");
    window.show();
    other.setFocus();
    // A line edit's usual press would place the cursor and drop the selection, so a selection that
    // survives shows the click never reached the editing code.
    field.selectAll();
    sendMouseAt(field, QEvent::MouseButtonPress, QPointF(30, 10));
    sendMouseAt(field, QEvent::MouseButtonRelease, QPointF(30, 10));
    // focusWidget names the child that holds the focus within its window, so the check does not
    // depend on the window being active.
    EXPECT_EQ(window.focusWidget(), &other);
    EXPECT_EQ(field.selectedText(), "42.000000");
    EXPECT_EQ(field.text(), "42.000000");
}

} // namespace
} // namespace tw

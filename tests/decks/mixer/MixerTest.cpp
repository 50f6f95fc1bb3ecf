// The mixer centre: the cross-fader (controller messages, mouse, timed moves)
// and each deck's EQ panel over a real deck.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/mixer/TWCenterControlsVC.h"
#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/mixer/TWEQPanelVC.h"
#include "decks/mixer/TWKnob2.h"
#include "decks/mixer/TWMasterVolumeSlider.h"
#include "decks/mixer/TWMasterVolumeVC.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace tw {
namespace {

using test::sendMouse;

// --- cross-fader ----------------------------------------------------------------

TEST(CrossFadeMessageTest, OnlyAFiniteNumberMovesTheFader) {
    // Non-finite numbers are refused while finite ones outside 0 to 1 are clamped: 1.7 becomes 1
    // and infinity gives nothing. Text is refused even when it reads as a number, and a whole
    // number counts as well as a fractional one.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        Value message;
        std::optional<float> expected;
    } cases[] = {
        {"missing key", Value::dictionary(), std::nullopt},
        {"not a dictionary", Value(0.3), std::nullopt},
        {"text", Value(Value::Dictionary{{"crossfade", Value("0.5")}}), std::nullopt},
        {"NaN", Value(Value::Dictionary{{"crossfade", Value(nan)}}), std::nullopt},
        {"infinity", Value(Value::Dictionary{{"crossfade", Value(inf)}}), std::nullopt},
        {"0", Value(Value::Dictionary{{"crossfade", Value(0.0)}}), 0.0f},
        {"0.5", Value(Value::Dictionary{{"crossfade", Value(0.5)}}), 0.5f},
        {"1", Value(Value::Dictionary{{"crossfade", Value(1.0)}}), 1.0f},
        {"whole 1", Value(Value::Dictionary{{"crossfade", Value(std::int64_t(1))}}), 1.0f},
        {"1.7", Value(Value::Dictionary{{"crossfade", Value(1.7)}}), 1.0f},
        {"-0.2", Value(Value::Dictionary{{"crossfade", Value(-0.2)}}), 0.0f},
    };
    // Comparing optionals keeps "no value" apart from a real 0, which would move the fader fully
    // to one end.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TWCrossFadeSliderView::valueFromMessage(c.message), c.expected);
    }
}

// A fader with its main thread replaced by one the test pumps by hand. Work sent over from another
// thread waits until pump(), so a test can look at the fader before and after it arrives. actions_
// counts how often the fader called its action.
class CrossFaderTest : public ::testing::Test {
protected:
    // The manual main thread goes in before a test posts anything. Setting the starting 0.5 leaves
    // actions_ at 0, since a value set from code does not fire the action; the tests count from
    // there.
    void SetUp() override {
        mainThread_ = std::make_shared<ManualMainThread>();
        MainThread::install(mainThread_);
        fader_.resize(144, 32);
        fader_.setAction([this] { ++actions_; });
        fader_.setFloatValue(0.5f);
    }
    // Takes the manual main thread out again, so that later tests do not send work to a queue that
    // nobody pumps.
    void TearDown() override { MainThread::install(nullptr); }

    // Posts without a sender, as the fader takes the message whoever sends it.
    void post(Value message) {
        NotificationCenter::defaultCenter().post(TWCrossFadeSliderView::kSetCrossFadeMessage, nullptr,
                                                 std::move(message));
    }

    std::shared_ptr<ManualMainThread> mainThread_;
    TWCrossFadeSliderView fader_;
    int actions_ = 0;
};

// These posts come from the test's own thread, so they take effect before post() returns and need
// no pump. The two bad messages must leave both the value and the action count as the good one set
// them.
TEST_F(CrossFaderTest, AControllerMessageSetsTheValueAndFiresAndABadOneIsIgnored) {
    post(Value(Value::Dictionary{{"crossfade", Value(0.8)}}));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.8f);
    EXPECT_EQ(actions_, 1);
    post(Value::dictionary());
    post(Value(Value::Dictionary{{"crossfade", Value(std::numeric_limits<double>::quiet_NaN())}}));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.8f) << "a message without a number does not cut to the left";
    EXPECT_EQ(actions_, 1);
}

TEST_F(CrossFaderTest, AMessageFromAnotherThreadArrivesOnTheMainThread) {
    std::thread peer([this] { post(Value(Value::Dictionary{{"crossfade", Value(0.1)}})); });
    // Once the join returns, the post is over. The value still being 0.5 then shows that the
    // message was queued and not applied on the posting thread.
    peer.join();
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.5f);
    mainThread_->pump();
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.1f);
    EXPECT_EQ(actions_, 1);
}

// The drag follows the pointer's absolute x and not its distance from the press: pressed at 5, far
// from the cap, the fader still lands on 0.25 when the pointer reaches that value's cap centre.
// The y of 40, below the 32-point view, has no effect.
TEST_F(CrossFaderTest, DraggingMakesTheCapFollowThePointerAndStopsAtTheEnds) {
    sendMouse(fader_, QEvent::MouseButtonPress, QPointF(5, 16));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.5f) << "a press alone changes nothing";
    EXPECT_EQ(actions_, 0);
    sendMouse(fader_, QEvent::MouseMove, QPointF(TWCrossFadeSliderView::capCentreX(0.25f, 144), 40));
    EXPECT_NEAR(fader_.floatValue(), 0.25f, 1e-5);
    sendMouse(fader_, QEvent::MouseMove, QPointF(-50, 16));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.0f);
    sendMouse(fader_, QEvent::MouseMove, QPointF(500, 16));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 1.0f);
    // One action for each of the three moves, the two clamped ones included; the press sent none.
    EXPECT_EQ(actions_, 3);
    sendMouse(fader_, QEvent::MouseButtonRelease, QPointF(500, 16));
    sendMouse(fader_, QEvent::MouseMove, QPointF(10, 16));
    EXPECT_FLOAT_EQ(fader_.floatValue(), 1.0f) << "no drag after the release";
}

TEST_F(CrossFaderTest, ADoubleClickCentresTheFader) {
    fader_.setFloatValue(0.9f);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(100, 10), fader_.mapToGlobal(QPointF(100, 10)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&fader_, &dbl);
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.5f);
    EXPECT_EQ(actions_, 1);
}

// No events run between the two calls, so the fader cannot have glided to 0 by itself; the second
// call puts it there before starting its own move.
TEST_F(CrossFaderTest, ASecondTimedMoveStartsFromTheFirstMovesTarget) {
    fader_.moveToValue(0.0f, 100.0);
    ASSERT_TRUE(fader_.isMoving());
    fader_.moveToValue(1.0f, 100.0);
    EXPECT_FLOAT_EQ(fader_.floatValue(), 0.0f) << "jumped to the first move's target";
    EXPECT_EQ(actions_, 0) << "the jump does not fire";
    EXPECT_TRUE(fader_.isMoving());
}

// --- EQ panels --------------------------------------------------------------------

class EQPanelTest : public test::DeckDisplaysTest {};

TEST_F(EQPanelTest, TurningAKnobStoresTheBandOnItsDeckAndTheDeckMovesTheKnob) {
    TWCenterControlsVC block(decks_->left, decks_->right);
    block.view()->resize(144, 128);
    block.view()->show();
    // Lets the pending layout run, so that the knobs have a size before the mouse events are aimed
    // at them.
    QCoreApplication::processEvents();
    TWEQPanelVC& panel = block.vc_eqPanel_Left();
    ASSERT_TRUE(panel.sldr_hi() && panel.sldr_mid() && panel.sldr_low());
    EXPECT_EQ(panel.deckController(), decks_->left.get());
    EXPECT_FALSE(block.vc_eqPanel_Right().isLeftSide());
    EXPECT_FLOAT_EQ(panel.sldr_mid()->floatValue(), 0.5f);

    // Pairs each knob with the deck getter of its band, so a knob wired to the wrong band fails in
    // the loop below.
    const struct {
        QDJKnob* knob;
        float (TWDeckController::*read)() const;
    } bands[] = {{panel.sldr_hi(), &TWDeckController::eqHigh},
                 {panel.sldr_mid(), &TWDeckController::eqMid},
                 {panel.sldr_low(), &TWDeckController::eqLow}};
    for (const auto& band : bands) {
        QDJKnob& knob = *band.knob;
        ASSERT_GT(knob.width(), 0);
        const QPointF centre(knob.width() / 2, knob.height() / 2);
        sendMouse(knob, QEvent::MouseButtonPress, centre);
        sendMouse(knob, QEvent::MouseMove, centre - QPointF(0, 40)); // 40 points up: +0.2
        sendMouse(knob, QEvent::MouseButtonRelease, centre - QPointF(0, 40));
        // Checked on the deck first, then on the knob: 0.5 + 40 / 200 = 0.7. The tolerance allows
        // for float rounding in the drag's sum.
        EXPECT_NEAR((left().*band.read)(), 0.7f, 1e-4);
        EXPECT_NEAR(knob.floatValue(), 0.7f, 1e-4);
    }
    EXPECT_FLOAT_EQ(block.vc_eqPanel_Right().sldr_hi()->floatValue(), 0.5f) << "the other deck is untouched";

    // The other direction, from deck to knob. The notice carries just the name of the value, so
    // the deck must hold 0.2 before it is sent.
    left().setEqLow(0.2f);
    left().notifyOfChange("eqLow");
    EXPECT_FLOAT_EQ(panel.sldr_low()->floatValue(), 0.2f);
}

// A killed band reads 0 on the deck while the value behind it is kept. The knob shows that 0, so a
// drag of 60 points starts there and gives 60 / 200 = 0.3. The deck stores it but goes on reading
// 0 until the kill is lifted. If the panel were called back for its own change, it would read the
// 0 and throw the knob back.
TEST_F(EQPanelTest, AKilledBandShowsZeroAndKeepsATurnedValue) {
    TWEQPanelVC panel(decks_->left, true);
    panel.view()->resize(32, 120);
    panel.view()->show();
    QCoreApplication::processEvents();
    left().setIsEQHighKilled(true);
    left().notifyOfChange("eqHigh");
    EXPECT_FLOAT_EQ(panel.sldr_hi()->floatValue(), 0.0f);
    QDJKnob& knob = *panel.sldr_hi();
    const QPointF centre(knob.width() / 2, knob.height() / 2);
    sendMouse(knob, QEvent::MouseButtonPress, centre);
    sendMouse(knob, QEvent::MouseMove, centre - QPointF(0, 60));
    sendMouse(knob, QEvent::MouseButtonRelease, centre - QPointF(0, 60));
    EXPECT_NEAR(knob.floatValue(), 0.3f, 1e-4) << "the panel is the sender: not called back";
    EXPECT_FLOAT_EQ(left().eqHigh(), 0.0f) << "the band stays silent";
    left().setIsEQHighKilled(false);
    EXPECT_NEAR(left().eqHigh(), 0.3f, 1e-4);
}

// A background 27 wide gives a knob of 20, centred in that width: (27 - 20) / 2 = 3.5. Adding the
// background's x of 5 would give 8.5. Vertically its position does count: 10 + 27 - 26 = 11. A
// view with no width or no height gives no frame at all.
TEST(EQKnobPlacementTest, KnobFromTheBackgroundsWidthAndNothingAfterAnEmptyFrame) {
    const Rect bg{5, 10, 27, 27};
    const auto frame = TWEQKnobView::knobFrame(Size{32, 40}, bg);
    ASSERT_TRUE(frame);
    EXPECT_DOUBLE_EQ(frame->width, 20.0);
    EXPECT_DOUBLE_EQ(frame->height, 20.0);
    EXPECT_DOUBLE_EQ(frame->x, 3.5) << "from the width alone, not the background's x";
    EXPECT_DOUBLE_EQ(frame->y, 10 + 27 - 26.0);
    EXPECT_FALSE(TWEQKnobView::knobFrame(Size{0, 40}, bg));
    EXPECT_FALSE(TWEQKnobView::knobFrame(Size{32, 0}, bg));
}

// --- master volume and microphone ---------------------------------------------------

TEST(MasterVolumeTest, SpeakerIconAndMicrophoneScale) {
    // The limits are the cases to watch: exactly 0.5 still shows the lower-volume icon, and 0 or
    // less shows mute.
    const struct {
        float volume;
        const char* icon;
    } icons[] = {{0.6f, "IconMaskVolumeUp"},   {0.5f, "IconMaskVolumeDown"},  {0.3f, "IconMaskVolumeDown"},
                 {0.0f, "IconMaskVolumeMute"}, {-1.0f, "IconMaskVolumeMute"}, {1.0f, "IconMaskVolumeUp"}};
    for (const auto& c : icons) {
        EXPECT_STREQ(speakerIconNameForVolume(c.volume), c.icon) << c.volume;
    }
    // The curve is volume = 2^control - 1: a control of 1.5 gives 2.8284271 - 1 = 1.8284271, and 2
    // gives 3. The way back is log2(volume + 1). Checking both directions on each row keeps the
    // two functions inverse to each other; changing one alone would make the knob jump when it is
    // set from the engine.
    const struct {
        float control;
        float volume;
    } scale[] = {{0.0f, 0.0f}, {1.0f, 1.0f}, {2.0f, 3.0f}, {1.5f, 1.8284271f}};
    for (const auto& c : scale) {
        EXPECT_NEAR(inputVolumeForControl(c.control), c.volume, 1e-5) << c.control;
        EXPECT_NEAR(controlForInputVolume(c.volume), c.control, 1e-5) << c.volume;
    }
}

// --- the image-drawn controls of the master volume and the microphone -------------------

// Drags a knob by `upPoints` (positive upwards) in screen coordinates, in one step.
void dragKnob(TWKnob2& knob, double upPoints) {
    // Widget y grows downwards, so an upward drag is subtracted.
    const QPointF start(knob.width() / 2.0, knob.height() / 2.0);
    const QPointF end = start - QPointF(0, upPoints);
    QMouseEvent press(QEvent::MouseButtonPress, start, knob.mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&knob, &press);
    // A move has no button of its own, but the left one must be listed as held for it to count as
    // a drag.
    QMouseEvent move(QEvent::MouseMove, end, knob.mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&knob, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, knob.mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&knob, &release);
}

// 200 points make a full turn of the range, so 100 points change the value by 0.5. Clamped, 0.2 +
// 1.5 stops at 1; wrapped, 0.8 + 0.5 = 1.3 becomes 0.3 and 0.3 - 0.5 = -0.2 becomes 0.8.
TEST(MicKnobTest, VerticalDragsTurnItClampedOrWrappedRound) {
    const struct {
        float from;
        double up;
        bool wraps;
        float to;
    } cases[] = {{0.2f, 100, false, 0.7f}, {0.2f, 300, false, 1.0f}, {0.8f, 100, true, 0.3f},
                 {0.3f, -100, true, 0.8f},  {0.3f, -100, false, 0.0f}};
    for (const auto& c : cases) {
        TWKnob2 knob;
        knob.resize(24, 24);
        knob.setIsIndefinite(c.wraps);
        knob.setFloatValue(c.from);
        int sent = 0;
        float deltaSeen = 0.0f;
        // The change is copied inside the action because the release clears it, and dragKnob()
        // returns only after the release.
        knob.setAction([&](TWKnob2* k) {
            ++sent;
            deltaSeen = k->indefiniteDelta();
        });
        dragKnob(knob, c.up);
        EXPECT_NEAR(knob.floatValue(), c.to, 1e-5) << c.from << " dragged " << c.up;
        // The single move sends the action; the press and the release do not.
        EXPECT_EQ(sent, 1);
        EXPECT_NEAR(deltaSeen, c.wraps ? float(c.up / 200.0) : 0.0f, 1e-6) << "the step's change, in wrap-around mode";
        EXPECT_EQ(knob.indefiniteDelta(), 0.0f) << "cleared at the release";
    }
    // The range cannot be widened: after these two calls it is still 0 to 1.
    TWKnob2 knob;
    knob.setMinValue(-5.0f);
    knob.setMaxValue(9.0f);
    EXPECT_EQ(knob.minValue(), 0.0f);
    EXPECT_EQ(knob.maxValue(), 1.0f);
}

// In wrap-around mode the double click must change nothing and send nothing, so 0.9 stays.
// Otherwise the knob goes to 0.5 wherever on its face it was clicked.
TEST(MicKnobTest, ADoubleClickCentresItAndSendsOutsideWrapAroundMode) {
    for (const bool wraps : {false, true}) {
        TWKnob2 knob;
        knob.resize(24, 24);
        knob.setIsIndefinite(wraps);
        knob.setFloatValue(0.9f);
        int sent = 0;
        knob.setAction([&](TWKnob2*) { ++sent; });
        QMouseEvent event(QEvent::MouseButtonDblClick, QPointF(5, 5), knob.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&knob, &event);
        EXPECT_FLOAT_EQ(knob.floatValue(), wraps ? 0.9f : 0.5f);
        EXPECT_EQ(sent, wraps ? 0 : 1);
    }
}

// The face is 60 wide, so its radius is 30 and the line runs from 20 to 10 points off the centre
// (30, 30). A quarter of the range points left, a half points down, and 0 and 1 give the same
// line.
TEST(MicKnobTest, ItsWhiteLineTurnsOnceRoundStandingUpAtBothEnds) {
    const QRectF frame(0, 0, 60, 60);
    const struct {
        float value;
        QPointF outer; // the line's end at two thirds of the radius
    } cases[] = {{0.0f, {30, 10}}, {1.0f, {30, 10}}, {0.5f, {30, 50}}, {0.25f, {10, 30}}};
    for (const auto& c : cases) {
        const QLineF line = TWMicKnobSliderCell::valueLine(frame, c.value, 0.0f, 1.0f);
        EXPECT_NEAR(line.p1().x(), c.outer.x(), 1e-4) << c.value;
        EXPECT_NEAR(line.p1().y(), c.outer.y(), 1e-4) << c.value;
        EXPECT_NEAR(QLineF(line.p2(), frame.center()).length(), 10.0, 1e-4) << "inner end at a third";
    }
    // Drawn: white above the middle at 0, below it at 0.5; the artwork only on the round face.
    TWKnob2 knob;
    knob.resize(60, 60);
    for (const float value : {0.0f, 0.5f}) {
        knob.setFloatValue(value);
        const QImage image = test::renderOf(knob);
        // Both samples lie 15 points from the centre, midway along the line's span of 10 to 20, so
        // whichever side has the line shows white. The corner pixel tested below is about 41
        // points out, beyond the radius of 30.
        const QColor above = image.pixelColor(30, 15);
        const QColor below = image.pixelColor(30, 45);
        EXPECT_GT((value == 0.0f ? above : below).lightness(), 230) << value;
        EXPECT_LT((value == 0.0f ? below : above).lightness(), 200) << value;
        EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "nothing outside the face";
    }
}

TEST(MasterVolumeSliderTest, TheBarFillsTheInsetAndTheKnobRidesAlongIt) {
    const QRectF bounds(0, 0, 120, 20);
    EXPECT_EQ(TWMasterVolumeSliderCell::barAreaRect(bounds), QRectF(3.5, 3.5, 113, 13));
    const struct {
        double fraction;
        double x;
    } cases[] = {{0.0, 3.5}, {1.0, 103.5}, {0.5, 53.5}, {2.0, 103.5}};
    for (const auto& c : cases) {
        EXPECT_EQ(TWMasterVolumeSliderCell::plainKnobRect(bounds, c.fraction), QRectF(c.x, 3.5, 13, 13)) << c.fraction;
    }
    // Re-centred on a knob image of another size.
    EXPECT_EQ(TWMasterVolumeSliderCell::knobRectFor(QRectF(10, 4, 13, 13), QSizeF(17, 15)), QRectF(8, 3, 17, 15));

    TWMasterVolumeSlider slider;
    slider.setRange(0, 1000);
    slider.resize(120, 20);
    slider.show();
    EXPECT_TRUE(slider.cell().usesCustomTrackImage());
    EXPECT_FALSE(slider.cell().knobImage().isNull());
    EXPECT_FALSE(slider.cell().barImage().isNull());
    // A press puts the knob's middle under the pointer; a drag carries it to the end.
    const QPointF at(60, 10);
    QMouseEvent press(QEvent::MouseButtonPress, at, slider.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&slider, &press);
    // The pointer's 60 less the inset of 3.5 and half a knob, 6.5, is 50 of the 100 points, so
    // 500. One point is worth 10 steps, hence the tolerance of 5.
    EXPECT_NEAR(slider.value(), 500, 5);
    const QPointF far(400, 10);
    QMouseEvent move(QEvent::MouseMove, far, slider.mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
    EXPECT_EQ(slider.value(), 1000);
    QMouseEvent release(QEvent::MouseButtonRelease, far, slider.mapToGlobal(far), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&slider, &release);
    // The knob is drawn at the right end: the bar's left part shows no knob.
    const QImage image = test::renderOf(slider);
    // With the knob at x = 103.5, its middle is at 110, the pixel read here.
    EXPECT_GT(qAlpha(image.pixel(110, 10)), 200);
}

// The microphone panel is a shared instance and the volume belongs to the engine, so both would
// outlive a test. They are put back before the base class takes down the decks and the main
// thread.
class MasterAndMicTest : public test::DeckDisplaysTest {
protected:
    void TearDown() override {
        TWMicrophonePanelVC::releaseSharedInstance();
        DJAudioEngine::setGlobalVolume(1.0f);
        test::DeckDisplaysTest::TearDown();
    }
};

TEST_F(MasterAndMicTest, TheMasterBarSetsTheEnginesVolumeAndTheIconFollows) {
    TWMasterVolumeVC master;
    master.view()->resize(120, 20);
    master.view()->show();
    QCoreApplication::processEvents();
    // This relies on the volume being above 0.5 at the start, which is why the fixture sets it
    // back to 1 after each test.
    EXPECT_STREQ(master.iv_speakerIcon()->imageName(), "IconMaskVolumeUp");
    // The slider counts in thousandths, so 300 is a volume of 0.3.
    master.sld_volume()->setValue(300);
    EXPECT_NEAR(DJAudioEngine::globalVolume(), 0.3f, 1e-6);
    EXPECT_STREQ(master.iv_speakerIcon()->imageName(), "IconMaskVolumeDown");
    master.sld_volume()->setValue(0);
    EXPECT_EQ(DJAudioEngine::globalVolume(), 0.0f);
    EXPECT_STREQ(master.iv_speakerIcon()->imageName(), "IconMaskVolumeMute");
}

TEST_F(MasterAndMicTest, TheMicrophoneKnobSetsTheInputVolumeAndFollowsTheEngine) {
    TWMicrophonePanelVC& mic = TWMicrophonePanelVC::sharedInstance();
    mic.view()->resize(80, 30);
    mic.view()->show();
    QCoreApplication::processEvents();
    // Sets the knob, then calls the handler directly in place of a user's drag. The engine must
    // get the curve's value, 2^0.5 - 1, about 0.414, and not the knob's 0.5.
    mic.sld_volumeControl()->setFloatValue(0.5f);
    mic.sldrValueChanged();
    EXPECT_NEAR(DJAudioEngine::inputVolume(), inputVolumeForControl(0.5f), 1e-5);

    // The engine's volume is changed before the notice goes out, because the notice carries no
    // value and the panel has to ask the engine for it. After the pump the knob stands at
    // log2(1.25), about 0.32.
    DJAudioEngine::setInputVolume(0.25f);
    std::thread detector(
        [] { NotificationCenter::defaultCenter().post(notif_feedbackDetectorChangedInputVolume); });
    detector.join();
    EXPECT_FLOAT_EQ(mic.sld_volumeControl()->floatValue(), 0.5f) << "moved to the main thread first";
    mainThread_->pump();
    EXPECT_NEAR(mic.sld_volumeControl()->floatValue(), controlForInputVolume(0.25f), 1e-5);

    // Runs only where the engine lists no input device; on a machine that has one, the switch is
    // left alone.
    if (DJAudioEngine::inputDeviceList(false).empty()) {
        QAbstractButton& onOff = *mic.btn_onOff();
        test::clickAt(onOff, QPointF(onOff.width() / 2, onOff.height() / 2));
        EXPECT_FALSE(onOff.isChecked()) << "no input device: the switch goes back off";
    }
}

} // namespace
} // namespace tw

// The LED level meter: the light rules, the LED geometry and the repaint
// band as tables; then a meter following a real deck's playing track, polled
// through the animation ticker's update pass.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/mixer/TWCenterControlsVC.h"
#include "decks/displays/TWLevelMeterPlacement.h"
#include "decks/displays/TWLevelView.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/displays/TWVolumeLevel.h"
#include "model/AnimationService.h"
#include "platform/Clock.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tw {
namespace {

using test::PaintCounter;

// --- light rules ------------------------------------------------------------------

TEST(LevelMeterLightsTest, LitLedsForAChannelAverageCappedAtEleven) {
    // The rows fit nine LEDs per unit of average, rounded half up: 0.05 × 9 = 0.45 gives 0, 0.5 ×
    // 9 = 4.5 gives 5, 1.1667 × 9 = 10.5003 gives 11. An average of 1.0 therefore lights nine, and
    // the two above them need a louder signal. Negative and NaN inputs light nothing.
    const struct {
        float average;
        int lit;
    } cases[] = {
        {0.0f, 0}, {0.05f, 0},    {0.0556f, 1},  {0.1667f, 2}, {0.5f, 5},   {0.5001f, 5}, {0.9445f, 9},
        {1.0f, 9}, {1.0556f, 10}, {1.1667f, 11}, {1.5f, 11},   {40.0f, 11}, {-0.5f, 0},   {NAN, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.average);
        EXPECT_EQ(TWVolumeLevel::litLedCount(c.average), c.lit);
    }
}

TEST(LevelMeterLightsTest, ThePollsCountAndTheSpareFormulas) {
    // The two formulas differ in scale and cap. The poll count uses nine per unit but stops at 12,
    // so 1.5 × 9 = 13.5 becomes 12 here where litLedCount gives 11. The other uses twelve per
    // unit: 0.5 gives 6 and 1.5 is held at 12.
    const struct {
        float value;
        int pollCount;
        int numLights;
    } cases[] = {
        {0.0f, 0, 0}, {0.5f, 5, 6}, {1.0f, 9, 12}, {1.5f, 12, 12}, {-1.0f, 0, 0}, {0.04f, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TWVolumeLevel::pollLightCount(c.value), c.pollCount);
        EXPECT_EQ(TWVolume_NumLightsForVol(c.value), c.numLights);
    }
    // The negative height separates flooring from truncation: -0.5 must become -1, where a plain
    // cast to int would give 0.
    EXPECT_EQ(TWVolume_CapRect(Rect{1.9, 2.5, 3.99, -0.5}), (Rect{1, 2, 3, -1}));
}

TEST(LevelMeterLightsTest, GreenBelowTheRedThresholdRedAboveOffWhenUnlit) {
    // The threshold is a share of the twelve LEDs: 12 × 0.8 = 9.6 comes out as LED 10, and 12 ×
    // 0.5 as LED 6.
    EXPECT_EQ(TWVolumeLevel::redStartLed(0.8f), 10);
    EXPECT_EQ(TWVolumeLevel::redStartLed(0.5f), 6);
    // LEDs count from zero and one is lit while its index is below the lit count. With 11 lit and
    // red starting at 10, LED 9 is green, LED 10 is red and LED 11 is off. Being unlit wins over
    // the red zone.
    const struct {
        int led;
        int lit;
        const char* image;
    } cases[] = {
        {0, 0, "OffLED"}, {0, 1, "GreenLED"}, {9, 11, "GreenLED"}, {10, 11, "RedLED"}, {11, 11, "OffLED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.led);
        EXPECT_STREQ(TWVolumeLevel::ledImageName(c.led, c.lit, 10), c.image);
    }
}

// --- geometry ---------------------------------------------------------------------

TEST(LevelMeterGeometryTest, TwoOverlappingColumnsOfTwelveFittedIntoTheBounds) {
    // At the design size the scale is 1. Rows are 70 apart but an LED is 83 high, so neighbours
    // overlap by 13, and the top row ends at 11 × 70 + 83 = 853. The columns overlap by 14: the
    // right one starts at 70 and ends at 70 + 84 = 154.
    const Rect whole = TWVolumeLevel::meterFrame(Size{154, 853});
    EXPECT_EQ(whole, (Rect{0, 0, 154, 853}));
    EXPECT_EQ(TWVolumeLevel::ledRect(whole, 0, false), (Rect{0, 0, 84, 83}));
    EXPECT_EQ(TWVolumeLevel::ledRect(whole, 11, true), (Rect{70, 770, 84, 83}));
    // Half the design in a taller view: centred, every edge floored.
    const Rect half = TWVolumeLevel::meterFrame(Size{77, 500});
    // The smaller ratio wins: 77 / 154 = 0.5 against 500 / 853, about 0.586. The height becomes
    // 426.5 and the leftover 73.5 is split into 36.75 on either side.
    EXPECT_NEAR(half.x, 0, 1e-3);
    EXPECT_NEAR(half.y, 36.75, 1e-3);
    EXPECT_NEAR(half.width, 77, 1e-3);
    EXPECT_NEAR(half.height, 426.5, 1e-3);
    // Row 3 starts at 36.75 + 3 × 35 = 141.75, floored to 141, and the height 41.5 is floored to
    // 41.
    EXPECT_EQ(TWVolumeLevel::ledRect(half, 3, true), (Rect{35, 141, 42, 41}));
}

TEST(LevelMeterGeometryTest, OnlyTheRowsAroundAChangedCountAreRepainted) {
    const Rect bounds{0, 0, 154, 853};
    // With no count changed there is no band at all, rather than an empty rectangle, so a caller
    // has to test the result before using it.
    EXPECT_FALSE(TWVolumeLevel::redisplayBand(3, 4, 3, 4, bounds)) << "no count changed";
    // The band runs from one row below the lowest of the four counts to two rows above the
    // highest, clamped to the twelve rows. For 4, 6 to 5, 6 that is rows 3 up to 8, five rows; the
    // unchanged right count of 6 still sets the upper end. For 11, 12 to 12, 12 the end is clamped
    // from 14 to 12, which leaves two rows.
    const struct {
        int oldL, oldR, newL, newR;
        Rect band;
    } cases[] = {
        {0, 0, 5, 5, {0, 0, 154, 7 * 70}},
        {4, 6, 5, 6, {0, 3 * 70, 154, 5 * 70}},
        {11, 12, 12, 12, {0, 10 * 70, 154, 2 * 70}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newL);
        EXPECT_EQ(TWVolumeLevel::redisplayBand(c.oldL, c.oldR, c.newL, c.newR, bounds), c.band);
    }
}

TEST(LevelMeterGeometryTest, TheMetersSitBetweenTheEqPanelsOfTheMixerBlock) {
    // The two frames mirror each other: the right one ends at 79 + 31 = 110, leaving the same 34
    // at its side. Doubling the block doubles x and width, but the vertical margin stays 4, so the
    // height is 256 - 8 = 248.
    EXPECT_EQ(levelMeterFrame(Size{144, 128}, true), (Rect{34, 4, 31, 120}));
    EXPECT_EQ(levelMeterFrame(Size{144, 128}, false), (Rect{79, 4, 31, 120}));
    EXPECT_EQ(levelMeterFrame(Size{288, 256}, true), (Rect{68, 4, 62, 248}));
}

// --- a meter on a real deck ---------------------------------------------------------

// Keeps the registrations a view makes, as the animation ticker would.
class RecordingAnimationService : public AnimationService {
public:
    // The target is held weakly so that recording a view does not keep it alive; a destroyed view
    // shows up as an expired target.
    struct Registration {
        std::weak_ptr<const void> target;
        Callback animate;
        Callback update;
    };
    void addAnimation(std::weak_ptr<const void> target, Callback animate, Callback update) override {
        registrations.push_back({std::move(target), std::move(animate), std::move(update)});
    }
    void setAnimatorNeedsTicks(const void* target, bool needsTicks) override {
        // The raw pointer serves as an identity to compare with a registration's target and is not
        // dereferenced here.
        needs.push_back({target, needsTicks});
    }
    // One main-thread pass over the live registrations.
    void updatePass() {
        // The expiry check comes before the call because the callback may belong to a view that is
        // already gone. The animate callbacks are left alone, so whatever a test sees change came
        // from the update side.
        for (const Registration& r : registrations) {
            if (!r.target.expired() && r.update) {
                r.update();
            }
        }
    }
    std::vector<Registration> registrations;
    std::vector<std::pair<const void*, bool>> needs; // what targets said, in order
};

class LevelMeterDeckTest : public test::DeckDisplaysTest {
protected:
    // The fake clock and the recording service must be in place before a test builds a meter,
    // because a meter registers with the ticker while it is being constructed.
    void SetUp() override {
        DeckDisplaysTest::SetUp();
        Clock::install(&clock_);
        AnimationService::install(ticker_);
    }
    // The global hooks are cleared while clock_ still exists, since the clock was installed as a
    // plain pointer to this fixture's member. The base fixture is taken down last, mirroring
    // SetUp.
    void TearDown() override {
        AnimationService::install(nullptr);
        Clock::install(nullptr);
        DeckDisplaysTest::TearDown();
    }
    // The colour at the centre of LED `led` of the left column.
    static QColor ledCentre(TWVolumeLevel& meter, int led) {
        // LED rectangles measure y upwards from the bottom while image rows count downwards, hence
        // the subtraction from the height. At 31 × 171 LED 0 is 16 × 16 at the bottom left, so the
        // sample is column 8, row 171 - 8 = 163. Each call renders the whole meter anew.
        const Rect frame = TWVolumeLevel::meterFrame(Size{double(meter.width()), double(meter.height())});
        const Rect r = TWVolumeLevel::ledRect(frame, led, false);
        const QImage image = test::renderOf(meter);
        return image.pixelColor(int(r.x + r.width / 2), int(meter.height() - (r.y + r.height / 2)));
    }
    // The artwork's centre: a lit green LED is bright green, an unlit one dark.
    static bool looksLitGreen(const QColor& c) { return c.green() > 150 && c.green() > c.red() + 60; }
    // Full opacity is required because a pixel that was not painted could be transparent black,
    // which would otherwise pass as a dark LED.
    static bool looksOff(const QColor& c) { return c.alpha() == 255 && c.red() < 60 && c.green() < 60; }
    // Plays on until the track is heard: its first chunk arrives from the
    // producer thread.
    bool playUntilHeard(const std::shared_ptr<DJAudioRef>& handle) {
        // Each pass plays a little more output and then checks the level; the result is false if
        // the wait runs out. A level above 0.1 is enough for one LED, as 0.1 × 9 = 0.9 rounds to
        // 1, so callers can expect LED 0 to be lit.
        return waitUntil([&] {
            playFor(0.05);
            return handle->leftAverageNow() > 0.1f;
        });
    }

    FakeClock clock_;
    std::shared_ptr<RecordingAnimationService> ticker_ = std::make_shared<RecordingAnimationService>();
};

TEST_F(LevelMeterDeckTest, FollowsThePlayingTrackAndGoesDarkWhenItStops) {
    TWVolumeLevel meter;
    meter.setIsLeft(true);
    meter.resize(31, 171);
    ASSERT_EQ(ticker_->registrations.size(), 1u) << "registered with the ticker at creation";
    EXPECT_FALSE(ticker_->registrations[0].animate) << "it polls in the main-thread pass only";

    // Every step of 0.02 s is longer than the 0.01 s minimum between polls, so the following pass
    // really reads the deck.
    clock_.advance(0.02);
    ticker_->updatePass();
    EXPECT_EQ(meter.leftValue(), 0.0f) << "an empty deck";
    // A poll that leaves the lit counts as they were must not ask for a repaint; this count stays
    // at zero until sound is heard.
    EXPECT_EQ(meter.redisplayRequestCount(), 0);

    const auto handle = loadAnalysed(halvesTrack("metered.wav", true));
    ASSERT_TRUE(handle);
    clock_.advance(0.02);
    ticker_->updatePass();
    EXPECT_EQ(meter.leftValue(), 0.0f) << "a loaded track that is not playing";

    left().setIsPlayOn(true);
    ASSERT_TRUE(playUntilHeard(handle));
    clock_.advance(0.02);
    ticker_->updatePass();
    // Exact equality works because no output is played between the poll and this reading.
    EXPECT_EQ(meter.leftValue(), handle->leftAverageNow());
    EXPECT_EQ(meter.rightValue(), handle->rightAverageNow());
    EXPECT_EQ(meter.redisplayRequestCount(), 1);
    EXPECT_TRUE(looksLitGreen(ledCentre(meter, 0)));
    // The lit count is capped at 11, so the LED with index 11 stays dark at whatever level the
    // track reached.
    EXPECT_TRUE(looksOff(ledCentre(meter, 11)));

    // Polls closer together than 0.01 s are skipped.
    left().setIsPlayOn(false);
    clock_.advance(0.005);
    ticker_->updatePass();
    EXPECT_GT(meter.leftValue(), 0.0f);
    // This makes 0.015 s since the last accepted poll. The skipped pass at 0.005 s must not have
    // restarted the interval.
    clock_.advance(0.01);
    ticker_->updatePass();
    EXPECT_EQ(meter.leftValue(), 0.0f) << "paused: all off at the next poll";
    EXPECT_EQ(meter.redisplayRequestCount(), 2);
    EXPECT_TRUE(looksOff(ledCentre(meter, 0)));
}

TEST_F(LevelMeterDeckTest, TheLedPicturesAreRenderedOncePerSizeNotOnEveryRepaint) {
    TWVolumeLevel meter;
    meter.setIsLeft(true);
    meter.resize(31, 171);
    // Each ledCentre call is a full repaint, so with the two plain renders below the meter is
    // painted four times before the preparation count is read.
    EXPECT_TRUE(looksOff(ledCentre(meter, 0)));
    EXPECT_TRUE(looksOff(ledCentre(meter, 11)));
    test::renderOf(meter);
    test::renderOf(meter);
    EXPECT_EQ(meter.ledImagePreparationCount(), 1) << "repaints at one size reuse the pictures";

    // A new size: the pictures are made again at it, and still fill the LEDs.
    meter.resize(62, 342);
    EXPECT_TRUE(looksOff(ledCentre(meter, 0)));
    EXPECT_TRUE(looksOff(ledCentre(meter, 6)));
    // This third repaint at the new size must not raise the count: one preparation for each of the
    // two sizes makes 2.
    test::renderOf(meter);
    EXPECT_EQ(meter.ledImagePreparationCount(), 2);
}

TEST_F(LevelMeterDeckTest, ADarkMeterOfAStoppedDeckLetsTheTickerRest) {
    TWVolumeLevel meter;
    meter.setIsLeft(true);
    meter.resize(31, 171);
    // The address is kept as an identity only; the temporary strong reference ends with this
    // statement, so the meter's lifetime is unaffected.
    const void* target = ticker_->registrations.at(0).target.lock().get();
    // Returns the latest answer given to the ticker, after checking that it came from this meter.
    // It reads the recorded history, so it also reports an answer given several polls ago.
    const auto lastSaid = [&] {
        EXPECT_FALSE(ticker_->needs.empty());
        EXPECT_EQ(ticker_->needs.back().first, target);
        return !ticker_->needs.empty() && ticker_->needs.back().second;
    };
    clock_.advance(0.02);
    ticker_->updatePass();
    EXPECT_FALSE(lastSaid()) << "an empty deck: nothing to poll for";

    const auto handle = loadAnalysed(halvesTrack("resting.wav", true));
    ASSERT_TRUE(handle);
    left().setIsPlayOn(true);
    ASSERT_TRUE(playUntilHeard(handle));
    clock_.advance(0.02);
    ticker_->updatePass();
    EXPECT_TRUE(lastSaid()) << "playing";
    EXPECT_TRUE(meter.needsTicks());

    left().setIsPlayOn(false);
    // The wait needs both conditions, a dark meter and a handle that reports it has stopped, since
    // they need not come true in the same pass. The clock moves 0.02 s each time so that no poll
    // is skipped as too early.
    ASSERT_TRUE(waitUntil([&] {
        playFor(0.01);
        clock_.advance(0.02);
        ticker_->updatePass();
        return meter.leftValue() == 0.0f && !handle->isPlaying();
    }));
    EXPECT_FALSE(lastSaid()) << "stopped and dark";
    // The meter reports changes of its need, not its state at each poll, so one more pass over a
    // resting deck must add no entry.
    const std::size_t said = ticker_->needs.size();
    clock_.advance(0.02);
    ticker_->updatePass();
    EXPECT_EQ(ticker_->needs.size(), said) << "said once, not on every poll";
}

TEST_F(LevelMeterDeckTest, AMeterRepaintLeavesThePanelBeneathAloneAndItsMarginsShowIt) {
    const QColor panelColour(40, 80, 120);
    QWidget panel;
    panel.setAutoFillBackground(true);
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, panelColour);
    panel.setPalette(palette);
    panel.resize(120, 220);
    TWVolumeLevel meter(&panel);
    meter.setIsLeft(true);
    meter.setGeometry(20, 20, 70, 171); // wider than the design: margins left and right
    panel.show();
    QApplication::processEvents();

    // The meter fits its height: 171 / 853 is about 0.2, so the LEDs take about 31 of the 70
    // pixels and leave margins of nearly 20. The sample, 2 pixels in and halfway up, therefore
    // lies in the left margin.
    const QImage shown = panel.grab().toImage();
    EXPECT_EQ(shown.pixelColor(20 + 2, 20 + 85), panelColour) << "the margin shows the panel";
    EXPECT_TRUE(looksOff(ledCentre(meter, 0)));

    // The counters are created after the first showing has been processed, so those initial paints
    // are not counted.
    PaintCounter panelPaints(panel), meterPaints(meter);
    for (int i = 0; i < 3; ++i) {
        meter.update(QRect(0, 40 + 20 * i, meter.width(), 20)); // a changed band of LEDs
        QApplication::processEvents();
    }
    EXPECT_GE(meterPaints.paints, 1);
    // Qt normally repaints the parent under a child that is not opaque. The meter instead draws
    // its margins from a backdrop it keeps, so a band of changed LEDs costs the panel nothing.
    EXPECT_EQ(panelPaints.paints, 0);
    EXPECT_EQ(meter.backdropRenderCount(), 1) << "made once for its size and place";
}

// The poll interval must be measured on the steady clock. Measured on the wall clock, a step back
// would make the elapsed time negative and block polling for an hour, and a step forward would let
// a poll through after only 0.005 s.
TEST_F(LevelMeterDeckTest, AStepOfTheWallClockNeitherFreezesNorHurriesThePolls) {
    TWVolumeLevel meter;
    meter.setIsLeft(true);
    meter.resize(31, 171);
    const auto handle = loadAnalysed(halvesTrack("stepped.wav", true));
    ASSERT_TRUE(handle);
    left().setIsPlayOn(true);
    ASSERT_TRUE(playUntilHeard(handle));
    clock_.setWall(800'000'000.0);
    clock_.advance(0.02);
    ticker_->updatePass();
    ASSERT_GT(meter.leftValue(), 0.0f);
    left().setIsPlayOn(false);

    // The system clock is set an hour back, then an hour forward: the polls
    // keep their pace on the clock that never jumps.
    for (const double step : {-3600.0, 3600.0}) {
        // Each round starts with the track paused but the meter still lit from its last poll, so
        // an early poll would show up as an extra repaint request. The end of the round plays and
        // pauses again to restore that state.
        const int before = meter.redisplayRequestCount();
        clock_.setWall(800'000'000.0 + step);
        clock_.advance(0.005);
        ticker_->updatePass();
        EXPECT_EQ(meter.redisplayRequestCount(), before) << "too soon after the last poll, step " << step;
        clock_.advance(0.01);
        ticker_->updatePass();
        EXPECT_EQ(meter.leftValue(), 0.0f) << "the pause shows at the next poll, step " << step;
        left().setIsPlayOn(true);
        ASSERT_TRUE(playUntilHeard(handle));
        clock_.advance(0.02);
        ticker_->updatePass();
        EXPECT_GT(meter.leftValue(), 0.0f) << "playing again, step " << step;
        left().setIsPlayOn(false);
    }
}

TEST_F(LevelMeterDeckTest, TheMixerBlockHoldsOneMeterPerDeck) {
    TWCenterControlsVC block;
    block.view()->resize(144, 128);
    block.view()->show();
    ASSERT_TRUE(block.volumeLevelLeft() && block.volumeLevelRight());
    EXPECT_TRUE(block.volumeLevelLeft()->isLeft());
    EXPECT_FALSE(block.volumeLevelRight()->isLeft());
    EXPECT_EQ(block.volumeLevelLeft()->geometry(), QRect(34, 4, 31, 120));
    // Each meter makes its own registration, so the block adds one for the left deck and one for
    // the right.
    EXPECT_EQ(ticker_->registrations.size(), 2u);
}

// --- the debug size-tester's meters -------------------------------------------------

TEST(LevelViewTest, BarStripesGreenThenYellowThenRedUpToTheValue) {
    using C = TWLevelView::StripeColor;
    // Stripes are 2 high and 3 apart, inset by 1 on each side, so the width is 10 - 2 = 8. The top
    // is 0.6 × 20 = 12, and a stripe starting at 12 is already outside. The one at 9 lies between
    // the limits 8 and 10, hence yellow.
    const std::vector<TWLevelView::Stripe> stripes = TWLevelView::barStripes(0.6f, 10, 20);
    // top 12, green limit 8, yellow limit 10: stripes at 0, 3, 6, 9.
    const std::vector<TWLevelView::Stripe> expected{{{1, 0, 8, 2}, C::Green},
                                                    {{1, 3, 8, 2}, C::Green},
                                                    {{1, 6, 8, 2}, C::Green},
                                                    {{1, 9, 8, 2}, C::Yellow}};
    EXPECT_EQ(stripes, expected);
    EXPECT_TRUE(TWLevelView::barStripes(0.0f, 10, 20).empty());
    EXPECT_EQ(TWLevelView::barStripes(1.0f, 10, 20).back(), (TWLevelView::Stripe{{1, 18, 8, 2}, C::Red}));
    EXPECT_EQ(TWLevelView::colorForValue(0.6f), QColor(Qt::red));
    // The limits belong to the lower colour: exactly 0.4 is still green and exactly 0.5 still
    // yellow.
    EXPECT_EQ(TWLevelView::colorForValue(0.5f), QColor(Qt::yellow));
    EXPECT_EQ(TWLevelView::colorForValue(0.4f), QColor(Qt::green));
}

TEST(LevelViewTest, OnlyFluidMetersTakeThresholdsInsideZeroToOneInOrder) {
    TWLevelView fluid;
    ASSERT_EQ(fluid.thresholdColors().size(), 1u);
    fluid.setThreshold(0.8f, Qt::red);
    fluid.setThreshold(0.4f, Qt::yellow);
    fluid.setThreshold(0.8f, Qt::magenta);
    fluid.setThreshold(1.5f, Qt::blue);
    // The three are the entry a new meter starts with, 0.4 and 0.8. Setting 0.8 again replaces its
    // colour, 1.5 is refused as out of range, and the list is kept in rising order although 0.8
    // was set first.
    ASSERT_EQ(fluid.thresholdColors().size(), 3u);
    EXPECT_EQ(fluid.thresholdColors()[1].value, 0.4f);
    EXPECT_EQ(fluid.thresholdColors()[2].color, QColor(Qt::magenta));

    // The factory functions hand ownership to the caller, hence the unique_ptr around each result.
    std::unique_ptr<TWLevelView> segment(TWLevelView::initSegmentLevelWithOrientation(1));
    segment->setThreshold(0.5f, Qt::red);
    EXPECT_TRUE(segment->thresholdColors().empty());
    EXPECT_EQ(segment->type(), TWLevelView::kSegment);
    std::unique_ptr<TWLevelView> bar(TWLevelView::initBarLevelWithOrientation(0));
    EXPECT_TRUE(bar->thresholdColors().empty());
}

TEST(LevelViewTest, DrawsAWhiteOutlineAndTheStripesOfItsValue) {
    TWLevelView meter;
    meter.resize(12, 40);
    // At height 40 the limits are 0.4 × 40 = 16 for green and 0.5 × 40 = 20 for yellow, so the
    // stripes at 0, 18 and 36 show one colour each. Stripes count from the bottom, which is why
    // the sampled rows are subtracted from 40 - 1.
    meter.setValue(1.0f);
    const QImage image = test::renderOf(meter);
    EXPECT_EQ(image.pixelColor(5, 40 - 1 - 1), QColor(Qt::green)) << "the lowest stripe";
    EXPECT_EQ(image.pixelColor(5, 40 - 1 - 18), QColor(Qt::yellow));
    EXPECT_EQ(image.pixelColor(5, 40 - 1 - 36), QColor(Qt::red));
    EXPECT_GT(qAlpha(image.pixel(6, 0)), 100) << "the outline";
    EXPECT_EQ(image.pixelColor(6, 0).red(), 255);
}

TEST_F(LevelMeterDeckTest, TheStereoPairFollowsItsDeckPanelsTrack) {
    TWMiddleSidePanelVC panel(decks_->left, true);
    TWStereoLevelView pair(&panel, QRect(0, 0, 40, 100));
    EXPECT_TRUE(pair.isChecking());
    EXPECT_EQ(pair.leftLevel()->geometry(), QRect(0, 0, 20, 100));
    EXPECT_EQ(pair.rightLevel()->geometry(), QRect(20, 0, 20, 100));
    // A value set by hand acts as a marker: it survives a check without a track, whereas a loaded
    // but silent track resets it to zero.
    pair.leftLevel()->setValue(0.3f);
    pair.checkVolumeLevels();
    EXPECT_EQ(pair.leftLevel()->value(), 0.3f) << "no track: nothing changes";

    const auto handle = loadAnalysed(halvesTrack("pair.wav", true));
    ASSERT_TRUE(handle);
    pair.checkVolumeLevels();
    EXPECT_EQ(pair.leftLevel()->value(), 0.0f) << "not playing";
    left().setIsPlayOn(true);
    ASSERT_TRUE(playUntilHeard(handle));
    pair.checkVolumeLevels();
    // These bars end at 1.0 while a channel average can go beyond it, so the expected value is
    // capped in the same way.
    EXPECT_EQ(pair.leftLevel()->value(), std::min(handle->leftAverageNow(), 1.0f));
    left().setIsPlayOn(false);

    // Made without a size: placed and started at its first resize.
    TWStereoLevelView late(&panel, QRect());
    EXPECT_FALSE(late.isChecking());
    // Qt holds back the resize event of a hidden widget until it is shown, so the show and the
    // event processing are both needed before the pair is laid out and starts checking.
    late.resize(30, 60);
    late.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(late.isChecking());
    EXPECT_EQ(late.rightLevel()->geometry(), QRect(15, 0, 15, 60));
}

} // namespace
} // namespace tw

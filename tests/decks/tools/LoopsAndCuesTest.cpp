// A deck's loops-and-cues pane: the strip's hit-testing and its reading of
// the deck's loop as tables, then the pane over a real deck.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/displays/TWMainWaveform.h"
#include "decks/tools/TWLoopsAndCuesVC.h"
#include "engine/api/DJCoreNotifications.h"
#include "platform/NotificationCenter.h"

#include <QThreadPool>

#include <gtest/gtest.h>

namespace tw {
namespace {

// Checks how a pointer's x picks one of the strip's seven segments and how a deck's loop length
// maps to a segment, then drives the pane with clicks and compares the deck, the buttons and the
// waveform. Segment 0 is off, and a length without a segment of its own is shown as off too. Cues
// are numbered from 0 in calls but from 1 in image and value names, and a negative time means the
// cue is unset. Tests that need audio wait for the track to load, and the loops panel must be
// switched in before its segments are clicked.
TEST(LoopStripTest, SegmentsUnderThePointer) {
    const struct {
        double x;
        int segment;
    } cases[] = {{0, 0}, {19.9, 0}, {20, 1}, {69.9, 3}, {70, 3}, {139.9, 6}, {140, 6}, {500, 6}, {-3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(loopSegmentForX(c.x, 140), c.segment) << c.x;
    }
    // A strip without width yet must give the first segment, as there is no segment width to
    // divide by.
    EXPECT_EQ(loopSegmentForX(10, 0), 0);
}

// Lengths 0.25, 0.5 and 8 have segments 1, 2 and 6, while 0.75 and 3 have none and show as 0. What
// is shown therefore can't decide whether a click matters: at 0.75 the strip reads off, yet
// choosing off must still change the deck.
TEST(LoopStripTest, TheStripFollowsTheDecksFractionAndOffEndsAnyLoop) {
    const struct {
        float fraction;
        int shown;
        bool offChanges;
        bool quarterChanges;
    } cases[] = {
        {0.0f, 0, false, true}, {0.25f, 1, true, false}, {0.5f, 2, true, true},
        {8.0f, 6, true, true},  {0.75f, 0, true, true},  {3.0f, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_EQ(loopSegmentForDeck(c.fraction), c.shown);
        EXPECT_EQ(loopChoiceChangesDeck(0, c.fraction), c.offChanges);
        EXPECT_EQ(loopChoiceChangesDeck(1, c.fraction), c.quarterChanges);
    }
    EXPECT_EQ(cueButtonImageName(0, 12.5f), "cueBtn1ActiveColor");
    // Zero is a real cue at the very start of the track, so the test for a set cue must not treat
    // it as missing.
    EXPECT_EQ(cueButtonImageName(0, 0.0f), "cueBtn1ActiveColor");
    EXPECT_EQ(cueButtonImageName(3, -1.0f), "cueBtn4");
}

class LoopsAndCuesTest : public test::DeckDisplaysTest {
protected:
    TWLoopsAndCuesVC& shownPane() {
        // The callback is the pane's request to redraw the waveform. Counting the calls lets tests
        // check that a click asks once, or not at all.
        pane_ = std::make_unique<TWLoopsAndCuesVC>(decks_->left, true, [this] { ++redraws_; });
        pane_->view()->resize(300, 30);
        pane_->view()->show();
        QCoreApplication::processEvents();
        return *pane_;
    }
    void TearDown() override {
        // The pane goes first, since it was built on the base fixture's deck and its callback
        // refers to this object.
        pane_.reset();
        test::DeckDisplaysTest::TearDown();
    }
    // Aims at the middle of a segment: on a strip 140 wide each is 20, so index 3 is clicked at x
    // = 70. The loops must be showing.
    void clickSegment(TWLoopsAndCuesVC& pane, int index) {
        TWLoopsSegment& strip = *pane.loopSegment();
        const double w = strip.width() / 7.0;
        test::clickAt(strip, QPointF(int(w * index + w / 2), strip.height() / 2));
    }

    std::unique_ptr<TWLoopsAndCuesVC> pane_;
    int redraws_ = 0;
};

TEST_F(LoopsAndCuesTest, TheSwitchShowsCuesFirstThenLoops) {
    TWLoopsAndCuesVC& pane = shownPane();
    EXPECT_TRUE(pane.toggleButton()->isCueSelected());
    EXPECT_TRUE(pane.cuesContainer()->isVisible());
    EXPECT_FALSE(pane.loopsContainer()->parent()) << "the hidden panel is detached";
    for (int clicks = 1; clicks <= 3; ++clicks) {
        test::clickAt(*pane.toggleButton(), QPointF(5, 5));
        const bool cues = pane.toggleButton()->isCueSelected();
        EXPECT_EQ(cues, clicks % 2 == 0);
        EXPECT_EQ(pane.cuesContainer()->isVisible(), cues);
        EXPECT_EQ(pane.loopsContainer()->isVisible(), !cues);
        // A panel put back after being detached must also be laid out again, or it would be
        // visible with no width.
        EXPECT_GT(cues ? pane.cuesContainer()->width() : pane.loopsContainer()->width(), 0);
    }
}

TEST_F(LoopsAndCuesTest, LoopChoicesFollowTheDeckAndOffEndsAForeignLength) {
    auto item = halvesTrack("loops.wav", true, 4.0, 4.0);
    left().setLoi(item);
    // Loading runs on after setLoi returns, and the audio reference may still be null, so both
    // conditions are awaited.
    ASSERT_TRUE(waitUntil([&] { return item->pAudioRef() && !item->pAudioRef()->isLoading(); }));
    TWLoopsAndCuesVC& pane = shownPane();
    test::clickAt(*pane.toggleButton(), QPointF(5, 5)); // show the loops
    clickSegment(pane, 3);
    EXPECT_EQ(left().loopFraction(), 1.0f);
    EXPECT_EQ(pane.loopSegment()->selectedSegment(), 3);

    left().setLoopFraction(0.75f); // a controller's length the strip has no segment for
    left().notifyOfChange("loopFraction");
    EXPECT_EQ(pane.loopSegment()->selectedSegment(), 0) << "shown as off";
    // Segment 0 is already selected here, so a strip that ignored clicks on its current segment
    // would leave the loop running.
    clickSegment(pane, 0);
    EXPECT_EQ(left().loopFraction(), 0.0f) << "clicking off ends it";
    EXPECT_FALSE(left().isLoopActive());
}

TEST_F(LoopsAndCuesTest, CueButtonsSetJumpAndClearAndDoNothingOnAnEmptyDeck) {
    TWLoopsAndCuesVC& pane = shownPane();
    TWCueButtonVC& cue = *pane.cueButton(0);
    const QPointF setPoint = cue.setCueRect().center();
    test::clickAt(cue, setPoint);
    EXPECT_LT(left().cueTimeForNum(0), 0.0f) << "an empty deck marks nothing";
    EXPECT_EQ(cue.imageName(), "cueBtn1");
    EXPECT_EQ(redraws_, 0);

    auto item = halvesTrack("cues.wav", true, 2.0, 2.0);
    left().setLoi(item);
    ASSERT_TRUE(waitUntil([&] { return item->pAudioRef() && !item->pAudioRef()->isLoading(); }));
    item->pAudioRef()->setTrackTimePosition(1.5f);
    test::clickAt(cue, setPoint);
    EXPECT_NEAR(left().cueTimeForNum(0), 1.5f, 0.05f);
    EXPECT_EQ(cue.imageName(), "cueBtn1ActiveColor");
    EXPECT_EQ(redraws_, 1);

    // Moves the playhead away from the cue, so that arriving at 1.5 again can only come from the
    // jump.
    item->pAudioRef()->setTrackTimePosition(3.0f);
    test::clickAt(cue, cue.gotoCueRect().center());
    EXPECT_TRUE(waitUntil([&] { return std::abs(item->pAudioRef()->currentTimePos() - 1.5f) < 0.05f; }));

    cue.menuItemPressed_ClearCuePoint();
    EXPECT_LT(left().cueTimeForNum(0), 0.0f);
    EXPECT_EQ(cue.imageName(), "cueBtn1");
    // One call for setting and one for clearing; the jump in between asked for none.
    EXPECT_EQ(redraws_, 2);
}

TEST_F(LoopsAndCuesTest, EndingALoopAsksTheWaveformToTakeItsBracketAway) {
    auto item = halvesTrack("bracket.wav", true, 4.0, 4.0);
    left().setLoi(item);
    ASSERT_TRUE(waitUntil([&] { return item->pAudioRef() && !item->pAudioRef()->isLoading(); }));
    const auto handle = item->pAudioRef();
    TWLoopsAndCuesVC& pane = shownPane();
    test::clickAt(*pane.toggleButton(), QPointF(5, 5)); // show the loops
    clickSegment(pane, 3);
    ASSERT_TRUE(handle->isLoopingSegment());
    // Taken after the loop has started, so that only the calls made by ending it are counted.
    const int before = redraws_;
    clickSegment(pane, 0); // OFF
    EXPECT_FALSE(handle->isLoopingSegment());
    EXPECT_EQ(redraws_, before + 1) << "the waveform still shows the bracket of the ended loop";
    clickSegment(pane, 0); // OFF again changes nothing
    EXPECT_EQ(redraws_, before + 1);
}

TEST_F(LoopsAndCuesTest, EachCueButtonLightsInTheColourOfItsFlagOnTheWaveform) {
    const auto handle = loadAnalysed(halvesTrack("colours.wav", true));
    ASSERT_TRUE(handle);
    TWMainWaveform waveform;
    waveform.resize(400, 60);
    waveform.show();
    waveform.setDeckController(decks_->left);
    waveform.setAudioRef(handle);
    // Posted by hand to stand for the end of loading; the picture then appears later, hence the
    // wait.
    NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, handle.get(), {}, handle);
    ASSERT_TRUE(waitUntil([&] { return !waveform.waveformImage().isNull(); }));
    TWLoopsAndCuesVC& pane = shownPane();
    const float length = handle->timeLength();
    ASSERT_GT(length, 0.0f);
    // Cue times are shares of the track's length, so the flags' columns don't depend on it: on a
    // waveform 400 wide they stand at 50, 150, 250 and 350.
    const float fractions[] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (int n = 0; n < 4; ++n) {
        left().setCueTime(n, fractions[n] * length);
        left().notifyOfChange("cueTime" + std::to_string(n + 1));
    }
    // Rendered once all four cues are set, so a single picture serves every comparison.
    const QImage flags = test::renderOf(waveform);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        TWCueButtonVC& button = *pane.cueButton(n);
        ASSERT_EQ(button.imageName(), "cueBtn" + std::to_string(n + 1) + "ActiveColor");
        // The lit button's jump arrow is filled with the cue's colour; the
        // flag's dot near the waveform's top with the flag's.
        const QImage face = test::renderOf(button);
        const QPointF arrow = button.gotoCueRect().center();
        const QColor lit = face.pixelColor(arrow.toPoint());
        const QColor flag = flags.pixelColor(int(fractions[n] * waveform.width()), 4);
        EXPECT_NEAR(lit.red(), flag.red(), 12);
        EXPECT_NEAR(lit.green(), flag.green(), 12);
        EXPECT_NEAR(lit.blue(), flag.blue(), 12);
    }
    // Lets go of the audio before the wait, so the waveform itself no longer holds it when the
    // test ends.
    waveform.setAudioRef(nullptr);
    QThreadPool::globalInstance()->waitForDone(); // a render still running holds the handle
}

} // namespace
} // namespace tw

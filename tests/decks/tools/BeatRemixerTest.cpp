// The beat remixer: pad geometry, hit-testing with its gaps, the size
// choices and the power images as tables; then the pane over a real deck
// with generated tracks, with and without beats.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/tools/TWBeatRemixerPanelVC.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJCoreNotifications.h"

#include "support/AnalysisWait.h"
#include "support/KickTrack.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(BeatRemixGeometryTest, InsetsShrinkAsTheGridGrows) {
    // The bottom-left inset in the table is 8 / size, and the top-right inset and the gap are half
    // of that, so 8 gives 1, 0.5 and 0.5.
    const struct {
        int size;
        double bl, tr, gap;
    } cases[] = {{2, 4, 2, 2}, {4, 2, 1, 1}, {8, 1, 0.5, 0.5}, {16, 0.5, 0.25, 0.25}};
    for (const auto& c : cases) {
        const BeatRemixInsets in = beatRemixInsets(c.size);
        EXPECT_DOUBLE_EQ(in.bottomLeft, c.bl);
        EXPECT_DOUBLE_EQ(in.topRight, c.tr);
        EXPECT_DOUBLE_EQ(in.gap, c.gap);
    }
    const Rect pad = beatRemixPadRect(1, 0, 2, Size{108, 108});
    EXPECT_DOUBLE_EQ(pad.width, 50.0); // (108 − 4 − 2 − 2) / 2
    // A column step is the pad plus one gap, 50 + 2 = 52, added to the bottom-left inset of 4.
    EXPECT_DOUBLE_EQ(pad.x, 4 + 52.0);
    EXPECT_DOUBLE_EQ(pad.y, 4.0);
}

TEST(BeatRemixGeometryTest, HitsPadsButNotGapsOrMargins) {
    const Size view{108, 108};
    using Hit = std::optional<std::pair<int, int>>;
    // At size 2 the pads cover 4 to 54 and 56 to 106 along both axes, so 55 falls in the gap, 2
    // and 107 in the margins, and 105.9 still on the last pad. At size 8 the first pad starts at
    // 1, so 1.5 hits it. A size of 0 has no pads and gives no hit.
    const struct {
        Point p;
        int size;
        Hit hit;
    } cases[] = {
        {{10, 10}, 2, std::pair{0, 0}},   {{60, 10}, 2, std::pair{1, 0}},
        {{10, 60}, 2, std::pair{0, 1}},   {{55, 10}, 2, std::nullopt},
        {{10, 55}, 2, std::nullopt},      {{2, 10}, 2, std::nullopt},
        {{107, 60}, 2, std::nullopt},     {{60, 107}, 2, std::nullopt},
        {{10, 10}, 0, std::nullopt},      {{105.9, 105.9}, 2, std::pair{1, 1}},
        {{1.5, 1.5}, 8, std::pair{0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(beatRemixPadAt(c.p, c.size, view), c.hit) << c.p.x << "," << c.p.y << " N=" << c.size;
    }
}

TEST(BeatRemixGeometryTest, SizeChoicesAndPowerImages) {
    const Rect r{0, 0, 40, 80};
    // The height of 80 splits into four bands of 20, counted from the top because y points up: 60
    // to 79 is index 0, and 59 starts index 1. The lower edge 0 belongs to the last band, while
    // the upper edge 80 is outside.
    const struct {
        double y;
        std::optional<int> index;
    } bands[] = {{79, 0},           {60, 0}, {59, 1}, {40, 1}, {39, 2}, {1, 3}, {0, 3}, {80, std::nullopt},
                 {-1, std::nullopt}};
    for (const auto& c : bands) {
        EXPECT_EQ(beatRemixSizeIndexAt({20, c.y}, r), c.index) << c.y;
    }
    EXPECT_EQ(beatRemixSizeIndexAt({41, 40}, r), std::nullopt);
    // Index i stands for size 2, 4, 8 or 16; a size that is not offered, such as 3, falls back to
    // index 0.
    const struct { int size, index; } sizes[] = {{2, 0}, {4, 1}, {8, 2}, {16, 3}, {3, 0}};
    for (const auto& c : sizes) {
        EXPECT_EQ(beatRemixSizeIndexForSize(c.size), c.index);
    }
    // The first flag decides before the others and gives the blank image. Otherwise a false second
    // flag gives the disabled image even when the third is true; with the second true, the third
    // picks fxon or fxoff. The last flag adds the pressed form.
    EXPECT_EQ(beatRemixPowerImageName(true, true, true, false), "BlankBtn");
    EXPECT_EQ(beatRemixPowerImageName(true, false, false, true), "BlankBtnPressed");
    EXPECT_EQ(beatRemixPowerImageName(false, true, true, false), "fxon");
    EXPECT_EQ(beatRemixPowerImageName(false, true, false, true), "fxoffpressed");
    EXPECT_EQ(beatRemixPowerImageName(false, false, true, false), "PwrBtnDisabled");
    EXPECT_EQ(beatRemixPowerImageName(false, false, false, true), "PwrBtnDisabledPressed");
}

// Puts the remixer pane over the left deck of the shared deck fixture, with the notification
// service running for the length of a test.
class BeatRemixerTest : public test::DeckDisplaysTest {
protected:
    // The engine's notices reach the default centre as in the program.
    void SetUp() override {
        test::DeckDisplaysTest::SetUp();
        DJCoreNotifications::startService();
    }
    TWBeatRemixerPanelVC& shownPane() {
        // The fixture owns the pane, so the returned reference lasts until TearDown or until
        // another call replaces it.
        pane_ = std::make_unique<TWBeatRemixerPanelVC>(decks_->left, true);
        pane_->view()->resize(200, 140);
        pane_->view()->show();
        // Lets Qt handle the pending show and resize events first, since the clicks in these tests
        // are computed from the widgets' sizes.
        QCoreApplication::processEvents();
        return *pane_;
    }
    void TearDown() override {
        // Teardown runs against the order of setup: the pane goes first, while the service and the
        // deck it was built over still exist.
        pane_.reset();
        DJCoreNotifications::stopService();
        test::DeckDisplaysTest::TearDown();
    }
    ItemPtr kicks(const char* name) {
        test::KickTrackSpec spec;
        spec.bpm = 120.0;
        spec.seconds = 60.0; // long enough for the beat detection to trust the kicks
        return TWLibraryOutlineItem::itemWithPath(test::makeKickTrackWav(tmp_.path(), spec, name).string());
    }
    void pressPad(TWBeatRemixerView& grid, int column, int row) {
        const Rect r =
            beatRemixPadRect(column, row, grid.size(), Size{double(grid.width()), double(grid.height())});
        // Pad rectangles have y pointing up and Qt has it pointing down, so the centre is flipped
        // using the grid's height before the click.
        const QPointF at = toQtPoint(Point{r.x + r.width / 2, r.y + r.height / 2}, grid.height());
        test::clickAt(grid, at);
    }

    std::unique_ptr<TWBeatRemixerPanelVC> pane_;
};

TEST_F(BeatRemixerTest, AFreshGridIsEightByEightOnTheDiagonalAndDisabledWithoutATrack) {
    TWBeatRemixerPanelVC& pane = shownPane();
    EXPECT_EQ(pane.beatGrid()->size(), 8);
    for (int i = 0; i < 8; ++i) {
        // On the diagonal, column i holds row i, which leaves the beats in their natural order.
        EXPECT_EQ(pane.beatGrid()->valueAt(i), i);
    }
    // Index 2 is the 8x8 choice, matching the grid size checked above.
    EXPECT_EQ(pane.sizeSelector()->sizeIndex(), 2);
    EXPECT_FALSE(pane.onOffButton()->isBRMEnabled());
    test::clickAt(*pane.onOffButton(),
                  QPointF(pane.onOffButton()->width() / 2, pane.onOffButton()->height() / 2));
    EXPECT_FALSE(pane.onOffButton()->isChecked()) << "switching on is refused while disabled";
    EXPECT_FALSE(left().isBRMOn());
}

TEST_F(BeatRemixerTest, APadPressReordersTheBeatsOfAnAnalysedTrack) {
    auto item = kicks("remix-kicks.wav");
    // The track goes on the deck before the pane exists, so the pane has to pick up a deck that is
    // already loaded.
    left().setLoi(item);
    const auto handle = left().audioRef();
    ASSERT_TRUE(handle);
    TWBeatRemixerPanelVC& pane = shownPane();
    test::waitForAnalysis(*handle);
    // The end of the analysis does not enable the button by itself; the pane hears of it through
    // the event loop, hence the second wait.
    ASSERT_TRUE(waitUntil([&] { return pane.onOffButton()->isBRMEnabled(); })) << "beats were found";
    EXPECT_TRUE(pane.onOffButton()->toolTip().isEmpty());

    TWBeatRemixOnOff& power = *pane.onOffButton();
    test::clickAt(power, QPointF(power.width() / 2, power.height() / 2));
    EXPECT_TRUE(left().isBRMOn());
    EXPECT_TRUE(handle->isBeatRemixEnabled());
    pressPad(*pane.beatGrid(), 2, 5);
    EXPECT_EQ(pane.beatGrid()->valueAt(2), 5);
    EXPECT_EQ(left().brmValueAtTime(2), 5);
    EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(2), 5) << "the track plays piece 5 in slot 2";
    // Slot 3 still plays piece 3: a press changes its own column and leaves the neighbours as they
    // were.
    EXPECT_EQ(handle->beatRemixPiecePlayedAtTime(3), 3);

    TWBeatRemixSizeSelector& selector = *pane.sizeSelector();
    const Rect r = selector.fittedRect();
    // With y pointing up, 0.9 of the height lies above 0.75, so the click lands in the top band,
    // index 0.
    test::clickAt(selector, toQtPoint(Point{r.x + r.width / 2, r.y + r.height * 0.9}, selector.height()));
    EXPECT_EQ(left().brmSize(), 2) << "the top quarter is 2x2";
    EXPECT_EQ(pane.beatGrid()->size(), 2);
    EXPECT_EQ(handle->beatRemixSize(), 2);
}

TEST_F(BeatRemixerTest, ATrackAnalysedBeforeItReachedTheDeckIsJudgedByItsOwnBeats) {
    TWBeatRemixerPanelVC& pane = shownPane();
    auto withBeats = kicks("early-kicks.wav");
    withBeats->loadAudioRef(true);
    test::waitForAnalysis(*withBeats->pAudioRef());
    // Runs the work the analysis queued for the main thread now, while the deck has no track, so
    // that it can't enable the button later.
    mainThread_->pump();
    left().setLoi(withBeats); // its analysis notice went by before the deck had it
    EXPECT_TRUE(waitUntil([&] { return pane.onOffButton()->isBRMEnabled(); }));

    auto silent = halvesTrack("no-beats.wav", true, 0.3, 0.3);
    left().setLoi(silent);
    const auto handle = left().audioRef();
    test::waitForAnalysis(*handle);
    ASSERT_TRUE(waitUntil(
        [&] { return !pane.onOffButton()->isBRMEnabled() && !pane.onOffButton()->trackLoading(); }));
    EXPECT_EQ(pane.onOffButton()->toolTip(), QString::fromLatin1(kCouldNotDetectBeats));
    EXPECT_EQ(pane.onOffButton()->imageName(), "PwrBtnDisabled");
}

} // namespace
} // namespace tw

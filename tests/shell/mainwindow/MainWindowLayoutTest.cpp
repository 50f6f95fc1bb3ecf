// The main window's proportions, the design rectangles, the panel tree laid
// out in them (grabbed at two sizes), the less active deck and the timed
// cross-fader moves.

#include "shell/ShellTestSupport.h"

#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/support/Fonts.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"
#include "shell/mainwindow/TWStandards.h"
#include "model/TrackLoadWorker.h"
#include "model/MainWindowService.h"
#include "shell/mainwindow/TWStoplightButtonsView.h"
#include "shell/mainwindow/TWTopPanelVC.h"
#include "shell/mainwindow/AppMenus.h"
#include "shell/app/DJApplication.h"

#include <QAction>
#include <QFontInfo>
#include <QImage>
#include <QMenuBar>
#include <QToolButton>
#include <QStackedWidget>

#include <cmath>

namespace tw::test {
namespace {

// The expected widths fit one limit, (height - 190) * 732 / 266 rounded down, and a proposal
// already under it keeps its width. At 1200 x 600 that is 410 * 732 / 266 = 1128.27, so 1128; at
// 900 x 400 it is 577.9, so 577. The height is not lowered in any case. With a minimum the raise
// comes first: 900 x 400 becomes 900 x 500, whose limit is 853.
TEST(MainWindowResizeRuleTest, AcceptsSizesThatFitAndNarrowsTheOthers) {
    struct Case {
        Size proposed;
        Size minimum;
        Size accepted;
    };
    const Size none{0, 0};
    const Case cases[] = {
        {{1000, 600}, none, {1000, 600}},
        {{1200, 600}, none, {1128, 600}},
        {{900, 400}, none, {577, 400}},
        {{1280, 800}, none, {1280, 800}},
        // Too short for any width: never a non-positive width.
        {{900, 150}, none, {1, 150}},
        {{900, 190}, none, {1, 190}},
        // With the window's minimum size, a proposal below it is raised first.
        {{900, 400}, MainWindowLayout::kMinimumWindowSize, {853, 500}},
        {{600, 300}, MainWindowLayout::kMinimumWindowSize, {800, 500}},
        {{800, 500}, MainWindowLayout::kMinimumWindowSize, {800, 500}},
    };
    for (const Case& c : cases) {
        const Size got = MainWindowLayout::acceptedWindowSize(c.proposed, c.minimum);
        EXPECT_EQ(got, c.accepted) << c.proposed.width << " x " << c.proposed.height << " gave " << got.width
                                   << " x " << got.height;
    }
}

// The 3000 wide proposal is over the limit at each height tried (about 2779 at 1200), so the rule
// has to narrow it each time and still may not go under the minimum width.
TEST(MainWindowResizeRuleTest, TheMinimumSizeIsNeverNarrowedAndKeepsTheBottomPanel) {
    for (double h = MainWindowLayout::kMinimumWindowSize.height; h <= 1200; h += 7) {
        const Size got = MainWindowLayout::acceptedWindowSize({3000, h});
        EXPECT_GE(got.width, MainWindowLayout::kMinimumWindowSize.width) << h;
        EXPECT_EQ(got.height, h);
    }
    const double w = MainWindowLayout::kMinimumWindowSize.width;
    // At the minimum width of 800 the divider lies at 68 + 240.4 = 308.4, so the minimum height of
    // 500 leaves about 191.6 for the bottom panel. Raising either panel's share or the bottom's
    // minimum height means checking this sum again.
    EXPECT_LE(MainWindowLayout::dividerPosition(w) + MainWindowLayout::kBottomMinHeight,
              MainWindowLayout::kMinimumWindowSize.height);
}

// The divider is the sum of two shares of the width, 68/800 for the top panel and 220/732 for the
// middle one: at 1280 that is 108.8 + 384.7 = 493.5.
TEST(MainWindowResizeRuleTest, PanelProportions) {
    struct Case {
        double width;
        double divider;
    };
    for (const Case& c : {Case{800, 68 + 800 * 220.0 / 732}, Case{1280, 108.8 + 1280 * 220.0 / 732}, Case{0, 0}}) {
        EXPECT_NEAR(MainWindowLayout::dividerPosition(c.width), c.divider, 1e-3) << c.width;
    }
    EXPECT_DOUBLE_EQ(TWTopPanelVC::heightForWidth(800), 68.0);
    // This pair has the ratio 66/732, while the height above has 68/800, so neither function's
    // numbers can be worked out from the other's. The cast to float allows for rounding in the
    // division.
    EXPECT_FLOAT_EQ(float(TWTopPanelVC::widthForHeight(66)), 732.0f);
    EXPECT_DOUBLE_EQ(TWMiddlePanelVC::heightForWidth(732), 220.0);
    EXPECT_DOUBLE_EQ(TWMiddlePanelVC::minWidthForHeight(220), 732.0);
    EXPECT_DOUBLE_EQ(TWBottomPanelVC::minHeight(), 190.0);
}

// A frame is named by its own row and its parent's row, then scaled to the parent's actual size. A
// row or parent outside the table gives an empty rectangle, not an error.
TEST(LayoutStandardsTest, ScalesMirrorsAndSnaps) {
    struct Case {
        const char* name;
        Rect got;
        Rect expected;
    };
    // Only the parent's width sets the scale: 288 over the design width 144 gives 2, and the
    // heights 999, 1 and 0 change nothing. Mirroring flips x within the parent, 288 - 0 - 140 =
    // 148. Row 38 is rounded to whole numbers after scaling, not before: at 1.5x its x is 4, where
    // the rounded 2 would have given 3.
    const Case cases[] = {
        {"middle row 0", TWMiddleStandards::standardRect(0), {0, 0, 732, 220}},
        {"top row 0", TWTopStandards::standardRect(0), {0, 0, 732, 46}},
        {"top row 3", TWTopStandards::standardRect(3), {0, 46, 732, 20}},
        {"pad at double width", TWMiddleStandards::frameForUI(18, 5, {288, 999}), {0, 0, 140, 56.7}},
        {"pad mirrored", TWMiddleStandards::frameForUI(18, 5, {288, 1}, true), {148, 0, 140, 56.7}},
        {"unchanged at design width", TWMiddleStandards::frameForUI(7, 3, {144, 31}), {5, 10.75, 53, 9}},
        {"right text box", TWMiddleStandards::frameForUI(8, 3, {144, 0}), {86, 10.75, 53, 9}},
        {"row 38 snapped", TWMiddleStandards::frameForUI(38, 31, {195, 0}), {2, 7, 189, 165}},
        {"row 38 at 1.5x", TWMiddleStandards::frameForUI(38, 31, {292.5, 0}), {4, 11, 284, 248}},
        {"top half mirrored", TWTopStandards::frameForUI(1, 0, {1464, 0}, true), {732, 0, 732, 92}},
        {"middle row outside", TWMiddleStandards::standardRect(52), {}},
        {"middle row negative", TWMiddleStandards::frameForUI(-1, 0, {732, 220}), {}},
        {"top parent outside", TWTopStandards::frameForUI(1, 7, {732, 46}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.got.x, c.expected.x, 1e-4) << c.name;
        EXPECT_NEAR(c.got.y, c.expected.y, 1e-4) << c.name;
        EXPECT_NEAR(c.got.width, c.expected.width, 1e-4) << c.name;
        EXPECT_NEAR(c.got.height, c.expected.height, 1e-4) << c.name;
    }
}

// The two flags of a deck are loaded and playing, in that order. When both decks are alike the
// cross-fader decides, and its centre belongs to the left: 0.5 names the left deck as less active,
// 0.49 the right one.
TEST(LessActiveDeckTest, FollowsLoadingThenPlayThenTheCrossFader) {
    using A = TWMiddlePanelVC::DeckActivity;
    struct Case {
        const char* name;
        A left, right;
        float crossFader;
        bool leftIsLessActive;
    };
    const Case cases[] = {
        {"only left loaded", {true, true}, {false, false}, 0.0f, false},
        {"only right loaded", {false, false}, {true, true}, 1.0f, true},
        {"left playing", {true, true}, {true, false}, 0.0f, false},
        {"right playing", {true, false}, {true, true}, 1.0f, true},
        {"both playing at centre", {true, true}, {true, true}, 0.5f, true},
        {"both playing at 0.49", {true, true}, {true, true}, 0.49f, false},
        {"none loaded, fader left", {}, {}, 0.2f, false},
        {"none loaded, fader right", {}, {}, 0.8f, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TWMiddlePanelVC::lessActiveIsLeft(c.left, c.right, c.crossFader), c.leftIsLessActive) << c.name;
    }
}

class MainWindowPanelsTest : public ShellTest {
protected:
    // Give it sizes that the resize rule accepts, or the window comes out narrower than asked. The
    // reference is to the shared instance and must not be used once that is released.
    TWMainWindowWC& show(int width, int height) {
        TWMainWindowWC::showMainWindow();
        TWMainWindowWC& wc = *TWMainWindowWC::sharedInstance();
        wc.window()->resize(width, height);
        QApplication::processEvents();
        // A second pass, for layout work that handling the first one's events may have queued.
        QApplication::processEvents();
        return wc;
    }
    // A widget's rectangle in the window's coordinates.
    static QRect inWindow(QWidget* widget) {
        return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    }
    // Widgets sit on whole pixels while the expected edges are fractions (the mixer starts at
    // 321.3 in an 800 wide window), hence the tolerance of 1.5 pixels.
    static void expectNear(const QRect& got, const QRectF& expected, const char* what, int width) {
        EXPECT_NEAR(got.x(), expected.x(), 1.5) << what << " at " << width;
        EXPECT_NEAR(got.y(), expected.y(), 1.5) << what << " at " << width;
        EXPECT_NEAR(got.width(), expected.width(), 1.5) << what << " at " << width;
        EXPECT_NEAR(got.height(), expected.height(), 1.5) << what << " at " << width;
    }
};

TEST_F(MainWindowPanelsTest, PanelsSitInTheirRectanglesAtTwoSizes) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{1280, 800}, Case{800, 500}}) {
        TWMainWindowWC& wc = show(c.width, c.height);
        TWMainWindowWindow* window = wc.window();
        // Stops here if the resize rule changed the size, since the rectangles below are worked
        // out from the size asked for.
        ASSERT_EQ(window->size(), QSize(c.width, c.height));
        const double w = c.width;
        const double top = w * 68 / 800;
        const double middle = w * 220 / 732;
        // The middle panel is 732 units wide in the design: a deck of 294, the mixer of 144 and a
        // deck of 294, so the right deck starts at 438.
        const double scale = w / 732;

        expectNear(inWindow(wc.vc_topPanel().view()), QRectF(0, 0, w, top), "top panel", c.width);
        expectNear(inWindow(wc.vc_middlePanel().view()), QRectF(0, top, w, middle), "middle panel", c.width);
        expectNear(inWindow(wc.vc_bottomPanel().view()), QRectF(0, top + middle, w, c.height - top - middle),
                   "bottom panel", c.width);
        // Tightest at 800 x 500, where 500 - 68 - 240.4 leaves 191.6.
        EXPECT_GE(wc.vc_bottomPanel().view()->height(), 190);
        TWMiddlePanelVC& mid = wc.vc_middlePanel();
        expectNear(inWindow(mid.vc_panelLeft().view()), QRectF(0, top, 294 * scale, middle), "left deck", c.width);
        expectNear(inWindow(mid.vc_panelCenter().view()), QRectF(294 * scale, top, 144 * scale, middle), "mixer",
                   c.width);
        expectNear(inWindow(mid.vc_panelRight().view()), QRectF(438 * scale, top, 294 * scale, middle),
                   "right deck (mirrored)", c.width);

        // What the window shows: the dark panels, no window-system frame.
        const QImage image = window->grab().toImage();
        // The grabbed image is in device pixels, so its size is divided by the pixel ratio before
        // it is compared with the window's.
        ASSERT_EQ(image.size() / image.devicePixelRatio(), QSize(c.width, c.height));
        const QColor deck = image.pixelColor(int(50 * scale), int(top + middle / 2));
        EXPECT_LT(deck.lightness(), 60) << c.width;
        // In the library's track rows: below the up-next strip, the toolbar and the column header.
        const QColor library = image.pixelColor(c.width / 2, int(top + middle + (c.height - top - middle) * 3 / 4));
        EXPECT_LT(library.lightness(), 60) << c.width;
        // Ends this window so that the next size does not start from its layout; wc and window are
        // invalid from here on.
        TWMainWindowWC::releaseSharedInstance();
    }
}

TEST_F(MainWindowPanelsTest, EveryMenuTitleFitsTheStripAtEverySize) {
    // The application's own font, as the program sets it.
    const QFont previous = QApplication::font();
    QApplication::setFont(applicationFont(kApplicationFontPoints));
    // The font is global to the application and an ASSERT below returns early, so a destructor
    // puts it back on each way out.
    struct RestoreFont {
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } restore{previous};
    for (const QSize size : {QSize(800, 500), QSize(1000, 620), QSize(1280, 800)}) {
        TWMainWindowWC& wc = show(size.width(), size.height());
        QMenuBar* bar = wc.vc_topPanel().menus()->menuBar();
        ASSERT_NE(bar, nullptr);
        int titles = 0;
        for (QAction* title : bar->actions()) {
            if (!title->isVisible()) {
                continue; // the Edit menu, shown only while a text is edited
            }
            // Counted so that the test cannot pass on a bar with hardly any visible titles.
            ++titles;
            const QRect shown = bar->actionGeometry(title);
            EXPECT_FALSE(shown.isEmpty()) << title->text().toStdString() << " at " << size.width();
            EXPECT_TRUE(bar->rect().contains(shown)) << title->text().toStdString() << " at " << size.width();
        }
        EXPECT_GE(titles, 5);
        // No title folds into the overflow button.
        for (QToolButton* overflow : bar->findChildren<QToolButton*>()) {
            EXPECT_FALSE(overflow->isVisible()) << "overflow button at " << size.width();
        }
        // The titles must not fit merely because the font became tiny. QFontInfo reports the font
        // really used, which may differ from the one requested.
        EXPECT_GE(QFontInfo(bar->font()).pixelSize(), 8) << size.width();
    }
}

// childAt answers the topmost widget at a point, the one a press there would go to. A grip lying
// over a button's centre would be found in its place.
TEST_F(MainWindowPanelsTest, TheResizeGripsLeaveTheWindowButtonsTheirPresses) {
    for (const QSize size : {QSize(800, 500), QSize(1280, 800)}) {
        TWMainWindowWC& wc = show(size.width(), size.height());
        QWidget* titleStrip = wc.window()->findChild<QWidget*>(QStringLiteral("trafficAndFullscreen"));
        ASSERT_NE(titleStrip, nullptr);
        auto* buttons = titleStrip->findChild<TWStoplightButtonsView*>();
        ASSERT_NE(buttons, nullptr);
        const Size strip{double(buttons->width()), double(buttons->height())};
        // Counts through the button constants, so they must stay consecutive from kClose to
        // kFullScreen.
        for (int n = TWStoplightButtonsView::kClose; n <= TWStoplightButtonsView::kFullScreen; ++n) {
            const Rect r = TWStoplightButtonsView::rectForButton(n, strip);
            // The button's rectangle measures y from the bottom edge, Qt from the top, so the
            // centre is flipped: in a strip 20 high, a centre 8 above the bottom is at y = 12.
            const QPoint centre(int(r.x + r.width / 2), int(strip.height - (r.y + r.height / 2)));
            QWidget* under = wc.window()->childAt(buttons->mapTo(wc.window(), centre));
            ASSERT_NE(under, nullptr);
            EXPECT_EQ(under, buttons) << "button " << n << " at " << size.width() << ": " << under->objectName().toStdString();
        }
    }
}

TEST_F(MainWindowPanelsTest, ResizingKeepsTheRuleAndTheDivider) {
    TWMainWindowWC& wc = show(1280, 800);
    wc.window()->resize(1200, 600);
    QApplication::processEvents();
    EXPECT_EQ(wc.window()->size(), QSize(1128, 600));
    // The divider follows the accepted width, not the 1200 asked for: 95.9 + 339.0 = 434.9.
    EXPECT_NEAR(wc.constrainedSplitPosition(), 1128 * 68.0 / 800 + 1128 * 220.0 / 732, 1e-3);
    EXPECT_NEAR(wc.vc_bottomPanel().view()->mapTo(wc.window(), QPoint(0, 0)).y(), wc.constrainedSplitPosition(),
                1.0);
    // The divider cannot be dragged: moving it is answered with the fixed position.
    wc.splitView()->setSizes({100, 500});
    // One pixel more in height makes the window lay itself out again. The width limit at 601 is
    // 1131, so 1128 stands, and the divider, which depends on the width alone, must be back at
    // 434.9 despite the sizes set above.
    wc.window()->resize(1128, 601);
    QApplication::processEvents();
    EXPECT_NEAR(wc.vc_bottomPanel().view()->mapTo(wc.window(), QPoint(0, 0)).y(), wc.constrainedSplitPosition(),
                1.0);
    EXPECT_EQ(wc.splitView()->dividerThickness(), 0);
}

// The page and the button's image must change together, and a second click must bring both back.
TEST_F(MainWindowPanelsTest, TheMixerSwitchShowsTheEqOrThePads) {
    TWMainWindowWC& wc = show(1280, 800);
    TWMiddleCenterPanelVC& centre = wc.vc_middlePanel().vc_panelCenter();
    auto* button = centre.btn_sampleVolumeEQSwitch();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(centre.tabv_volumeOrBeats()->currentIndex(), TWMiddleCenterPanelVC::kEqTab);
    EXPECT_EQ(button->imageName(), "VolumeEQOn");
    button->click();
    EXPECT_EQ(centre.tabv_volumeOrBeats()->currentIndex(), TWMiddleCenterPanelVC::kSamplePadTab);
    EXPECT_EQ(button->imageName(), "BeatPadOn");
    button->click();
    EXPECT_EQ(centre.tabv_volumeOrBeats()->currentIndex(), TWMiddleCenterPanelVC::kEqTab);
    EXPECT_EQ(button->imageName(), "VolumeEQOn");
    // The switch draws its image.
    const QImage image = button->grab().toImage();
    bool drawn = false;
    // Looks along the middle row and stops at the first pixel that is not fully transparent; one
    // is enough to show that something was painted.
    for (int x = 0; x < image.width() && !drawn; ++x) {
        drawn = image.pixelColor(x, image.height() / 2).alpha() > 0;
    }
    EXPECT_TRUE(drawn);
}

TEST_F(MainWindowPanelsTest, TheCrossFaderStartsCentredAndMovesOverTimeAfterADelay) {
    TWMainWindowWC& wc = show(1280, 800);
    TWCrossFadeSliderView* crossFader = wc.vc_middlePanel().vc_panelCenter().crossFadeSlider();
    ASSERT_NE(crossFader, nullptr);
    EXPECT_FLOAT_EQ(crossFader->floatValue(), 0.5f);
    EXPECT_EQ(MainWindowService::crossFaderValue(), 0.5f);

    // The first number is the length of the move, the second the delay before it starts. The delay
    // runs on the test's clock: nothing moves at 1.9, and at 2.1 the fader is under way.
    wc.vc_middlePanel().moveCrossFadeLeftOverTime(0.3f, 2.0f);
    mainThread_->advance(1.9);
    EXPECT_FALSE(crossFader->isMoving());
    mainThread_->advance(0.2);
    EXPECT_TRUE(crossFader->isMoving());
    // The move itself is waited for, not stepped with advance(). Its end must be the left stop,
    // 0.0.
    ASSERT_TRUE(waitUntil([&] { return !crossFader->isMoving(); }));
    EXPECT_FLOAT_EQ(crossFader->floatValue(), 0.0f);

    // The model's road: the installed main window moves it too.
    MainWindowService::current()->moveCrossFadeRightOverTime(0.2f, 0.0f);
    mainThread_->pump();
    // Both conditions are needed: the fader also stands still before the move begins, when its
    // value is still 0.0.
    ASSERT_TRUE(waitUntil([&] { return crossFader->floatValue() == 1.0f && !crossFader->isMoving(); }));
}

TEST_F(MainWindowPanelsTest, TheLessActiveDeckReadsTheRealDecks) {
    TWMainWindowWC& wc = show(1280, 800);
    TWMiddlePanelVC& mid = wc.vc_middlePanel();
    EXPECT_EQ(&mid.lessActiveSidePanel(), &mid.vc_panelLeft()); // nothing loaded, fader at 0.5
    wc.leftDeckController()->setLoi(item("left.wav"));
    mainThread_->pump();
    // With the fader still at 0.5 an empty pair of decks gives the left one, so this answer can
    // only come from the loaded track.
    EXPECT_EQ(&mid.lessActiveSidePanel(), &mid.vc_panelRight());
}

// Two tracks double-clicked one right after the other: the first deck's load
// is still under way (its file work and hand-over not done), yet the second
// track must go to the other deck, not replace the first.
TEST_F(MainWindowPanelsTest, ADeckWhoseLoadIsUnderWayCountsAsTaken) {
    TWMainWindowWC& wc = show(1280, 800);
    TWMiddlePanelVC& mid = wc.vc_middlePanel();
    ASSERT_EQ(&mid.lessActiveSidePanel(), &mid.vc_panelLeft());
    // Answers true once the load is accepted; the track reaches the deck's controller later, as
    // the next check shows.
    ASSERT_TRUE(mid.vc_panelLeft().setActiveLOI(item("first.wav")));
    EXPECT_EQ(wc.leftDeckController()->loi(), nullptr); // not handed over yet
    // The controller has no track yet, so the choice has to take the pending load into account as
    // well.
    EXPECT_EQ(&mid.lessActiveSidePanel(), &mid.vc_panelRight());
    // The order matters: the worker finishes its file work first, then pump() runs the hand-over
    // on the main thread. Pumping earlier could find nothing to hand over.
    ASSERT_TRUE(TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60)));
    mainThread_->pump();
    EXPECT_NE(wc.leftDeckController()->loi(), nullptr);
    EXPECT_FALSE(mid.vc_panelLeft().isLoadUnderWay());
    // The load is no longer under way, so now the track itself keeps the deck taken. The answer
    // must stay the same across the hand-over.
    EXPECT_EQ(&mid.lessActiveSidePanel(), &mid.vc_panelRight());
}

} // namespace
} // namespace tw::test

// A deck's effects pane: the pad's mapping as tables (round trips, the
// degenerate pad), then the pane over a real deck — dragging a token,
// clicking tokens and rows, and deck changes moving the tokens.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/tools/TWTrackFXPanelVC.h"
#include "decks/support/YUpGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

using test::sendMouse;

// Checks that a token's position on the pad, 0 to 1 on both axes, converts to a point and back,
// and that the pane built on this mapping keeps deck and tokens in step. Mouse events on a token
// or row write to the deck, while a deck change reaches the token through a notification naming
// the value. Positions count y upwards and Qt counts it downwards, so a target is flipped with the
// grid's height before it is used as a mouse point. The pane tests share a fixture that destroys
// the pane before the base teardown runs.
TEST(FXPadMappingTest, PositionsRoundTripAndTheCornersFitTheContainer) {
    const Size pads[] = {{260, 140}, {175, 175}, {600, 300}};
    const Point positions[] = {{0, 0}, {1, 1}, {0.5, 0.5}, {0.25, 0.8}, {1, 0}};
    for (const Size& pad : pads) {
        const Rect c = fxTokensContainerFrame(pad);
        const double t = fxTokenSide(c);
        EXPECT_NEAR(t, c.width * 22.0 / 175.0, 1e-4);
        for (const Point& p : positions) {
            const auto back = fxPositionForPadPoint(fxTokenCentre(p, c), c);
            ASSERT_TRUE(back);
            EXPECT_NEAR(back->x, p.x, 1e-9);
            EXPECT_NEAR(back->y, p.y, 1e-9);
        }
        // The token's edge, not its centre, meets the container's border at 0 and 1. In a
        // container 175 wide the side is 22, so centres run from 11 to 164.
        const Point low = fxTokenCentre({0, 0}, c);
        EXPECT_NEAR(low.x - t / 2, c.x, 1e-9);
        EXPECT_NEAR(low.y - t / 2, c.y, 1e-9);
        const Point high = fxTokenCentre({1, 1}, c);
        EXPECT_NEAR(high.x + t / 2, c.x + c.width, 1e-9);
        EXPECT_NEAR(high.y + t / 2, c.y + c.height, 1e-9);
        const auto clamped = fxPositionForPadPoint({-500, 1e6}, c);
        ASSERT_TRUE(clamped);
        EXPECT_EQ(clamped->x, 0.0);
        EXPECT_EQ(clamped->y, 1.0);
    }
}

// Mapping back needs a positive span on both axes, the container's side less one token. A
// container 700 wide has tokens 88 across, so at a height of 88 or less there is no value to
// return.
TEST(FXPadMappingTest, AWideShortPadHasNoInverseInsteadOfInfinity) {
    const struct { Size pad; } cases[] = {{{800, 20}}, {{800, 100}}, {{0, 0}}, {{10, 300}}};
    for (const auto& c : cases) {
        const Rect container = fxTokensContainerFrame(c.pad);
        // Negating "greater than zero" makes a NaN span count as degenerate too, which "zero or
        // less" would miss.
        const bool degenerate = !(container.height - fxTokenSide(container) > 0) ||
                                !(container.width - fxTokenSide(container) > 0);
        const auto p = fxPositionForPadPoint({5, 5}, container);
        EXPECT_EQ(p.has_value(), !degenerate) << c.pad.width << "x" << c.pad.height;
        if (p) {
            EXPECT_TRUE(std::isfinite(p->x) && std::isfinite(p->y));
        }
    }
    // Pinned outside the loop, where the expectation is computed from the same helpers and could
    // not tell if this pad stopped being degenerate.
    EXPECT_FALSE(fxPositionForPadPoint({5, 5}, fxTokensContainerFrame({800, 20})));
    EXPECT_FALSE(fxPositionForPadPoint({NAN, 5}, fxTokensContainerFrame({200, 200})));
}

class EffectsPaneTest : public test::DeckDisplaysTest {
protected:
    TWTrackFXPanelVC& shownPane(QSize size = QSize(320, 160)) {
        // On a second call the new pane is built before the old one is destroyed, and references
        // taken from the old pane dangle afterwards.
        pane_ = std::make_unique<TWTrackFXPanelVC>(decks_->left, true);
        pane_->view()->resize(size);
        pane_->view()->show();
        // Delivers the pending show and layout events, so that sizes and token places are settled
        // before a test reads them.
        QCoreApplication::processEvents();
        return *pane_;
    }
    void TearDown() override {
        pane_.reset();
        test::DeckDisplaysTest::TearDown();
    }
    static QPointF centreOf(QWidget& w) { return QPointF(w.width() / 2, w.height() / 2); }

    std::unique_ptr<TWTrackFXPanelVC> pane_;
};

TEST_F(EffectsPaneTest, FiveRowsWithTheirTokensTakeTheDecksValues) {
    // Set before the pane exists and without a notification, so the pane has to read the deck's
    // values for itself.
    left().setFxEchoX(0.2f);
    left().setFxEchoY(0.9f);
    left().setIsFXEchoOn(true);
    TWTrackFXPanelVC& pane = shownPane();
    ASSERT_EQ(pane.allFXItemControls().size(), 5u);
    // Row order differs from the type numbers: echo is type 3 but sits in the second row, which is
    // why the tests look rows up by type.
    const int order[] = {4, 3, 0, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pane.allFXItemControls()[std::size_t(i)]->fxControlType(), order[i]);
    }
    TWTrackFXItemControl& echo = *pane.rowOfType(3);
    EXPECT_TRUE(echo.isActive());
    EXPECT_NEAR(echo.token()->currentPosition().x, 0.2, 1e-6);
    EXPECT_NEAR(echo.token()->currentPosition().y, 0.9, 1e-6);
    EXPECT_EQ(echo.token()->currImageName(), "EchoOn");
    EXPECT_EQ(pane.rowOfType(0)->token()->currImageName(), "FlangerOff");
    EXPECT_TRUE(pane.vc_fxGrid()->gridView().isTokenAtTop(echo.token()))
        << "an effect that is on lies on top";
    EXPECT_FALSE(pane.vc_fxGrid()->gridView().bgImage().isNull());
}

TEST_F(EffectsPaneTest, DraggingATokenMovesItsEffectOnTheDeck) {
    TWTrackFXPanelVC& pane = shownPane();
    TWTrackFXGridView& grid = pane.vc_fxGrid()->gridView();
    TWTrackFXItemToken& token = *pane.rowOfType(0)->token();
    grid.moveTokenToTop(&token);
    const Rect c = grid.tokensContainerFrame();
    const QPointF target = toQtPoint(fxTokenCentre({0.75, 0.25}, c), grid.height());
    sendMouse(token, QEvent::MouseButtonPress, centreOf(token));
    EXPECT_EQ(token.currImageName(), "FlangerOffPressed");
    EXPECT_EQ(grid.tokenForDisplayingAxisLabels(), &token);
    // Mouse points are local to the token, and the token moves with the drag, so each target is
    // converted through global coordinates again just before it is sent.
    sendMouse(token, QEvent::MouseMove, token.mapFromGlobal(grid.mapToGlobal(target)));
    EXPECT_NEAR(left().fxFlangerX(), 0.75f, 0.02f);
    EXPECT_NEAR(left().fxFlangerY(), 0.25f, 0.02f);
    EXPECT_FALSE(left().isFXFlangerOn()) << "a drag does not switch the effect";
    // Left of and above the grid in Qt's coordinates. With y counted upwards this clamps to x 0
    // and y 1, not to 0 on both axes.
    sendMouse(token, QEvent::MouseMove, token.mapFromGlobal(grid.mapToGlobal(QPointF(-100, -100))));
    EXPECT_EQ(left().fxFlangerX(), 0.0f) << "beyond the container: clamped";
    EXPECT_EQ(left().fxFlangerY(), 1.0f);
    sendMouse(token, QEvent::MouseButtonRelease, token.mapFromGlobal(grid.mapToGlobal(QPointF(-100, -100))));
    EXPECT_FALSE(left().isFXFlangerOn()) << "released away from the press: no toggle";
    // After the release the axis labels stay only while the pointer is over the token, so the
    // expected value depends on the hover state.
    EXPECT_EQ(grid.tokenForDisplayingAxisLabels(), token.isMouseOver() ? &token : nullptr);
}

TEST_F(EffectsPaneTest, AClickOnATokenOrItsRowSwitchesTheEffect) {
    TWTrackFXPanelVC& pane = shownPane();
    TWTrackFXItemControl& reverb = *pane.rowOfType(1);
    int told = 0;
    auto listener = left().addValueChangeListener(
        &told, [&] { ++told; }, TWDeckController::ValueNames{"isFXReverbOn"});
    TWTrackFXItemToken& token = *reverb.token();
    const float x = left().fxReverbX();
    // The position is a double holding the deck's float, so casting it back allows an exact
    // comparison.
    EXPECT_EQ(float(token.currentPosition().x), x);
    pane.vc_fxGrid()->gridView().moveTokenToTop(&token);
    test::clickAt(token, centreOf(token));
    EXPECT_TRUE(left().isFXReverbOn());
    EXPECT_TRUE(reverb.isActive());
    EXPECT_EQ(told, 1) << "a token click tells the deck's listeners";
    test::clickAt(reverb, centreOf(reverb));
    EXPECT_FALSE(left().isFXReverbOn());
    EXPECT_EQ(told, 1) << "a row click writes without telling";
    EXPECT_EQ(left().fxReverbX(), x) << "the token's place stays";
}

TEST_F(EffectsPaneTest, ThePadsFaceShowsWhetherAnEffectIsOnWhicheverSwitchedIt) {
    TWTrackFXPanelVC& pane = shownPane();
    TWTrackFXGridView& grid = pane.vc_fxGrid()->gridView();
    // A point of the face between the grid's lines: the left column, near the top.
    const auto faceColour = [&grid] {
        // Fetched anew on each call, because switching an effect changes the picture.
        const QImage& bg = grid.bgImage();
        return bg.pixelColor(int(bg.width() * 0.06), int(bg.height() * 0.07));
    };
    const QColor off = faceColour();
    TWTrackFXItemControl& reverb = *pane.rowOfType(1);
    test::clickAt(reverb, centreOf(reverb));
    ASSERT_TRUE(left().isFXReverbOn());
    // Kept for the end of the test, where another effect switched by another route must give this
    // very colour.
    const QColor on = faceColour();
    EXPECT_NE(on, off) << "a row switched on: the face lights";
    test::clickAt(reverb, centreOf(reverb));
    EXPECT_EQ(faceColour(), off) << "and darkens when the last one goes off";

    TWTrackFXItemToken& token = *pane.rowOfType(3)->token();
    grid.moveTokenToTop(&token);
    test::clickAt(token, centreOf(token));
    ASSERT_TRUE(left().isFXEchoOn());
    EXPECT_EQ(faceColour(), on) << "a token click lights it as well";
}

TEST_F(EffectsPaneTest, IntensityRunsDownTheRightEdgeBelowTheUpperFifth) {
    for (const QSize size : {QSize(320, 160), QSize(520, 300)}) {
        TWTrackFXPanelVC& pane = shownPane(size);
        TWTrackFXGridView& grid = pane.vc_fxGrid()->gridView();
        // The pad alone (no tokens): the label's light cyan against the dark face and the blue lines.
        QImage image(grid.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Empty flags leave out Qt's defaults, which would also draw the window background and the
        // child widgets, tokens included.
        grid.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        QRect ink;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = image.width() / 2; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200 && c.green() > 90 && c.red() > 55) {
                    // Grows a bounding box from a null rectangle. Pixels at (150, 30) and (153,
                    // 90) give a box 4 wide and 61 high whose right() is 153, the last column
                    // itself.
                    ink |= QRect(x, y, 1, 1);
                }
            }
        }
        ASSERT_FALSE(ink.isEmpty()) << size.width();
        const double w = grid.width();
        const double h = grid.height();
        // Turned text: as tall as the word is wide, its start (top) at
        // (H − text width − 5) × 0.8 above the bottom, its glyphs ending 5 points from the right.
        const double topFromBottom = std::floor((h - ink.height() - 5) * 0.8);
        EXPECT_NEAR(ink.top(), h - topFromBottom, 4) << size.width();
        EXPECT_LE(ink.right(), w - 5 + 1) << size.width();
        // Together with the line above this allows a band of columns: for a grid 200 wide, the
        // last inked one lies from 191 to 196.
        EXPECT_GE(ink.right(), w - 5 - 4) << size.width();
        EXPECT_LT(ink.width(), ink.height() / 3) << "a column of turned text";
    }
}

TEST_F(EffectsPaneTest, AControllerChangeMovesTheToken) {
    TWTrackFXPanelVC& pane = shownPane();
    TWTrackFXItemToken& token = *pane.rowOfType(3)->token();
    const QRect before = token.geometry();
    left().setFxEchoX(1.0f);
    // The notification must name the value that was set, as this is how the pane hears of it.
    left().notifyOfChange("fxEchoX");
    EXPECT_EQ(token.currentPosition().x, 1.0);
    // Holds only because the echo's starting x is below 1, which leaves the token room to move
    // right.
    EXPECT_GT(token.geometry().x(), before.x());
}

TEST_F(EffectsPaneTest, ADragOnAPadTooShortToMapHoldsTheLastValue) {
    TWTrackFXPanelVC& pane = shownPane();
    TWTrackFXGridView& grid = pane.vc_fxGrid()->gridView();
    grid.resize(800, 20); // wider than the pane lays it out: its container is shorter than a token
    TWTrackFXItemToken& token = *pane.rowOfType(4)->token();
    left().setFxBitcrushX(0.3f);
    left().setFxBitcrushY(0.6f);
    left().notifyOfChange("fxBitcrushX");
    // The press has to come first: dragActiveToken takes a point but no token, so it relies on one
    // being active already.
    sendMouse(token, QEvent::MouseButtonPress, QPointF(0, 0));
    grid.dragActiveToken(QPointF(5, 5));
    // With no position to map to, the drag must leave the deck's values as they were, not write a
    // clamped or infinite one.
    EXPECT_FLOAT_EQ(left().fxBitcrushX(), 0.3f);
    EXPECT_FLOAT_EQ(left().fxBitcrushY(), 0.6f);
    sendMouse(token, QEvent::MouseButtonRelease, QPointF(40, 40));
}

} // namespace
} // namespace tw

// The deck's load checks and drop choice, the separator's place and the
// swipe texts, as tables.

#include "decks/panel/DeckLoadRules.h"
#include "decks/panel/TWMiddleSidePanelVC.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using DeckLoad::Decision;

// Rows that break several rules fix the order: at fraction 0.2 with length 900 over 300 and code
// 7, the answer is still loading; at fraction 1 it becomes too long, and only with length 100 does
// the code count. Fractions 0 and 1 both pass as not loading, and any non-zero code, 7 or -2,
// refuses.
TEST(LoadChecks, LoadingLengthAndPlayabilityInThatOrder) {
    const struct {
        float fraction, limit, length;
        int playable;
        Decision decision;
    } cases[] = {
        {0.0f, -1.0f, 5000.0f, 0, Decision::Accept},
        {0.0f, 0.0f, 5000.0f, 0, Decision::Accept},
        {1.0f, 300.0f, 300.0f, 0, Decision::Accept},
        {0.0f, 300.0f, 300.5f, 0, Decision::RefuseTooLong},
        {0.2f, 0.0f, 10.0f, 0, Decision::RefuseStillLoading},
        {0.2f, 300.0f, 900.0f, 7, Decision::RefuseStillLoading},
        {1.0f, 300.0f, 900.0f, 7, Decision::RefuseTooLong},
        {1.0f, 300.0f, 100.0f, 7, Decision::RefuseUnplayable},
        {0.0f, 0.0f, 100.0f, -2, Decision::RefuseUnplayable},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const auto d = DeckLoad::check(c.fraction, c.limit, c.length, [&] {
            ++asked;
            return c.playable;
        });
        EXPECT_EQ(d, c.decision) << c.fraction << " " << c.limit << " " << c.length << " " << c.playable;
        // The file is only opened once the cheap checks have passed.
        EXPECT_EQ(asked, (c.decision == Decision::Accept || c.decision == Decision::RefuseUnplayable) ? 1 : 0);
    }
}

// The length comes through a callback so that it costs nothing when the limit is zero or negative;
// the counter proves it was not called.
TEST(LoadChecks, TheLengthIsMeasuredOnlyWhenALimitApplies) {
    const struct {
        float limit, length;
        bool within, measured;
    } cases[] = {
        {-1.0f, 5000.0f, true, false},
        {0.0f, 5000.0f, true, false},
        {300.0f, 300.0f, true, true},
        {300.0f, 300.5f, false, true},
    };
    for (const auto& c : cases) {
        int measured = 0;
        EXPECT_EQ(DeckLoad::isUnderMaxLimit(c.limit, [&] {
                      ++measured;
                      return c.length;
                  }),
                  c.within)
            << c.limit << " " << c.length;
        EXPECT_EQ(measured, c.measured ? 1 : 0) << c.limit;
    }
}

// The result is an index into the list, and the first fit wins over the shortest: with a limit of
// 300, lengths 400, 200, 100 give 1. Without a limit the first item is taken, while an empty list
// gives nothing.
TEST(DropChoice, TheFirstItemWithinTheLimitIsTaken) {
    const struct {
        std::vector<float> lengths;
        float limit;
        std::optional<std::size_t> chosen;
    } cases[] = {
        {{400, 200, 100}, 300, 1},
        {{400, 500}, 300, std::nullopt},
        {{}, 0, std::nullopt},
        {{400, 500}, 0, 0},
        {{300}, 300, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeckLoad::firstWithinLimit(c.lengths, c.limit), c.chosen);
    }
}

// The middle is rounded to a whole number and 0.5 is added: 100 and 107 meet at 103.5, which
// rounds to 104 and gives 104.5.
TEST(PanelSeparator, LiesInTheMiddleOfTheGapOnAPixelCentre) {
    const struct {
        float tabTop, stripBottom, y;
    } cases[] = {{100.0f, 110.0f, 105.5f}, {100.0f, 107.0f, 104.5f}, {50.2f, 60.9f, 56.5f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(TWMiddleSidePanelView::separatorY(c.tabTop, c.stripBottom), c.y);
    }
}

TEST(PanelGestures, SwipeTexts) {
    EXPECT_STREQ(TWMiddleSidePanelView::swipeText(-1, 0), "Swipe right");
    EXPECT_STREQ(TWMiddleSidePanelView::swipeText(1, 0), "Swipe left");
    EXPECT_STREQ(TWMiddleSidePanelView::swipeText(0, -1), "Swipe down");
    EXPECT_STREQ(TWMiddleSidePanelView::swipeText(0, 1), "Swipe up");
    // A movement of 0.5 has no text, so callers must be ready for a null pointer.
    EXPECT_EQ(TWMiddleSidePanelView::swipeText(0.5, 0), nullptr);
}

} // namespace
} // namespace tw

// The printed label of a track without album art: its text padded and cut
// to 80 characters (never inside one), the turn of each glyph, and the
// 500 × 500 image with the name round a circle of radius 140.

#include "decks/turntable/CoreTextArcView.h"

#include "model/TWLibraryOutlineItem.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(ArcLabelText, IsPaddedOrCutToEightyCharacters) {
    const QString eighty(80, QLatin1Char('x'));
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("abc"), QStringLiteral("abc") + QString(77, QLatin1Char(' '))},
        {QString(120, QLatin1Char('y')), QString(80, QLatin1Char('y'))},
        {eighty, eighty},
        {QString(), QString(80, QLatin1Char(' '))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoreTextArcView::paddedText(c.in), c.out) << c.in.toStdString();
    }
}

TEST(ArcLabelText, IsCutBetweenCharactersNeverInsideOne) {
    // 79 letters, then an "e" with a combining acute accent and a flag (two
    // code points each): the cut keeps the whole accented letter only.
    const QString accented = QStringLiteral("e") + QChar(0x0301);
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    const QString text = QString(79, QLatin1Char('a')) + accented + flag;
    EXPECT_EQ(CoreTextArcView::paddedText(text), QString(79, QLatin1Char('a')) + accented);
    // Shorter: padded by characters, not code units.
    const QString shortText = flag + accented;
    EXPECT_EQ(CoreTextArcView::paddedText(shortText), shortText + QString(78, QLatin1Char(' ')));
}

TEST(ArcLabelGlyphs, EachTurnsByHalfItsWidthAndHalfThePrevious) {
    const std::vector<double> widths{10, 20, 10};
    const auto turns = CoreTextArcView::glyphTurns(widths, 40, 2 * M_PI);
    ASSERT_EQ(turns.size(), 3u);
    EXPECT_NEAR(turns[0], 5.0 / 40 * 2 * M_PI, 1e-12);
    EXPECT_NEAR(turns[1], 15.0 / 40 * 2 * M_PI, 1e-12);
    EXPECT_NEAR(turns[2], 15.0 / 40 * 2 * M_PI, 1e-12);
    // The whole line spans the arc less half of the last glyph.
    EXPECT_NEAR(turns[0] + turns[1] + turns[2] + 5.0 / 40 * 2 * M_PI, 2 * M_PI, 1e-12);
    EXPECT_TRUE(CoreTextArcView::glyphTurns({}, 0, 1.0).empty());
}

int opaquePixels(const QImage& image, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += qAlpha(image.pixel(x, y)) > 64 ? 1 : 0;
        }
    }
    return n;
}

class ArcLabelImage : public ::testing::Test {
protected:
    TWLibraryOutlineItem::Ptr itemNamed(const std::string& name) {
        const auto file = test::makeSineWav(dir.path(), {}, "label.wav");
        auto item = TWLibraryOutlineItem::itemWithPath(file.string());
        item->setName(name);
        return item;
    }
    test::TempDir dir{"tarnwave-arc-label"};
};

TEST_F(ArcLabelImage, WritesTheNameRoundACentredCircleStartingAtTheBottom) {
    const QImage image = CoreTextArcView::jogDialImageWithLOI(*itemNamed("Night Drive Through Neon Rain (Extended Mix) - The Long Name Band"));
    ASSERT_EQ(image.size(), QSize(500, 500));
    // Nothing in the middle, nothing outside the ring of text round radius 140.
    EXPECT_EQ(opaquePixels(image, QRect(200, 200, 100, 100)), 0);
    EXPECT_EQ(opaquePixels(image, QRect(0, 0, 60, 60)), 0);
    // The line starts at the bottom of the circle and runs clockwise: the
    // bottom and the left carry text.
    EXPECT_GT(opaquePixels(image, QRect(200, 370, 100, 50)), 0);
    EXPECT_GT(opaquePixels(image, QRect(80, 200, 50, 100)), 0);
    // Every text pixel lies within the ring.
    int outside = 0;
    for (int y = 0; y < 500; y += 2) {
        for (int x = 0; x < 500; x += 2) {
            const double r = std::hypot(x - 250.0, y - 250.0);
            if (qAlpha(image.pixel(x, y)) > 64 && (r < 120 || r > 185)) {
                ++outside;
            }
        }
    }
    EXPECT_EQ(outside, 0);
}

TEST_F(ArcLabelImage, AnEmptyNameDrawsNothing) {
    const QImage image = CoreTextArcView::jogDialImageWithLOI(*itemNamed(""));
    EXPECT_EQ(opaquePixels(image, image.rect()), 0);
}

} // namespace
} // namespace tw

// The platter's hand-made raster work: the label turned about its centre
// like a painter's rotation (clockwise on screen), only inside the hole's
// disc and outside a middle left alone, blended source-over what lies
// beneath, the ring a label paints, and the copy of the moving square.

#include "decks/turntable/PlatterRaster.h"

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace tw {
namespace {

constexpr int kLabelSide = 101;
constexpr int kDestSide = 121;
constexpr double kRadius = 40.0;
const QColor kSentinel(0, 0, 255);

// Red grows to the right and green downwards: every pixel says where in the
// label it came from.
QImage gradientLabel() {
    QImage label(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < kLabelSide; ++y) {
        for (int x = 0; x < kLabelSide; ++x) {
            label.setPixel(x, y, qRgba(x * 255 / (kLabelSide - 1), y * 255 / (kLabelSide - 1), 0, 255));
        }
    }
    return label;
}

QImage sentinelDest() {
    QImage dest(kDestSide, kDestSide, QImage::Format_ARGB32_Premultiplied);
    dest.fill(kSentinel);
    return dest;
}

double distanceFromCentre(int x, int y, QPointF centre) {
    return std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
}

TEST(PlatterRotation, TurnsTheLabelClockwiseAboutItsCentreLikeAPainter) {
    const QImage label = gradientLabel();
    const QPointF centre(kDestSide / 2.0, kDestSide / 2.0);
    // Nearest samples may sit up to a pixel from the painter's (one step
    // of the gradient more); an opaque label is copied, not blended.
    const struct {
        Platter::Sampling sampling;
        bool opaque;
        int tolerance;
    } modes[] = {
        {Platter::Sampling::Bilinear, false, 4},
        {Platter::Sampling::Nearest, false, 7},
        {Platter::Sampling::Nearest, true, 7},
    };
    for (const auto& mode : modes)
        for (const double radians : {0.0, M_PI / 2, M_PI, 1.0, -0.7, M_PI + 3.14}) {
            SCOPED_TRACE(testing::Message()
                         << radians << " nearest " << (mode.sampling == Platter::Sampling::Nearest)
                         << " opaque " << mode.opaque);
            QImage ours = sentinelDest();
            Platter::blendRotated(ours, label, radians, centre, kRadius, mode.sampling, mode.opaque);

            // The same turn through a smooth painter transform, as the platter
            // was once drawn.
            QImage painted = sentinelDest();
            {
                QPainter p(&painted);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.translate(centre);
                p.rotate(radians * 180.0 / M_PI);
                p.drawImage(QPointF(-kLabelSide / 2.0, -kLabelSide / 2.0), label);
            }
            int compared = 0;
            for (int y = 0; y < kDestSide; ++y) {
                for (int x = 0; x < kDestSide; ++x) {
                    const double r = distanceFromCentre(x, y, centre);
                    const QRgb got = ours.pixel(x, y);
                    if (r > kRadius + 1.0) {
                        ASSERT_EQ(got, kSentinel.rgba()) << "outside the disc at " << x << "," << y;
                        continue;
                    }
                    if (r > kRadius - 1.5) {
                        continue; // the disc's edge pixel may go either way
                    }
                    const QRgb want = painted.pixel(x, y);
                    ASSERT_LE(std::abs(qRed(got) - qRed(want)), mode.tolerance) << x << "," << y;
                    ASSERT_LE(std::abs(qGreen(got) - qGreen(want)), mode.tolerance) << x << "," << y;
                    ASSERT_EQ(qAlpha(got), 255);
                    ++compared;
                }
            }
            EXPECT_GT(compared, 4500);
        }
    // A quarter turn puts the label's top edge (no green) on the right.
    QImage quarter = sentinelDest();
    Platter::blendRotated(quarter, label, M_PI / 2, centre, kRadius);
    EXPECT_LT(qGreen(quarter.pixel(int(centre.x() + 35), int(centre.y()))), 60);
    EXPECT_GT(qGreen(quarter.pixel(int(centre.x() - 35), int(centre.y()))), 195);
}

TEST(PlatterRotation, BlendsSourceOverAndLeavesWhatLiesOutsideTheLabel) {
    // Red at each alpha over opaque green: red takes the alpha's share.
    const QPointF centre(kDestSide / 2.0, kDestSide / 2.0);
    for (const int alpha : {0, 64, 128, 255}) {
        SCOPED_TRACE(alpha);
        QImage label(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
        label.fill(uint(qRgba(alpha, 0, 0, alpha))); // the raw premultiplied pixel
        QImage dest(kDestSide, kDestSide, QImage::Format_ARGB32_Premultiplied);
        dest.fill(QColor(0, 255, 0));
        Platter::blendRotated(dest, label, 0.4, centre, kRadius);
        const QRgb middle = dest.pixel(int(centre.x()), int(centre.y()));
        EXPECT_NEAR(qRed(middle), alpha, 1);
        EXPECT_NEAR(qGreen(middle), 255 - alpha, 1);
        EXPECT_EQ(qAlpha(middle), 255);
    }

    // A label smaller than the disc: the disc's rim, beyond the label's
    // corners, keeps the destination.
    QImage small(20, 20, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::white);
    QImage dest = sentinelDest();
    Platter::blendRotated(dest, small, 0.0, centre, kRadius);
    EXPECT_EQ(dest.pixel(int(centre.x()), int(centre.y())), QColor(Qt::white).rgba());
    EXPECT_EQ(dest.pixel(int(centre.x() + 30), int(centre.y())), kSentinel.rgba());
}

TEST(PlatterRotation, GoesOverWhatLiesBeneathAndLeavesTheHoleAlone) {
    // Half-transparent red; the last turn left blue; beneath is green.
    QImage label(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    label.fill(uint(qRgba(128, 0, 0, 128)));
    QImage beneath(kDestSide, kDestSide, QImage::Format_ARGB32_Premultiplied);
    beneath.fill(QColor(0, 255, 0));
    const QPointF centre(kDestSide / 2.0, kDestSide / 2.0);
    constexpr double kHole = 15.0;
    for (const auto sampling : {Platter::Sampling::Bilinear, Platter::Sampling::Nearest}) {
        SCOPED_TRACE(sampling == Platter::Sampling::Nearest);
        QImage dest = sentinelDest();
        Platter::blendRotated(dest, label, 0.3, centre, kRadius, sampling, false, &beneath, kHole);
        for (int y = 0; y < kDestSide; ++y) {
            for (int x = 0; x < kDestSide; ++x) {
                const double r = distanceFromCentre(x, y, centre);
                const QRgb got = dest.pixel(x, y);
                if (r < kHole - 1.0 || r > kRadius + 1.0) {
                    ASSERT_EQ(got, kSentinel.rgba()) << "left alone at " << x << "," << y;
                } else if (r > kHole + 1.0 && r < kRadius - 1.0) {
                    ASSERT_NEAR(qRed(got), 128, 1) << x << "," << y;
                    ASSERT_NEAR(qGreen(got), 127, 1) << x << "," << y;
                    ASSERT_EQ(qBlue(got), 0) << "nothing of the last turn at " << x << "," << y;
                }
            }
        }
    }
}

TEST(PlatterRotation, TurningOnlyThePaintedDirectionsGivesTheWholeTurnsPixels) {
    // A label that paints a few directions only (a short printed name): a
    // mark near the rim, one further in, one a pixel wide, over a ring of
    // grey beneath; each turn from the last one's picture must give what
    // the whole turn draws over a fresh copy of what lies beneath.
    QImage label(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    {
        QPainter p(&label);
        p.fillRect(QRectF(70, 45, 15, 9), QColor(250, 250, 250));
        p.fillRect(QRectF(30, 62, 8, 14), QColor(200, 40, 40, 160));
        p.fillRect(QRectF(50, 12, 1, 1), QColor(40, 200, 40));
    }
    QImage beneath(kDestSide, kDestSide, QImage::Format_ARGB32_Premultiplied);
    beneath.fill(QColor(30, 30, 34));
    const QPointF centre(kDestSide / 2.0, kDestSide / 2.0);
    constexpr double kHole = 10.0;
    const Platter::Sectors painted = Platter::paintedSectors(label);
    ASSERT_FALSE(painted.all());
    ASSERT_FALSE(painted.none());
    const std::vector<Platter::SectorRun> runs = Platter::sectorRuns(beneath, centre, kRadius, kHole);

    QImage turned = beneath.copy();
    Platter::Sectors shown; // nothing drawn yet
    // Small steps, a jump, a step back, across a whole turn and beyond.
    for (const double radians : {0.0, 0.02, 0.05, 0.9, 0.85, 3.1, 6.2, 6.3, 12.6, -0.4, -0.41}) {
        SCOPED_TRACE(radians);
        const Platter::Sectors now = Platter::turnedSectors(painted, radians);
        Platter::blendRotatedSectors(turned, label, radians, centre, runs, now, shown, beneath);
        shown = now;
        QImage whole = beneath.copy();
        Platter::blendRotated(whole, label, radians, centre, kRadius, Platter::Sampling::Nearest, false, &beneath,
                              kHole);
        ASSERT_EQ(turned, whole);
    }
    // After a turn drawn whole (every direction may hold paint), too.
    Platter::blendRotated(turned, label, 2.0, centre, kRadius, Platter::Sampling::Bilinear, false, &beneath, kHole);
    shown.set();
    const Platter::Sectors now = Platter::turnedSectors(painted, 2.5);
    Platter::blendRotatedSectors(turned, label, 2.5, centre, runs, now, shown, beneath);
    QImage whole = beneath.copy();
    Platter::blendRotated(whole, label, 2.5, centre, kRadius, Platter::Sampling::Nearest, false, &beneath, kHole);
    EXPECT_EQ(turned, whole);
}

TEST(PlatterRing, HoldsEveryPaintedPixelAboutTheCentre) {
    const QPointF centre(kLabelSide / 2.0, kLabelSide / 2.0);
    QImage ring(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    ring.fill(Qt::transparent);
    {
        QPainter p(&ring);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addEllipse(centre, 30, 30);
        path.addEllipse(centre, 12, 12);
        p.drawPath(path);
    }
    QImage full(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::white);
    QImage empty(kLabelSide, kLabelSide, QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    const struct {
        const char* what;
        const QImage& image;
        double inner, outer;
    } cases[] = {
        {"a painted ring", ring, 12.0, 30.0},
        {"paint everywhere, cut at the radius", full, 0.0, 40.0},
        {"nothing painted", empty, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Platter::Ring found = Platter::paintedRing(c.image, 40.0);
        EXPECT_NEAR(found.inner, c.inner, 1.0);
        EXPECT_NEAR(found.outer, c.outer, 1.0);
    }
}

TEST(PlatterBlend, VectorLanesGiveThePixelsOfTheOneByOneBlend) {
    // Every alpha over every kind of pixel beneath, in runs that are and are
    // not a multiple of four long.
    std::vector<std::uint32_t> from, under;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < 4099; ++i) {
        const std::uint32_t alpha = i < 256 ? std::uint32_t(i) : next() & 0xff;
        const auto channel = [&] { return alpha == 0 ? 0u : next() % (alpha + 1); };
        from.push_back(alpha << 24 | channel() << 16 | channel() << 8 | channel());
        const std::uint32_t a2 = next() & 0xff;
        const auto channel2 = [&] { return a2 == 0 ? 0u : next() % (a2 + 1); };
        under.push_back(a2 << 24 | channel2() << 16 | channel2() << 8 | channel2());
    }
    for (const int count : {4099, 4096, 3, 0}) {
        SCOPED_TRACE(count);
        std::vector<std::uint32_t> vectored(under.size()), oneByOne(under.size());
        Platter::blendOver(vectored.data(), from.data(), under.data(), count, true);
        Platter::blendOver(oneByOne.data(), from.data(), under.data(), count, false);
        EXPECT_EQ(vectored, oneByOne);
    }
    // Opaque over anything is the source; transparent over anything the pixel beneath.
    const std::uint32_t opaqueRed = 0xffff0000u, clear = 0u, grey = 0x80404040u;
    std::uint32_t out[4];
    const std::uint32_t src[4] = {opaqueRed, clear, opaqueRed, clear};
    const std::uint32_t dst[4] = {grey, grey, clear, opaqueRed};
    Platter::blendOver(out, src, dst, 4);
    EXPECT_EQ(out[0], opaqueRed);
    EXPECT_EQ(out[1], grey);
    EXPECT_EQ(out[2], opaqueRed);
    EXPECT_EQ(out[3], opaqueRed);
}

TEST(PlatterLabel, KeepsOnlyWhatThePictureAddsToThePlainPlatter) {
    // A plain platter (a dark ring) and a label: the same ring with a mark.
    QImage plain(40, 40, QImage::Format_ARGB32_Premultiplied);
    plain.fill(Qt::transparent);
    {
        QPainter p(&plain);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(20, 20, 20), 3));
        p.drawEllipse(QPointF(20, 20), 17, 17);
    }
    QImage label = plain.copy();
    {
        QPainter p(&label);
        p.fillRect(QRect(10, 10, 6, 4), Qt::white);
    }
    Platter::keepWhatDiffers(label, plain);
    int kept = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool mark = QRect(10, 10, 6, 4).contains(x, y);
            if (mark) {
                ASSERT_EQ(label.pixel(x, y), QColor(Qt::white).rgba()) << x << "," << y;
                ++kept;
            } else {
                ASSERT_EQ(qAlpha(label.pixel(x, y)), 0) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(kept, 24);
}

TEST(PlatterSpans, HoldEveryPaintedPixelAndNoOther) {
    QImage image(12, 5, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(4, 0), QPoint(11, 2), QPoint(3, 4), QPoint(4, 4)}) {
        image.setPixel(p, qRgba(10, 0, 0, 10));
    }
    const std::vector<Platter::Span> spans = Platter::paintedSpans(image);
    const std::vector<std::tuple<int, int, int>> want = {{0, 0, 2}, {0, 4, 1}, {2, 11, 1}, {4, 3, 2}};
    std::vector<std::tuple<int, int, int>> got;
    for (const Platter::Span& s : spans) {
        got.emplace_back(s.y, s.x, s.length);
    }
    EXPECT_EQ(got, want);
}

TEST(PlatterCopy, CopiesOnlyTheRectangleInsideBothImages) {
    QImage from(10, 10, QImage::Format_ARGB32_Premultiplied);
    from.fill(Qt::white);
    QImage into(10, 10, QImage::Format_ARGB32_Premultiplied);
    into.fill(Qt::black);
    Platter::copyRect(into, from, QRect(6, 6, 10, 10));
    EXPECT_EQ(into.pixel(6, 6), QColor(Qt::white).rgba());
    EXPECT_EQ(into.pixel(9, 9), QColor(Qt::white).rgba());
    EXPECT_EQ(into.pixel(5, 9), QColor(Qt::black).rgba());
    EXPECT_EQ(into.pixel(9, 5), QColor(Qt::black).rgba());
}

} // namespace
} // namespace tw

/*
 * Checks two painted views, a text cell with an icon and a drop target, both through their pure
 * geometry functions and through pixels or events. Geometry cases compare computed rectangles,
 * points and sizes with worked values, mostly in y-up points. Painting cases render into an image
 * filled with a known colour and then read pixels back, so untouched areas show up. Drop cases
 * send real Qt drag events to a view whose delegate records what it was asked. The widgets,
 * delegates and sendEvent calls need a QApplication to exist before the tests run.
 */
#include "decks/widgets/DropView.h"
#include "decks/widgets/GradientView.h"
#include "decks/widgets/ImageAndTextCell.h"
#include "decks/widgets/StretchableImage.h"
#include "decks/support/YUpGeometry.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tw {
namespace {

::testing::AssertionResult rectsEqual(const Rect& actual, const Rect& expected) {
    // Stretch plans are computed in single precision, so exact comparison would be too strict. A
    // difference of 1e-4 or more in one component fails, and so does NaN, because its comparison
    // is false.
    constexpr double kTolerance = 1e-4;
    const bool equal = std::abs(actual.x - expected.x) < kTolerance && std::abs(actual.y - expected.y) < kTolerance &&
                       std::abs(actual.width - expected.width) < kTolerance &&
                       std::abs(actual.height - expected.height) < kTolerance;
    if (equal) {
        return ::testing::AssertionSuccess();
    }
    auto print = [](::testing::AssertionResult& result, const Rect& r) -> ::testing::AssertionResult& {
        return result << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
    };
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "got ";
    print(failure, actual) << ", expected ";
    print(failure, expected);
    return failure;
}

// Collects platform log messages for as long as it lives. The sink holds the address of this
// object, which is why copying is deleted. Use one at a time: the destructor clears the sink
// rather than putting an earlier one back.
class LogCapture {
public:
    LogCapture() {
        // The message arrives as a view, so it is copied into an owned string that can be examined
        // after the logging call has returned.
        setPlatformLogSink([this](LogLevel, std::string_view message) { lines.emplace_back(message); });
    }
    // The destructor body runs before lines is destroyed, so the sink is cleared while the vector
    // it writes to still exists.
    ~LogCapture() { setPlatformLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> lines;
};

// ---------------------------------------------------------------- GradientView

const QColor kMarker(1, 2, 3);

// The view painted into an image first filled with the marker colour; only
// `region` is repainted (the whole view when empty).
QImage paintedView(QWidget& view, const QRegion& region = QRegion()) {
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(kMarker);
    const QRegion repainted = region.isEmpty() ? QRegion(view.rect()) : region;
    // render() puts the region's top left at the offset given.
    view.render(&image, repainted.boundingRect().topLeft(), repainted, QWidget::RenderFlags());
    return image;
}

TEST(GradientView, StartsGreyFromTopToBottom) {
    GradientView view;
    EXPECT_EQ(view.startingColor(), QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1.0f));
    EXPECT_EQ(view.endingColor(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(view.angle(), 270);
}

// The expected points are in y-up coordinates, with the bounds centred on (60, 45). Angle 0 points
// right, 90 points up, and the line passes through the centre.
TEST(GradientView, GradientLineSpansTheBoundsAtTheAngle) {
    struct Case {
        double angle;
        Point start;
        Point end;
    };
    const Rect bounds{10, 20, 100, 50};
    // At 45° half the line is 0.5 × (100 + 50) × √0.5, about 53.03 long, and the second √0.5
    // projects it on one axis. The line so runs from (22.5, 7.5) to (97.5, 82.5), beyond the
    // bounds, which puts its ends level with the two opposite corners, measured along the
    // gradient.
    const double d = 0.5 * (100 + 50) * std::sqrt(0.5) * std::sqrt(0.5);  // 37.5 along each axis at 45°
    const Case cases[] = {
        {0, {10, 45}, {110, 45}},
        {90, {60, 20}, {60, 70}},
        {180, {110, 45}, {10, 45}},
        {270, {60, 70}, {60, 20}},
        {45, {60 - d, 45 - d}, {60 + d, 45 + d}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // The tolerance of 1e-9 is there for the trigonometry, where a cosine of 90° comes out as
        // a tiny number and not as zero.
        const GradientLine line = gradientLineForRect(bounds, c.angle);
        EXPECT_NEAR(line.start.x, c.start.x, 1e-9);
        EXPECT_NEAR(line.start.y, c.start.y, 1e-9);
        EXPECT_NEAR(line.end.x, c.end.x, 1e-9);
        EXPECT_NEAR(line.end.y, c.end.y, 1e-9);
    }
}

// Angles are y-up while image rows count downwards, so 270 starts at row 0 and 90 starts at row
// 59.
TEST(GradientView, PaintsTheStartingColourWhereTheAngleBegins) {
    struct Case {
        int angle;
        QPoint startEnd;  // a pixel at the starting colour's end (Qt coordinates)
        QPoint endEnd;
    };
    const Case cases[] = {
        {270, {40, 0}, {40, 59}},  // top to bottom
        {90, {40, 59}, {40, 0}},   // bottom to top
        {0, {0, 30}, {79, 30}},    // left to right
        {180, {79, 30}, {0, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        GradientView view;
        view.resize(80, 60);
        view.setStartingColor(QColor(255, 0, 0));
        view.setEndingColor(QColor(0, 0, 255));
        view.setAngle(c.angle);
        const QImage image = paintedView(view);
        const QColor atStart = image.pixelColor(c.startEnd);
        const QColor atEnd = image.pixelColor(c.endEnd);
        // The sampled pixels lie half a pixel inside the ends, so their colours are near the end
        // colours but not equal. On 60 rows the first pixel centre is 0.5 / 60 along, about 2 of
        // 255 steps away, well within the margin of 15.
        EXPECT_GT(atStart.red(), 240);
        EXPECT_LT(atStart.blue(), 15);
        EXPECT_GT(atEnd.blue(), 240);
        EXPECT_LT(atEnd.red(), 15);
        // Halfway along, halfway between the colours.
        const QColor middle = image.pixelColor(40, 30);
        EXPECT_NEAR(middle.red(), 128, 12);
        EXPECT_NEAR(middle.blue(), 128, 12);
    }
}

// An invalid QColor stands for "no colour". A missing ending colour must give the same flat fill
// as two equal colours.
TEST(GradientView, OneColourFillsOnlyTheAreaBeingRepainted) {
    struct Case {
        const char* name;
        QColor ending;
    };
    const Case cases[] = {
        {"equal colours", QColor(200, 120, 20)},
        {"no ending colour", QColor()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GradientView view;
        view.resize(80, 60);
        view.setStartingColor(QColor(200, 120, 20));
        view.setEndingColor(c.ending);
        // Covers x 10 to 39 and y 5 to 24. The points checked below sit on both sides of that
        // edge: (39, 24) is the last pixel inside, while (9, 5), (40, 24) and (25, 25) are just
        // outside.
        const QRect dirty(10, 5, 30, 20);
        const QImage image = paintedView(view, QRegion(dirty));
        for (const QPoint p : {QPoint(10, 5), QPoint(39, 24), QPoint(25, 15)}) {
            EXPECT_EQ(image.pixelColor(p), QColor(200, 120, 20)) << p.x() << "," << p.y();
        }
        for (const QPoint p : {QPoint(9, 5), QPoint(40, 24), QPoint(25, 25), QPoint(79, 59)}) {
            EXPECT_EQ(image.pixelColor(p), kMarker) << p.x() << "," << p.y();
        }
    }
}

// The default ending colour is still set here, so this shows that a missing starting colour alone
// is enough to stop painting.
TEST(GradientView, WithoutAStartingColourPaintsNothing) {
    GradientView view;
    view.resize(20, 20);
    view.setStartingColor(QColor());
    const QImage image = paintedView(view);
    EXPECT_EQ(image.pixelColor(10, 10), kMarker);
}

// ------------------------------------------------------------ StretchableImage

// A 40 × 40 (points) source whose nine parts, cut at 15 and 25 points, each
// have their own colour.
const std::map<StretchPart, QColor>& partColours() {
    // The nine colours have to stay distinct, because the tests identify the part a pixel came
    // from by its colour alone.
    static const std::map<StretchPart, QColor> colours{
        {StretchPart::BottomLeftCorner, QColor(255, 0, 0)},   {StretchPart::BottomEdge, QColor(0, 255, 0)},
        {StretchPart::BottomRightCorner, QColor(0, 0, 255)},  {StretchPart::LeftEdge, QColor(255, 255, 0)},
        {StretchPart::Centre, QColor(0, 255, 255)},           {StretchPart::RightEdge, QColor(255, 0, 255)},
        {StretchPart::TopLeftCorner, QColor(128, 0, 0)},      {StretchPart::TopEdge, QColor(0, 128, 0)},
        {StretchPart::TopRightCorner, QColor(0, 0, 128)},
    };
    return colours;
}

QImage nineColourSource(double devicePixelRatio) {
    constexpr double kSide = 40;
    // The cuts are 0.375 × 40 = 15 and 0.625 × 40 = 25, giving columns and rows 15, 10 and 15
    // points wide.
    const double cuts[] = {0, 15, 25, 40};
    // Rows run upwards from the bottom, matching the y-up rectangles built from the cuts. toQtRect
    // then flips them for the painter.
    const StretchPart parts[3][3] = {
        {StretchPart::BottomLeftCorner, StretchPart::BottomEdge, StretchPart::BottomRightCorner},
        {StretchPart::LeftEdge, StretchPart::Centre, StretchPart::RightEdge},
        {StretchPart::TopLeftCorner, StretchPart::TopEdge, StretchPart::TopRightCorner},
    };
    const int pixels = static_cast<int>(kSide * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // Must be set before the painter is opened, so that drawing is in points. At ratio 2 the image
    // has 80 × 80 pixels, yet the loop still draws in a 40 × 40 space.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const Rect yUp{cuts[column], cuts[row], cuts[column + 1] - cuts[column], cuts[row + 1] - cuts[row]};
            painter.fillRect(toQtRect(yUp, kSide), partColours().at(parts[row][column]));
        }
    }
    return image;
}

// The order of the steps is checked as well as their contents: corners first, then bottom and top
// edges, then left and right edges, and the centre last.
TEST(StretchableImage, PlanDrawsThePartsThatFit) {
    using P = StretchPart;
    struct Step {
        P part;
        Rect target;
        Rect source;
    };
    struct Case {
        const char* name;
        Size target;
        std::vector<Step> steps;
    };
    // A corner takes the smaller of 15 points and half the target. At 200 × 30 the corners are 15
    // high and leave 170 across but 0 upwards, so the side edges and the centre drop out. At 20 ×
    // 20 they shrink to 10 and no edge is left, though their source stays 15 × 15. At 24 × 100
    // they are 12 wide, leaving 70 upwards for the side edges.
    const Case cases[] = {
        {"wide and low: corners and the bottom and top edges",
         {200, 30},
         {{P::BottomLeftCorner, {0, 0, 15, 15}, {0, 0, 15, 15}},
          {P::BottomRightCorner, {185, 0, 15, 15}, {25, 0, 15, 15}},
          {P::TopLeftCorner, {0, 15, 15, 15}, {0, 25, 15, 15}},
          {P::TopRightCorner, {185, 15, 15, 15}, {25, 25, 15, 15}},
          {P::BottomEdge, {15, 0, 170, 15}, {15, 0, 10, 15}},
          {P::TopEdge, {15, 15, 170, 15}, {15, 25, 10, 15}}}},
        {"smaller than two corners: four half-size corners",
         {20, 20},
         {{P::BottomLeftCorner, {0, 0, 10, 10}, {0, 0, 15, 15}},
          {P::BottomRightCorner, {10, 0, 10, 10}, {25, 0, 15, 15}},
          {P::TopLeftCorner, {0, 10, 10, 10}, {0, 25, 15, 15}},
          {P::TopRightCorner, {10, 10, 10, 10}, {25, 25, 15, 15}}}},
        {"narrow and tall: corners and the left and right edges",
         {24, 100},
         {{P::BottomLeftCorner, {0, 0, 12, 15}, {0, 0, 15, 15}},
          {P::BottomRightCorner, {12, 0, 12, 15}, {25, 0, 15, 15}},
          {P::TopLeftCorner, {0, 85, 12, 15}, {0, 25, 15, 15}},
          {P::TopRightCorner, {12, 85, 12, 15}, {25, 25, 15, 15}},
          {P::LeftEdge, {0, 15, 12, 70}, {0, 15, 15, 10}},
          {P::RightEdge, {12, 15, 12, 70}, {25, 15, 15, 10}}}},
        {"large: all nine",
         {100, 80},
         {{P::BottomLeftCorner, {0, 0, 15, 15}, {0, 0, 15, 15}},
          {P::BottomRightCorner, {85, 0, 15, 15}, {25, 0, 15, 15}},
          {P::TopLeftCorner, {0, 65, 15, 15}, {0, 25, 15, 15}},
          {P::TopRightCorner, {85, 65, 15, 15}, {25, 25, 15, 15}},
          {P::BottomEdge, {15, 0, 70, 15}, {15, 0, 10, 15}},
          {P::TopEdge, {15, 65, 70, 15}, {15, 25, 10, 15}},
          {P::LeftEdge, {0, 15, 15, 50}, {0, 15, 15, 10}},
          {P::RightEdge, {85, 15, 15, 50}, {25, 15, 15, 10}},
          {P::Centre, {15, 15, 70, 50}, {15, 15, 10, 10}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<StretchStep> plan = stretchPlan(Size{40, 40}, c.target);
        // Has to stop the test on a mismatch, since the loop uses the plan's index to read the
        // expected steps.
        ASSERT_EQ(plan.size(), c.steps.size());
        for (std::size_t i = 0; i < plan.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(plan[i].part, c.steps[i].part);
            EXPECT_TRUE(rectsEqual(plan[i].target, c.steps[i].target));
            EXPECT_TRUE(rectsEqual(plan[i].source, c.steps[i].source));
        }
    }
}

TEST(StretchableImage, PlanValuesAreSinglePrecision) {
    // 0.375 × 41 = 15.375 and 0.625 × 41 = 25.625 are exact; 0.375 × 0.1 is not.
    const std::vector<StretchStep> plan = stretchPlan(Size{0.1, 0.1}, Size{100, 100});
    ASSERT_FALSE(plan.empty());
    // Compared exactly on purpose. A plan computed in double would differ by far less than the
    // tolerance of rectsEqual, which would then hide the difference.
    EXPECT_EQ(plan[0].source.width, double(0.375f * 0.1f));
}

// Uses the plan as the reference for where colours belong, so the plan's own numbers are checked
// in the test above and the drawing is checked here.
TEST(StretchableImage, ResultShowsEachDrawnPartInItsPlace) {
    struct Case {
        const char* name;
        QSizeF size;
        double devicePixelRatio;
    };
    const Case cases[] = {
        {"200 × 30", {200, 30}, 1.0},
        {"20 × 20", {20, 20}, 1.0},
        {"100 × 80", {100, 80}, 1.0},
        {"200 × 30 from a double-density source", {200, 30}, 2.0},
        {"20 × 20 from a double-density source", {20, 20}, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stretched = StretchableImage::stretchableImage(nineColourSource(c.devicePixelRatio), c.size);
        const QImage result = stretched->image().convertToFormat(QImage::Format_ARGB32);
        const double scale = c.devicePixelRatio;
        // The size asked for is in points and the pixels follow the source's density: 200 × 30
        // from a ratio 2 source gives 400 × 60 pixels.
        ASSERT_EQ(result.size(), (c.size * scale).toSize());
        EXPECT_EQ(result.devicePixelRatio(), scale);

        // Each drawn part's colour at the middle of its target rectangle.
        std::set<QRgb> drawnColours;
        // The source size is 40 × 40 for both densities because the plan works in points, not
        // pixels.
        for (const StretchStep& step : stretchPlan(Size{40, 40}, Size{c.size.width(), c.size.height()})) {
            const QColor colour = partColours().at(step.part);
            drawnColours.insert(colour.rgba());
            const QRectF target = toQtRect(step.target, c.size.height());
            if (target.isEmpty()) {
                continue;
            }
            // For the bottom left corner at 200 × 30 the flipped target is x 0 to 15 and y 15 to
            // 30. Its centre (7.5, 22.5) rounds to pixel (8, 23), or becomes (15, 45) at ratio 2.
            const QPoint middle = (target.center() * scale).toPoint();
            EXPECT_EQ(result.pixelColor(middle), colour) << "part " << int(step.part);
        }
        // Every pixel comes from a drawn part: nothing of an undrawn part and
        // nothing left transparent.
        int strayPixels = 0;
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                // The match is exact, so a pixel blended from two neighbouring parts counts as
                // stray too. Stretching must therefore not smooth across the part borders.
                if (drawnColours.count(result.pixel(x, y)) == 0) {
                    ++strayPixels;
                }
            }
        }
        EXPECT_EQ(strayPixels, 0);
    }
}

// The first size, 20 × 20, has no centre part. Finding the centre's colour after the resize shows
// that it is drawn from the original source and not from the earlier result.
TEST(StretchableImage, ResizeRedrawsAtTheNewSize) {
    StretchableImage stretched(nineColourSource(1.0), QSizeF(20, 20));
    stretched.resize(QSizeF(100, 80));
    const QImage result = stretched.image();
    ASSERT_EQ(result.size(), QSize(100, 80));
    EXPECT_EQ(result.pixelColor(50, 40), partColours().at(StretchPart::Centre));
    // Image rows count downwards, so row 75 of 80 lies in the bottom corner, which covers rows 65
    // to 79. Row 5 lies in the top one.
    EXPECT_EQ(result.pixelColor(5, 75), partColours().at(StretchPart::BottomLeftCorner));
    EXPECT_EQ(result.pixelColor(95, 5), partColours().at(StretchPart::TopRightCorner));
    EXPECT_EQ(stretched.origImage().size(), QSize(40, 40));
}

TEST(StretchableImage, SizeThatCannotHoldAnImageWritesAConsoleLine) {
    // Installed before the image is built, because the constructor is what draws and logs. The
    // comparison covers the whole list, so a second line or a missing newline would fail.
    LogCapture log;
    StretchableImage stretched(nineColourSource(1.0), QSizeF(0, 30));
    EXPECT_TRUE(stretched.image().isNull());
    EXPECT_EQ(log.lines, std::vector<std::string>{"Failed to lock image in StretchableImage resize\n"});
}

// ------------------------------------------------------------ ImageAndTextCell

QImage solidIcon(int side, const QColor& colour) {
    QImage icon(side, side, QImage::Format_ARGB32_Premultiplied);
    icon.fill(colour);
    return icon;
}

TEST(ImageAndTextCell, StartsTruncatingAtTheTailAndSelectable) {
    ImageAndTextCell cell;
    EXPECT_EQ(cell.lineBreakMode(), Qt::ElideRight);
    EXPECT_TRUE(cell.isSelectable());
    EXPECT_TRUE(cell.image().isNull());
}

// The icon column is a 3-point gap plus the icon's width, so a 16-point icon starts at 3 and the
// text at 19, leaving 81 of 100.
TEST(ImageAndTextCell, RectanglesMakeRoomForTheIcon) {
    struct Case {
        const char* name;
        std::optional<Size> icon;
        Rect bounds;
        Rect imageRect;
        Rect titleRect;
        Rect slice;
        Rect remainder;
    };
    // The icon's y is half the spare height, rounded up: (21 - 16) / 2 = 2.5 becomes 3, and 5 + 3
    // = 8. An icon taller than the cell gets a negative offset, (20 - 30) / 2 = -5. Without an
    // icon the two rectangle functions return an empty Rect, while divideFrame still cuts off the
    // 3-point gap. In a 10-point cell the title width goes to 10 - 19 = -9, but divideFrame limits
    // its slice to the cell and leaves a remainder of 0.
    const Case cases[] = {
        {"16-point icon", Size{16, 16}, {0, 0, 100, 20}, {3, 2, 16, 16}, {19, 0, 81, 20}, {0, 0, 19, 20},
         {19, 0, 81, 20}},
        {"offset cell, odd spare height rounds up", Size{16, 16}, {10, 5, 100, 21}, {13, 8, 16, 16},
         {29, 5, 81, 21}, {10, 5, 19, 21}, {29, 5, 81, 21}},
        {"icon taller than the cell", Size{8, 30}, {0, 0, 50, 20}, {3, -5, 8, 30}, {11, 0, 39, 20},
         {0, 0, 11, 20}, {11, 0, 39, 20}},
        {"no icon", std::nullopt, {10, 5, 100, 20}, {}, {}, {10, 5, 3, 20}, {13, 5, 97, 20}},
        {"cell narrower than the icon column", Size{16, 16}, {0, 0, 10, 20}, {3, 2, 16, 16}, {19, 0, -9, 20},
         {0, 0, 10, 20}, {10, 0, 0, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(rectsEqual(ImageAndTextCell::imageRectForBounds(c.bounds, c.icon), c.imageRect));
        EXPECT_TRUE(rectsEqual(ImageAndTextCell::titleRectForBounds(c.bounds, c.icon), c.titleRect));
        const auto [slice, remainder] = ImageAndTextCell::divideFrame(c.bounds, c.icon);
        EXPECT_TRUE(rectsEqual(slice, c.slice));
        EXPECT_TRUE(rectsEqual(remainder, c.remainder));
    }
}

TEST(ImageAndTextCell, MemberRectanglesUseTheCellsIcon) {
    ImageAndTextCell cell;
    const Rect bounds{0, 0, 100, 20};
    EXPECT_TRUE(rectsEqual(cell.titleRectForBounds(bounds), Rect{}));
    cell.setImage(solidIcon(16, Qt::red));
    EXPECT_TRUE(rectsEqual(cell.titleRectForBounds(bounds), Rect{19, 0, 81, 20}));
    EXPECT_TRUE(rectsEqual(cell.imageRectForBounds(bounds), Rect{3, 2, 16, 16}));
    // A double-density icon counts at its size in points.
    QImage sharp = solidIcon(32, Qt::red);
    // 32 pixels at ratio 2 are 16 points, so the title rectangle must equal that of the plain
    // 16-pixel icon.
    sharp.setDevicePixelRatio(2.0);
    cell.setImage(sharp);
    EXPECT_TRUE(rectsEqual(cell.titleRectForBounds(bounds), Rect{19, 0, 81, 20}));
}

TEST(ImageAndTextCell, CellSizeIsWiderByTheIconColumn) {
    // The width grows by 3 + 16 = 19 with the icon and by the gap of 3 without it. The height
    // stays that of the text, even where an icon might be taller.
    EXPECT_EQ(ImageAndTextCell::cellSize(Size{60, 17}, Size{16, 16}), (Size{79, 17}));
    EXPECT_EQ(ImageAndTextCell::cellSize(Size{60, 17}, std::nullopt), (Size{63, 17}));

    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("Deep House Classics")));
    const QModelIndex index = model.index(0, 0);
    QStyleOptionViewItem option;
    // The text's size depends on the font and style in use, so the expected hint is built from a
    // plain delegate's answer instead of fixed numbers.
    const QSize plain = QStyledItemDelegate().sizeHint(option, index);
    ImageAndTextCell cell;
    EXPECT_EQ(cell.sizeHint(option, index), QSize(plain.width() + 3, plain.height()));
    cell.setImage(solidIcon(16, Qt::red));
    EXPECT_EQ(cell.sizeHint(option, index), QSize(plain.width() + 19, plain.height()));
}

// The spare height is halved and rounded up, as for the image rectangle. With height 20 that is 2,
// so the unflipped y is 5 + 2 = 7. With height 21 it is 3, giving 3 unflipped and 3 + 16 = 19
// flipped.
TEST(ImageAndTextCell, IconPointIsCentredInTheFrame) {
    struct Case {
        const char* name;
        Rect frame;
        bool flipped;
        Point expected;
    };
    const Case cases[] = {
        // Flipped, the point is the icon's bottom edge: 2 + 16.
        {"flipped", {10, 5, 100, 20}, true, {13, 23}},
        {"unflipped", {10, 5, 100, 20}, false, {13, 7}},
        {"flipped, odd height", {0, 0, 100, 21}, true, {3, 19}},
        {"unflipped, odd height", {0, 0, 100, 21}, false, {3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageAndTextCell::iconDrawingPoint(c.frame, Size{16, 16}, c.flipped), c.expected);
    }
}

TEST(ImageAndTextCell, HitOnTheIconIsAContentHit) {
    // The answer the cell would give for its text. A hit on the icon replaces it with the content
    // bit alone, so clicking the icon does not count as clicking editable text.
    constexpr unsigned kInherited = CellHitContentArea | CellHitEditableTextArea;
    struct Case {
        const char* name;
        std::optional<Size> icon;
        Point location;
        bool flipped;
        unsigned expected;
    };
    // The hit rectangle starts at the frame's own y of 5, not at the centred y of 7 where the icon
    // is drawn. Its x range is 13 up to but not including 29. The y range is half open as well,
    // and flipping decides which end belongs to it: 5 counts and 21 does not when flipped, and the
    // reverse when unflipped.
    const Rect frame{10, 5, 100, 20};
    // The icon's hit rectangle is {13, 5, 16, 16}.
    const Case cases[] = {
        {"on the icon", Size{16, 16}, {20, 10}, true, CellHitContentArea},
        {"icon's low corner", Size{16, 16}, {13, 5}, true, CellHitContentArea},
        {"icon's high x edge is outside", Size{16, 16}, {29, 10}, true, kInherited},
        {"icon's high y edge is outside when flipped", Size{16, 16}, {20, 21}, true, kInherited},
        {"icon's low y edge is outside when unflipped", Size{16, 16}, {20, 5}, false, kInherited},
        {"icon's high y edge is inside when unflipped", Size{16, 16}, {20, 21}, false, CellHitContentArea},
        {"in the gap", Size{16, 16}, {11, 10}, true, kInherited},
        {"on the text", Size{16, 16}, {60, 10}, true, kInherited},
        {"no icon", std::nullopt, {20, 10}, true, kInherited},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageAndTextCell::hitTest(frame, c.icon, c.location, c.flipped, kInherited), c.expected);
    }

    ImageAndTextCell cell;
    cell.setImage(solidIcon(16, Qt::red));
    const QRectF qtFrame(10, 5, 100, 20);
    EXPECT_EQ(cell.hitTestForPoint(QPointF(20, 10), qtFrame), unsigned(CellHitContentArea));
    EXPECT_EQ(cell.hitTestForPoint(QPointF(60, 10), qtFrame), unsigned(kInherited));
    // The member function also tests the frame itself: x = 200 is past its right edge at 110, so
    // nothing is hit.
    EXPECT_EQ(cell.hitTestForPoint(QPointF(200, 10), qtFrame), unsigned(CellHitNone));
    // The editable text bit depends on the cell being selectable. Switching that off leaves a
    // plain content hit at the same point on the text.
    cell.setSelectable(false);
    EXPECT_EQ(cell.hitTestForPoint(QPointF(60, 10), qtFrame), unsigned(CellHitContentArea));
}

// The cell painted in the frame {10, 5, 100, 20} of a white 130 × 30 image.
QImage paintedCell(const ImageAndTextCell& cell, const QString& text) {
    QStandardItemModel model(1, 1);
    auto* item = new QStandardItem(text);
    // Black is set both here and as the palette's text colour, so the text is dark whichever of
    // the two is used, and callers can find it by lightness.
    item->setForeground(QColor(0, 0, 0));
    // A decoration from the model is not drawn by this cell.
    item->setData(QColor(0, 255, 0), Qt::DecorationRole);
    model.setItem(0, 0, item);
    QImage image(130, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(10, 5, 100, 20);
    option.state = QStyle::State_Enabled;
    option.palette.setColor(QPalette::Text, Qt::black);
    cell.paint(&painter, option, model.index(0, 0));
    // Ends painting before the image is returned, so that the caller gets an image no painter is
    // still attached to.
    painter.end();
    return image;
}

// Allows a small difference per channel for rounding in blending and format conversion. Alpha is
// not compared.
bool isColour(const QColor& actual, const QColor& expected) {
    return std::abs(actual.red() - expected.red()) < 8 && std::abs(actual.green() - expected.green()) < 8 &&
           std::abs(actual.blue() - expected.blue()) < 8;
}

// The smallest rectangle holding every pixel for which `match` holds.
template <typename Match>
QRect boundsOfPixels(const QImage& image, Match match) {
    // A null QRect united with another gives the other, so the first match sets the bounds. With
    // no match the result stays null, which callers compare with QRect().
    QRect found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (match(image.pixelColor(x, y))) {
                found |= QRect(x, y, 1, 1);
            }
        }
    }
    return found;
}

TEST(ImageAndTextCell, PaintsTheIconLeftOfTheText) {
    ImageAndTextCell cell;
    cell.setImage(solidIcon(16, Qt::red));
    const QImage image = paintedCell(cell, QStringLiteral("Track"));
    // The icon lands at x = 10 + 3 and y = 5 + (20 - 16) / 2.
    EXPECT_EQ(boundsOfPixels(image, [](const QColor& c) { return isColour(c, Qt::red); }), QRect(13, 7, 16, 16));
    EXPECT_EQ(boundsOfPixels(image, [](const QColor& c) { return isColour(c, QColor(0, 255, 0)); }), QRect());
    // Pure red and pure green have a lightness of about 127, above the limit of 100, so the icon
    // is not mistaken for text.
    const QRect ink = boundsOfPixels(image, [](const QColor& c) { return c.lightness() < 100; });
    ASSERT_FALSE(ink.isEmpty());
    // The text may begin after the icon column, 10 + 19 = 29, and must end inside the frame, whose
    // last pixel is x = 109.
    EXPECT_GE(ink.left(), 29);
    EXPECT_LT(ink.right(), 110);
}

TEST(ImageAndTextCell, FillsTheIconColumnWhenItDrawsItsBackground) {
    ImageAndTextCell cell;
    cell.setImage(solidIcon(16, Qt::red));
    cell.setDrawsBackground(true);
    cell.setBackgroundColor(QColor(0, 0, 255));
    const QImage image = paintedCell(cell, QStringLiteral("Track"));
    // The gap covers x 10 to 12. The icon covers rows 7 to 22, so row 24, the last of the frame,
    // shows the background beneath it.
    EXPECT_TRUE(isColour(image.pixelColor(11, 6), QColor(0, 0, 255)));   // the gap
    EXPECT_TRUE(isColour(image.pixelColor(20, 24), QColor(0, 0, 255)));  // below the icon
    EXPECT_TRUE(isColour(image.pixelColor(20, 15), Qt::red));
    EXPECT_TRUE(isColour(image.pixelColor(9, 15), Qt::white));            // outside the cell
}

TEST(ImageAndTextCell, WithoutAnIconTheTextUsesTheWholeFrame) {
    ImageAndTextCell cell;
    const QImage withoutIcon = paintedCell(cell, QStringLiteral("Track"));
    EXPECT_EQ(boundsOfPixels(withoutIcon, [](const QColor& c) { return isColour(c, QColor(0, 255, 0)); }), QRect());
    const QRect ink = boundsOfPixels(withoutIcon, [](const QColor& c) { return c.lightness() < 100; });
    ASSERT_FALSE(ink.isEmpty());
    // 29 is where text would start beside a 16-point icon, so ink to the left of it shows that no
    // icon column was kept free.
    EXPECT_LT(ink.left(), 29);
}

TEST(ImageAndTextCell, EditorSitsRightOfTheIconColumn) {
    struct Case {
        const char* name;
        bool withIcon;
        int left;
    };
    for (const Case& c : {Case{"16-point icon", true, 19}, Case{"no icon", false, 3}}) {
        SCOPED_TRACE(c.name);
        QStandardItemModel model(1, 1);
        model.setItem(0, 0, new QStandardItem(QStringLiteral("Track")));
        ImageAndTextCell cell;
        if (c.withIcon) {
            cell.setImage(solidIcon(16, Qt::red));
        }
        QWidget parent;
        parent.resize(200, 40);
        // Declared after its parent and so destroyed first. In the other order the parent would
        // try to delete a child that lives on the stack.
        QLineEdit editor(&parent);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 100, 20);
        cell.updateEditorGeometry(&editor, option, model.index(0, 0));
        EXPECT_GE(editor.geometry().left(), c.left);
        EXPECT_LE(editor.geometry().left(), c.left + 4);  // the style's text margin at most
        EXPECT_LE(editor.geometry().right(), 99 + 4);
    }
}

// ------------------------------------------------------------------- DropView

const QString kTrackType = QStringLiteral("application/x-tarnwave-track");

// Answers with whatever the test sets and counts the questions. An empty optional stands for a
// delegate that does not answer, which differs from answering false, and it is the default for
// both.
class RecordingDelegate : public DropViewDelegate {
public:
    std::optional<bool> canDropAnswer;
    std::optional<bool> performAnswer;
    int canDropCalls = 0;
    int performCalls = 0;
    QByteArray performedData;

    std::optional<bool> canDropPasteboard(const QMimeData&) override {
        ++canDropCalls;
        return canDropAnswer;
    }
    std::optional<bool> performDrop(const QMimeData& pasteboard) override {
        ++performCalls;
        // Copies the bytes during the call, so a test can compare them without holding on to the
        // pasteboard.
        performedData = pasteboard.data(kTrackType);
        return performAnswer;
    }
};

struct DragResult {
    bool enterAccepted;
    Qt::DropAction enterAction;
    bool dropAccepted;
    Qt::DropAction dropAction;
};

// Plays a whole drag at one point inside the view. The drop is sent even if the enter event was
// refused, so a refused case also shows that nothing gets performed. sendEvent works
// synchronously, which is why both events can be read straight afterwards. The data must outlive
// the call, since the events only point to it.
DragResult dragAndDrop(DropView& view, const QMimeData& data,
                       Qt::DropActions possible = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    QDragEnterEvent enter(QPoint(5, 5), possible, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(5, 5), possible, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    return DragResult{enter.isAccepted(), enter.dropAction(), drop.isAccepted(), drop.dropAction()};
}

TEST(DropView, StartsWithoutDelegateOfferingEveryOperation) {
    DropView view;
    EXPECT_EQ(view.delegate(), nullptr);
    EXPECT_EQ(view.dropOperationType(), Qt::DropActions(Qt::ActionMask));
    EXPECT_TRUE(view.registeredDraggedTypes().isEmpty());
    // Drops stay switched off until types are registered, so a fresh view takes no part in
    // dragging.
    EXPECT_FALSE(view.acceptDrops());
}

TEST(DropView, WithoutDelegateRefusesEveryDrag) {
    DropView view;
    // The type is registered so that the refusal comes from the missing delegate and not from the
    // type check.
    view.registerForDraggedTypes({kTrackType});
    QMimeData data;
    data.setData(kTrackType, "track-1");
    EXPECT_EQ(view.draggingEntered(data), Qt::DropActions());
    EXPECT_FALSE(view.prepareForDragOperation(data));
    EXPECT_FALSE(view.performDragOperation(data));
    const DragResult result = dragAndDrop(view, data);
    EXPECT_FALSE(result.enterAccepted);
    EXPECT_FALSE(result.dropAccepted);
}

// A missing answer counts as no at both stages. The drop is accepted only if the delegate took the
// drag and then reported success in performing it.
TEST(DropView, DelegateDecidesTheDrop) {
    struct Case {
        const char* name;
        std::optional<bool> canDrop;
        std::optional<bool> perform;
        bool enterAccepted;
        int performCalls;
        bool dropAccepted;
    };
    const Case cases[] = {
        {"answers neither", std::nullopt, std::nullopt, false, 0, false},
        {"refuses", false, true, false, 0, false},
        {"takes and performs", true, true, true, 1, true},
        {"takes but fails to perform", true, false, true, 1, false},
        {"takes but does not answer performing", true, std::nullopt, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the view so that it is still alive when the view is destroyed. It lives
        // on the stack, so the view must not own it.
        RecordingDelegate delegate;
        delegate.canDropAnswer = c.canDrop;
        delegate.performAnswer = c.perform;
        DropView view;
        view.registerForDraggedTypes({kTrackType});
        view.setDelegate(&delegate);
        QMimeData data;
        data.setData(kTrackType, "track-7");
        const DragResult result = dragAndDrop(view, data);
        EXPECT_EQ(result.enterAccepted, c.enterAccepted);
        EXPECT_EQ(delegate.performCalls, c.performCalls);
        EXPECT_EQ(result.dropAccepted, c.dropAccepted);
        if (c.performCalls > 0) {
            EXPECT_EQ(delegate.performedData, QByteArray("track-7"));
        }
        // Asks the view directly, without events. The full mask is the default set of operations,
        // given back unchanged when the delegate takes the drag.
        EXPECT_EQ(view.draggingEntered(data),
                  c.enterAccepted ? Qt::DropActions(Qt::ActionMask) : Qt::DropActions());
    }
}

// The operation used is the overlap between what the source allows and what the view offers, even
// if the delegate says yes to everything.
TEST(DropView, OffersOnlyItsOperations) {
    RecordingDelegate delegate;
    delegate.canDropAnswer = true;
    delegate.performAnswer = true;
    DropView view;
    view.registerForDraggedTypes({kTrackType});
    view.setDelegate(&delegate);
    view.setDropOperationType(Qt::CopyAction);
    QMimeData data;
    data.setData(kTrackType, "track-7");
    EXPECT_EQ(view.draggingEntered(data), Qt::DropActions(Qt::CopyAction));

    // The source proposes a move but allows a copy too: the copy is taken.
    const DragResult copy = dragAndDrop(view, data, Qt::MoveAction | Qt::CopyAction);
    EXPECT_TRUE(copy.enterAccepted);
    EXPECT_EQ(copy.enterAction, Qt::CopyAction);
    EXPECT_TRUE(copy.dropAccepted);
    EXPECT_EQ(copy.dropAction, Qt::CopyAction);

    // The source allows only a move: nothing both sides allow.
    delegate.performCalls = 0;
    const DragResult none = dragAndDrop(view, data, Qt::MoveAction);
    EXPECT_FALSE(none.enterAccepted);
    EXPECT_FALSE(none.dropAccepted);
    EXPECT_EQ(delegate.performCalls, 0);
}

// The delegate would accept anything, so a refusal here must come from the type check.
TEST(DropView, IgnoresDragsOfTypesNobodyRegistered) {
    RecordingDelegate delegate;
    delegate.canDropAnswer = true;
    delegate.performAnswer = true;
    DropView view;
    view.setDelegate(&delegate);
    QMimeData data;
    data.setData(kTrackType, "track-7");
    EXPECT_FALSE(dragAndDrop(view, data).enterAccepted);  // nothing registered
    view.registerForDraggedTypes({QStringLiteral("text/uri-list")});
    EXPECT_TRUE(view.acceptDrops());
    const DragResult result = dragAndDrop(view, data);
    EXPECT_FALSE(result.enterAccepted);
    EXPECT_FALSE(result.dropAccepted);
    // Covers both attempts above: the types are compared before the delegate is asked, so it hears
    // nothing about drags of other types.
    EXPECT_EQ(delegate.canDropCalls, 0);
    EXPECT_EQ(delegate.performCalls, 0);
}

} // namespace
} // namespace tw

/*
 * Paints a passive backdrop for a slider: a rounded well with a rim, and on top of it a scale of
 * tick marks split by a gap in the middle. Each repaint draws the background first and then the
 * ticks, both from the widget's current size. tickSegments works out the marks in y-up coordinates
 * without touching a painter, and drawTicks converts them to Qt's downward y as it draws.
 */
#include "decks/widgets/QDJSliderView.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/support/YUpGeometry.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <exception>

namespace tw {
namespace {

constexpr double kWellStrokeWhite = 0.6;
constexpr double kWellFillWhite = 0.15;
constexpr double kRimStrokeWhite = 0.5;
constexpr double kTickWhite = 0.5;
// The tick gap is this share of the view's thickness.
constexpr double kGapShare = 0.25;
// Where the scale starts and how much of the long side it leaves free.
constexpr double kVerticalScaleTop = 20.0;
constexpr double kVerticalScaleSpare = 30.0;
constexpr double kHorizontalScaleRight = 10.0;
constexpr double kHorizontalScaleSpare = 20.0;

QColor white(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level));
}

} // namespace

// The frame given here settles the orientation; only a strictly taller one is vertical, so a
// square gets the horizontal scale.
QDJSliderView::QDJSliderView(const QRect& frame, QWidget* parent)
    : QWidget(parent), isVertical_(frame.height() > frame.width()) {
    setGeometry(frame);
}

std::vector<QDJSliderView::TickSegment> QDJSliderView::tickSegments(bool vertical, double width,
                                                                    double height) {
    std::vector<TickSegment> ticks;
    const double w = width;
    const double h = height;
    // Truncated to a whole number: a thickness of 30 gives 7, so the two halves of a tick end at
    // 11.5 and resume at 18.5.
    const double gap = int(kGapShare * (vertical ? w : h));
    for (int k = 0;; ++k) {
        const double a = double(kTickSpacing * k);
        const double e = k % kLongTickEvery == 0 ? kLongTickInset : kShortTickInset;
        if (vertical) {
            // In a view 200 high the marks start at y = 180 and go down while a is below 170, so
            // none falls under y = 10. A view 30 high or less gets no marks.
            if (!(a < h - kVerticalScaleSpare)) {
                break;
            }
            const double y = int(h - kVerticalScaleTop - a);
            ticks.push_back({{e, y}, {(w - gap) / 2.0, y}});
            ticks.push_back({{(w + gap) / 2.0, y}, {w - e, y}});
        } else {
            if (!(a < w - kHorizontalScaleSpare)) {
                break;
            }
            const double x = int(w - kHorizontalScaleRight - a);
            ticks.push_back({{x, e}, {x, (h - gap) / 2.0}});
            ticks.push_back({{x, (h + gap) / 2.0}, {x, h - e}});
        }
    }
    return ticks;
}

void QDJSliderView::drawBackground(QPainter& painter, double w, double h) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Both rectangles are symmetric top to bottom, so they read the same in
    // y-up and in Qt's coordinates.
    QPainterPath well;
    well.addRoundedRect(QRectF(1.0, 1.0, w - 2.0, h - 2.0), kCornerRadius, kCornerRadius);
    painter.fillPath(well, white(kWellFillWhite));
    painter.strokePath(well, QPen(white(kWellStrokeWhite), 1.0));
    QPainterPath rim;
    rim.addRoundedRect(QRectF(0.0, 0.0, w - 1.0, h - 1.0), kCornerRadius, kCornerRadius);
    painter.strokePath(rim, QPen(white(kRimStrokeWhite), 1.0));
    painter.restore();
}

void QDJSliderView::drawTicks(QPainter& painter, double w, double h) const {
    const double ratio = devicePixelRatioF();
    // The image is sized in device pixels and given the ratio below, so drawing into it still uses
    // points and stays sharp on dense screens. A view without area gives a null image, and there
    // is nothing to draw.
    QImage ticks(QSize(int(w * ratio), int(h * ratio)), QImage::Format_ARGB32_Premultiplied);
    if (ticks.isNull()) {
        return;
    }
    ticks.setDevicePixelRatio(ratio);
    ticks.fill(Qt::transparent);
    // Qt does not support exceptions leaving an event handler, so they stop here and cost only the
    // ticks. The block also ends tickPainter before the image is drawn into the widget.
    try {
        QPainter tickPainter(&ticks);
        // Aliased one-point lines land on whole pixel rows: crisp marks.
        tickPainter.setPen(QPen(white(kTickWhite), 1.0));
        QPainterPath path;
        for (const TickSegment& tick : tickSegments(isVertical_, w, h)) {
            path.moveTo(toQtPoint(tick.from, h));
            path.lineTo(toQtPoint(tick.to, h));
        }
        tickPainter.drawPath(path);
    } catch (const std::exception& error) {
        QYLogLevel(kQYLogLevelWarning, "Exception in %s: %s\n", __func__, error.what());
    }
    painter.drawImage(QRectF(0.0, 0.0, w, h), ticks);
}

void QDJSliderView::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    QPainter painter(this);
    drawBackground(painter, w, h);
    drawTicks(painter, w, h);
}

} // namespace tw

/*
 * Draws a QSlider's track, level and handle itself and replaces its mouse handling, while QSlider
 * keeps the range, the position and the signals. Painting goes from the slider position through
 * fraction() and knobRectFor to the handle's rectangle; the mouse goes the other way, from a point
 * through valueAtHandleCentre back to a position. The two directions must stay exact inverses, or
 * the handle would drift from the pointer during a drag. grabOffset_ is set by the press and stays
 * fixed until the next one.
 */
#include "decks/widgets/QDJSlider.h"

#include "decks/support/ImageNamed.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr const char* kVerticalHandleName = "sliderPinchKnob.png";
constexpr const char* kHorizontalHandleName = "sliderPinchKnobHrz.png";
constexpr double kTrackStrokeWhite = 0.6;
constexpr double kTrackFillWhite = 0.9;
constexpr double kLevelFillWhite = 0.1;
constexpr int kDefaultLengthPoints = 120;

QColor white(double level) {
    return QColor::fromRgbF(float(level), float(level), float(level));
}

void drawRoundedBar(QPainter& painter, const QRectF& rect, double radius, double fillWhite) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, white(fillWhite));
    painter.strokePath(path, QPen(white(kTrackStrokeWhite), 1.0));
}

} // namespace

QDJSlider::QDJSlider(QWidget* parent) : QSlider(parent) {
    setup();
}

QDJSlider::QDJSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {
    setup();
}

void QDJSlider::setup() {
    handleImage_ = imageNamed(orientation() == Qt::Vertical ? kVerticalHandleName : kHorizontalHandleName);
    // A click leaves the keyboard focus where it was: the arrow keys and
    // Page keys never move a fader of the decks or the mixer.
    setFocusPolicy(Qt::NoFocus);
}

int QDJSlider::levelHeight(double value, double minimum, double maximum, double barHeight) {
    // Written as a negation so that a NaN limit also ends here.
    if (!(maximum > minimum)) {
        return 0;
    }
    const float f = float((value - minimum) / (maximum - minimum));
    // The fraction is truncated to whole points: in a bar 120 high the track is 110, so 50 on a
    // range of 0 to 100 gives 55, and 33 gives 36.
    return int(f * float(barHeight - 2.0 * kTrackInset));
}

QRectF QDJSlider::knobRectFor(Qt::Orientation orientation, QSizeF sliderSize, QSizeF handleSize,
                              double fraction) {
    // This also keeps the divisions by the handle's width and height below from dividing by zero.
    if (handleSize.isEmpty() || sliderSize.isEmpty()) {
        return {};
    }
    // std::clamp would let a NaN through, so non-finite fractions are turned into 0 first.
    const double f = std::clamp(std::isfinite(fraction) ? fraction : 0.0, 0.0, 1.0);
    if (orientation == Qt::Vertical) {
        const double w = std::min(handleSize.width(), sliderSize.width());
        // A 40 by 20 handle on a slider 20 wide and 120 high shrinks to 20 by 10. At fraction 0.25
        // its top is then at 0.75 * 110 = 82.5, since y grows downward and the maximum is at the
        // top.
        const double h = std::min(handleSize.height() * w / handleSize.width(), sliderSize.height());
        const double y = (1.0 - f) * (sliderSize.height() - h);
        return QRectF((sliderSize.width() - w) / 2.0, y, w, h);
    }
    const double h = std::min(handleSize.height(), sliderSize.height());
    const double w = std::min(handleSize.width() * h / handleSize.height(), sliderSize.width());
    const double x = f * (sliderSize.width() - w);
    return QRectF(x, (sliderSize.height() - h) / 2.0, w, h);
}

double QDJSlider::fraction() const {
    if (maximum() <= minimum()) {
        return 0.0;
    }
    // sliderPosition() rather than value() is read so that the handle follows the pointer even
    // when tracking is off and the value waits for the release.
    return double(sliderPosition() - minimum()) / double(maximum() - minimum());
}

QRectF QDJSlider::knobRect() const {
    return knobRectFor(orientation(), QSizeF(size()), imagePointSize(handleImage_), fraction());
}

void QDJSlider::drawBarInside(QPainter& painter, const QRectF& barRect) const {
    if (!usesCustomTrackImage()) {
        return;
    }
    const double w = barRect.width();
    const double h = barRect.height();
    const double x = barRect.x() + w * 0.5 - kTrackWidth / 2.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    drawRoundedBar(painter, QRectF(x, barRect.y() + kTrackInset, kTrackWidth, h - 2.0 * kTrackInset),
                   kTrackCornerRadius, kTrackFillWhite);
    const int n = levelHeight(sliderPosition(), minimum(), maximum(), h);
    if (n > 0) {
        // With a bar 120 high and a level of 55, the top is 120 - (55 + 5) = 60 and the bottom
        // 115, which is where the track ends.
        drawRoundedBar(painter, QRectF(x, barRect.y() + h - (n + kTrackInset), kTrackWidth, n),
                       kTrackCornerRadius, kLevelFillWhite);
    }
    painter.restore();
}

void QDJSlider::drawKnob(QPainter& painter, const QRectF& knobRect) const {
    drawImageInRect(painter, handleImage_, knobRect);
}

QSize QDJSlider::sizeHint() const {
    const QSize handle = imagePointSize(handleImage_).toSize();
    if (orientation() == Qt::Vertical) {
        return QSize(std::max(handle.width(), 16), kDefaultLengthPoints);
    }
    return QSize(kDefaultLengthPoints, std::max(handle.height(), 16));
}

QSize QDJSlider::minimumSizeHint() const {
    const QSize handle = imagePointSize(handleImage_).toSize();
    if (orientation() == Qt::Vertical) {
        return QSize(std::max(handle.width(), 8), 2 * std::max(handle.height(), 8));
    }
    return QSize(2 * std::max(handle.width(), 8), std::max(handle.height(), 8));
}

void QDJSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBarInside(painter, QRectF(rect()));
    drawKnob(painter, knobRect());
}

// Undoes knobRectFor: the handle's centre can travel only the slider's length less the handle's.
// With a height of 120 and a handle 10 high, y = 60 gives 1 - 55 / 110 = 0.5, the middle of the
// range. Points past either end are clamped to that end, and a handle with no room to travel gives
// the minimum.
int QDJSlider::valueAtHandleCentre(QPointF position) const {
    const QRectF knob = knobRect();
    double f = 0.0;
    if (orientation() == Qt::Vertical) {
        const double travel = height() - knob.height();
        f = travel > 0.0 ? 1.0 - (position.y() - knob.height() / 2.0) / travel : 0.0;
    } else {
        const double travel = width() - knob.width();
        f = travel > 0.0 ? (position.x() - knob.width() / 2.0) / travel : 0.0;
    }
    f = std::clamp(f, 0.0, 1.0);
    return minimum() + int(std::lround(f * (double(maximum()) - double(minimum()))));
}

void QDJSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || maximum() <= minimum()) {
        event->ignore();
        return;
    }
    const QPointF position = event->position();
    const QRectF knob = knobRect();
    const bool vertical = orientation() == Qt::Vertical;
    grabOffset_ = 0.0;
    if (knob.contains(position)) {
        // Keeps the handle from jumping when it is taken off centre: with the centre at 60 and a
        // press at 63 the offset is 3, and taking it off again gives 60.
        grabOffset_ = vertical ? position.y() - knob.center().y() : position.x() - knob.center().x();
    }
    // The slider must be down before its position changes, because QSlider emits sliderMoved only
    // while it is down.
    setSliderDown(true);
    const QPointF centre = vertical ? QPointF(position.x(), position.y() - grabOffset_)
                                    : QPointF(position.x() - grabOffset_, position.y());
    setSliderPosition(valueAtHandleCentre(centre));
    event->accept();
}

void QDJSlider::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    const QPointF position = event->position();
    const QPointF centre = orientation() == Qt::Vertical ? QPointF(position.x(), position.y() - grabOffset_)
                                                         : QPointF(position.x() - grabOffset_, position.y());
    setSliderPosition(valueAtHandleCentre(centre));
    event->accept();
}

void QDJSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isSliderDown()) {
        event->ignore();
        return;
    }
    // If tracking is off, this is also the step at which QSlider brings its value up to the last
    // position.
    setSliderDown(false);
    event->accept();
}

} // namespace tw

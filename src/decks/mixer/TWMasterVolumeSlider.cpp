/*
 * Draws a horizontal volume bar from two images and lets the mouse set the value by position. The
 * cell holds the artwork and the geometry, while the slider supplies its bounds and the value's
 * fraction. A left press marks the slider as down and moves the knob to the pointer, and later
 * moves follow only while that mark is set. The new value goes through QSlider's setValue, whose
 * valueChanged signal triggers the repaint.
 */
#include "decks/mixer/TWMasterVolumeSlider.h"

#include "decks/support/ImageNamed.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr const char* kKnobImage = "MasterVolumeKnob";
constexpr const char* kBarImage = "MasterVolumeBar";
} // namespace

// --- the cell ----------------------------------------------------------------------------

TWMasterVolumeSliderCell::TWMasterVolumeSliderCell()
    : knobImage_(imageNamed(kKnobImage)), barImage_(imageNamed(kBarImage)) {}

QRectF TWMasterVolumeSliderCell::barAreaRect(const QRectF& bounds) {
    return QRectF(bounds.x() + kBarInset, bounds.y() + kBarInset, bounds.width() - 2 * kBarInset,
                  bounds.height() - 2 * kBarInset);
}

// The knob's travel is the bar's width less the knob's own side. Bounds of 207 × 27 give a bar of
// 200 × 20 at 3.5 and a travel of 180, so a fraction of 0.5 puts the left edge at 93.5. Bounds too
// small for a bar give zero side or travel, not negative ones.
QRectF TWMasterVolumeSliderCell::plainKnobRect(const QRectF& bounds, double fraction) {
    const QRectF bar = barAreaRect(bounds);
    const double side = std::max(0.0, bar.height());
    const double travel = std::max(0.0, bar.width() - side);
    return QRectF(bar.x() + std::clamp(fraction, 0.0, 1.0) * travel, bar.y(), side, side);
}

// A 24-point image on a 20-point square at x = 93.5 starts at 91.5, sharing its centre. Without an
// image the plain square is kept.
QRectF TWMasterVolumeSliderCell::knobRectFor(const QRectF& plainKnob, QSizeF imageSize) {
    if (imageSize.isEmpty()) {
        return plainKnob;
    }
    return QRectF(plainKnob.x() - (imageSize.width() - plainKnob.width()) / 2,
                  plainKnob.y() - (imageSize.height() - plainKnob.height()) / 2, imageSize.width(),
                  imageSize.height());
}

QRectF TWMasterVolumeSliderCell::knobRect(const QRectF& bounds, double fraction) const {
    return knobRectFor(plainKnobRect(bounds, fraction), imagePointSize(knobImage_));
}

void TWMasterVolumeSliderCell::drawBarInside(QPainter& painter, const QRectF& bounds) const {
    drawImageInRect(painter, barImage_, barAreaRect(bounds));
}

void TWMasterVolumeSliderCell::drawKnob(QPainter& painter, const QRectF& knob, const QRectF& bounds) const {
    const double side = barAreaRect(bounds).height();
    drawImageInRect(painter, knobImage_, QRectF(knob.topLeft(), QSizeF(side, side)));
}

// --- the slider --------------------------------------------------------------------------

TWMasterVolumeSlider::TWMasterVolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setCursor(Qt::PointingHandCursor);
    // A click on the bar leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // Whatever part changed, the whole bar is drawn again.
    connect(this, &QSlider::valueChanged, this, [this](int) { update(); });
}

double TWMasterVolumeSlider::fraction() const {
    const int span = maximum() - minimum();
    // An empty range reads as 0 and is not divided by.
    return span > 0 ? double(value() - minimum()) / span : 0.0;
}

QRectF TWMasterVolumeSlider::knobRect() const {
    return cell_.knobRect(QRectF(rect()), fraction());
}

void TWMasterVolumeSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF bounds(rect());
    cell_.drawBarInside(painter, bounds);
    cell_.drawKnob(painter, knobRect(), bounds);
}

// Undoes plainKnobRect for the knob's middle: with the 207 × 27 bounds, x = 103.5 gives (103.5 −
// 3.5 − 10) / 180 = 0.5, which is 50 on a range of 0 to 100. Positions past the ends are clamped.
void TWMasterVolumeSlider::moveKnobMiddleTo(double x) {
    const QRectF bar = TWMasterVolumeSliderCell::barAreaRect(QRectF(rect()));
    const double side = std::max(0.0, bar.height());
    const double travel = bar.width() - side;
    // With no room to travel, no position means a value, so the present one stays.
    if (travel <= 0.0) {
        return;
    }
    const double f = std::clamp((x - bar.x() - side / 2) / travel, 0.0, 1.0);
    setValue(minimum() + int(std::lround(f * (maximum() - minimum()))));
}

void TWMasterVolumeSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons are passed on to the parent widget.
        event->ignore();
        return;
    }
    event->accept();
    // This also makes QSlider announce sliderPressed, before the value changes.
    setSliderDown(true);
    moveKnobMiddleTo(event->position().x());
}

void TWMasterVolumeSlider::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (isSliderDown()) {
        moveKnobMiddleTo(event->position().x());
    }
}

void TWMasterVolumeSlider::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Ends the drag and makes QSlider announce sliderReleased; the value stays where the last move
    // put it.
    setSliderDown(false);
}

} // namespace tw

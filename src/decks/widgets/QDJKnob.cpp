/*
 * Turns vertical mouse travel into a value held by control_ and shows that value as the rotation
 * of one image. A press records the pointer's position; each move measures the travel since the
 * last recorded one, stores the new value, which schedules a repaint, and then sends the action.
 * setFloatValue itself stays silent, so the mouse handlers call sendAction separately.
 */
#include "decks/widgets/QDJKnob.h"

#include "decks/support/ImageNamed.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {
namespace {

constexpr const char* kKnobImageName = "ImgCircularSliderKnobDot_Dark";
// Turns the sweep so that the image stands upright at the centre of the range.
constexpr float kNormalRotationOffsetRadians = 0.5f;
constexpr int kDefaultSidePoints = 40;

} // namespace

QDJKnob::QDJKnob(QWidget* parent) : QWidget(parent), knobImage_(imageNamed(kKnobImageName)) {
}

void QDJKnob::setFloatValue(float value) {
    if (value == control_.value()) {
        return;
    }
    control_.set(value);
    update();
}

bool QDJKnob::acceptsFirstMouse(QPointF pointInView) const {
    return pointInView.x() >= 0.0 && pointInView.x() < width() && pointInView.y() >= 0.0 &&
           pointInView.y() < height();
}

double QDJKnob::rotationRadians(float t, bool indefinite) {
    if (indefinite) {
        return 2.0 * std::numbers::pi * t;
    }
    // At t = 0.5 the sum is about 2.64 + 0.5 + 3.14 = 6.28, a whole turn, which leaves the image
    // upright. A change to the sweep needs a matching change to the offset to keep that so.
    return -(double(kNormalSweepRadians * t + kNormalRotationOffsetRadians) + std::numbers::pi);
}

QSize QDJKnob::sizeHint() const {
    const QSizeF size = imagePointSize(knobImage_);
    return size.isEmpty() ? QSize(kDefaultSidePoints, kDefaultSidePoints) : size.toSize();
}

void QDJKnob::paintEvent(QPaintEvent*) {
    const float t = control_.place();
    const float side = float(std::min(width(), height()));
    const double theta = rotationRadians(t, isIndefinite_);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The knob sits in the bottom-left square of the view (y-up); Qt's y runs
    // down, so its centre is measured from the bottom edge and the
    // counter-clockwise angle turns the other way.
    painter.translate(side / 2.0, height() - side / 2.0);
    painter.rotate(-theta * 180.0 / std::numbers::pi);
    drawImageInRect(painter, knobImage_, QRectF(-side / 2.0, -side / 2.0, side, side));
}

void QDJKnob::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    mouseDown(event->globalPosition(), 1);
}

// Qt delivers a double-click's second press as its own event.
void QDJKnob::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    mouseDown(event->globalPosition(), 2);
}

// Both kinds of press start a drag here, so a double-click that is held goes on dragging from the
// centre value.
void QDJKnob::mouseDown(const QPointF& globalPosition, int clickCount) {
    lastMousePos_ = globalPosition;
    lastIndefDelta_ = 0.0f;
    if (clickCount == 2 && !isIndefinite_) {
        setFloatValue(kCentreValue);
        sendAction();
    }
}

void QDJKnob::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPointF position = event->globalPosition();
    // Screen y grows downward, so old minus new is positive for an upward move: from 300 to 290
    // gives 10.
    const float dyUp = float(lastMousePos_.y() - position.y());
    float delta = 0.0f;
    const float v = control_.dragged(dyUp, isIndefinite_, &delta);
    if (isIndefinite_) {
        // Stored before sendAction so that the action can read it through indefiniteDelta().
        lastIndefDelta_ = -delta;
    }
    setFloatValue(v);
    lastMousePos_ = position;
    sendAction();
}

void QDJKnob::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    lastIndefDelta_ = 0.0f;
}

void QDJKnob::sendAction() {
    control_.send(this);
}

} // namespace tw

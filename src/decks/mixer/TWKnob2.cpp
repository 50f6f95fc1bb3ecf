/*
 * Turns vertical mouse drags into a value and paints it as a round knob with a marker line. A
 * press only records the pointer; each move then measures the travel since the previous event,
 * lets control_ work out the new value, stores it, repaints and sends the action. setFloatValue
 * takes the shorter way of storing and repainting without the action. Painting hands the current
 * value and range to the cell, which keeps no value of its own.
 */
#include "decks/mixer/TWKnob2.h"

#include "decks/support/ImageNamed.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {
constexpr const char* kMicKnobImage = "MicVolumeKnob";
constexpr float kLineTurnDegrees = 360.0f;
constexpr float kLineStartDegrees = 90.0f;
} // namespace

// --- the cell ----------------------------------------------------------------------------

TWMicKnobSliderCell::TWMicKnobSliderCell() : knobImage_(imageNamed(kMicKnobImage)) {}

// The value 0 points straight up and rising values turn the line counter-clockwise. In a 24 × 24
// frame 0.25 gives 180 degrees and a radius of 12, so the line runs from (4, 12) to (8, 12), on
// the left. An empty range counts as place 0, which avoids a division by zero.
QLineF TWMicKnobSliderCell::valueLine(const QRectF& frame, float value, float minimum, float maximum) {
    const float span = maximum - minimum;
    const float p = span > 0.0f ? (value - minimum) / span : 0.0f;
    const float degrees = p * kLineTurnDegrees + kLineStartDegrees;
    const double a = double(degrees) * M_PI / 180.0;
    const double r = std::min(frame.width(), frame.height()) / 2.0;
    const QPointF centre(frame.left() + frame.width() / 2.0, frame.top() + frame.height() / 2.0);
    // y-up angle on Qt's downward y.
    const auto at = [&](double radius) { return centre + QPointF(radius * std::cos(a), -radius * std::sin(a)); };
    return QLineF(at(2.0 * r / 3.0), at(r / 3.0));
}

void TWMicKnobSliderCell::drawWithFrame(QPainter& painter, const QRectF& frame, float value, float minimum,
                                        float maximum) const {
    // The knob is drawn into a layer of its own, so that the artwork is kept
    // only where the round face lies, whatever is behind the knob.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The layer is sized in device pixels but painted in points: a 24-point frame at ratio 2 gets
    // 48 × 48 pixels and stays sharp.
    QImage layer((frame.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF local(QPointF(0, 0), frame.size());
        const double side = std::min(local.width(), local.height());
        const QRectF face(local.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x2a, 0x2d, 0x33));
        p.drawEllipse(face.adjusted(0.5, 0.5, -0.5, -0.5));
        if (!knobImage_.isNull()) {
            // SourceIn replaces the face's colour with the artwork and keeps the face's alpha as
            // the mask. The plain dark disc therefore shows only when there is no image.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.drawImage(local, knobImage_);
        }
    }
    painter.drawImage(frame.topLeft(), layer);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The line grows with the knob, 1.5 wide at 24 points, and never gets thinner than 1.
    painter.setPen(QPen(Qt::white, std::max(1.0, std::min(frame.width(), frame.height()) / 16.0), Qt::SolidLine,
                        Qt::RoundCap));
    painter.drawLine(valueLine(frame, value, minimum, maximum));
    painter.restore();
}

// --- the knob ----------------------------------------------------------------------------

TWKnob2::TWKnob2(QWidget* parent) : QWidget(parent), cell_(std::make_unique<TWMicKnobSliderCell>()) {
    setCursor(Qt::SizeVerCursor);
}

TWKnob2::~TWKnob2() = default;

void TWKnob2::setFloatValue(float value) {
    control_.setClamped(value);
    update();
}

void TWKnob2::setCell(std::unique_ptr<TWMicKnobSliderCell> cell) {
    cell_ = std::move(cell);
    update();
}

bool TWKnob2::acceptsFirstMouse(QPointF globalPointer) const {
    return rect().contains(mapFromGlobal(globalPointer).toPoint());
}

QSize TWKnob2::sizeHint() const { return QSize(24, 24); }

void TWKnob2::sendAction() {
    control_.send(this);
}

void TWKnob2::paintEvent(QPaintEvent*) {
    // setCell accepts null, and the knob then paints nothing.
    if (!cell_) {
        return;
    }
    QPainter painter(this);
    cell_->drawWithFrame(painter, QRectF(rect()), floatValue(), minValue(), maxValue());
}

void TWKnob2::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Screen coordinates keep the travel right even if the widget itself moves during the drag.
    lastMousePos_ = event->globalPosition();
    lastIndefDelta_ = 0.0f;
}

void TWKnob2::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt delivers the second press of a double click as this event instead of a press, so the
    // drag's starting point must be set here as well.
    mousePressEvent(event);
    if (!isIndefinite_) {
        setFloatValue(kMiddleValue);
        sendAction();
    }
}

void TWKnob2::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPointF now = event->globalPosition();
    // Screen y grows downwards, so old minus new makes upward travel positive: from 300 to 290 is
    // +10, a twentieth of the range at 200 points for all of it.
    const float dyUp = float(lastMousePos_.y() - now.y());
    float delta = 0.0f;
    // The same drag rule as the mixer's other knobs.
    const float v = control_.dragged(dyUp, isIndefinite_, &delta);
    if (isIndefinite_) {
        lastIndefDelta_ = delta;
    }
    control_.set(v);
    // Moving the reference point on makes each event count only its own travel. The action comes
    // last, so its receiver reads the new value and the step's delta.
    lastMousePos_ = now;
    update();
    sendAction();
}

void TWKnob2::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    lastIndefDelta_ = 0.0f;
}

} // namespace tw

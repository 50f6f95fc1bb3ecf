/*
 * Draws the cross-fader and moves its value by drag, double-click, controller message or timed
 * glide. All four go through setFloatValue and then sendAction, so the value is already in place
 * when the action runs. capCentreX and valueForX convert between value and position with the same
 * track inset, which keeps the painted cap under the pointer. A glide keeps its ends in moveFrom_
 * and moveTo_ and runs independently of dragging_, so a drag does not stop it.
 */
#include "decks/mixer/TWCrossFadeSliderView.h"

#include "decks/support/QYValueAnimation.h"
#include "decks/support/MainThreadQt.h"
#include "platform/MainThread.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr double kCapWidth = 22.0;
constexpr double kCapMaxHeight = 30.0;
// Half a cap plus 4, which is 15: at either end of its travel the cap still stays 4 inside the
// widget's edge.
constexpr double kTrackInset = kCapWidth * 0.5 + 4.0;
constexpr double kGlideFramesPerSecond = 20.0;

} // namespace

TWCrossFadeSliderView::TWCrossFadeSliderView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(60, 18);
    setCursor(Qt::PointingHandCursor);
    messageObserver_ = NotificationCenter::defaultCenter().addObserver(
        kSetCrossFadeMessage, [this](const Notification& notice) { handleCrossfadeMessage(notice); });
}

TWCrossFadeSliderView::~TWCrossFadeSliderView() {
    // Stops the observer (waiting for a call in progress) before the view goes.
    messageObserver_ = NotificationCenter::Token();
}

std::optional<float> TWCrossFadeSliderView::valueFromMessage(const Value& message) {
    const Value* crossfade = message.find("crossfade");
    // Integers are accepted beside reals, so a message carrying a plain 1 works like 1.0.
    if (!crossfade || !(crossfade->isInteger() || crossfade->isReal())) {
        return std::nullopt;
    }
    const double value = crossfade->toDouble();
    // Tested before the clamp, because std::clamp would let NaN through. A finite 1.5 becomes 1.0.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return float(std::clamp(value, 0.0, 1.0));
}

void TWCrossFadeSliderView::handleCrossfadeMessage(const Notification& notice) {
    const std::optional<float> value = valueFromMessage(notice.info);
    if (!value) {
        return;
    }
    // The value is read out before the hop, so only a float travels to the main thread, and the
    // widget is touched there alone.
    if (!MainThread::isMainThread()) {
        MainThread::postTo(this, [v = *value](TWCrossFadeSliderView& self) {
            self.setFloatValue(v);
            self.sendAction();
        });
        return;
    }
    setFloatValue(*value);
    sendAction();
}

// For a width of 230 the travel is 200, so the value 0.25 puts the centre at 15 + 50 = 65.
double TWCrossFadeSliderView::capCentreX(float value, double width) {
    const double travel = std::max(0.0, width - 2.0 * kTrackInset);
    return kTrackInset + travel * std::clamp(double(value), 0.0, 1.0);
}

float TWCrossFadeSliderView::valueForX(double x, double width) {
    const double travel = width - 2.0 * kTrackInset;
    // A slider of 30 or less has no travel: the centre is returned instead of dividing by zero.
    // Otherwise this inverts capCentreX: x 65 at width 230 gives 0.25.
    if (travel <= 0.0) {
        return kCentre;
    }
    return float(std::clamp((x - kTrackInset) / travel, 0.0, 1.0));
}

void TWCrossFadeSliderView::setFloatValue(float value) {
    if (!std::isfinite(value)) {
        return;
    }
    control_.setClamped(value);
    update();
}

bool TWCrossFadeSliderView::isMoving() const {
    return animation_ && animation_->isAnimating();
}

// A glide cut short jumps to its target, so its end value is not lost. No action is sent for that
// jump.
void TWCrossFadeSliderView::stopMove() {
    if (isMoving()) {
        animation_->stopAnimation();
        setFloatValue(moveTo_);
    }
    animation_.reset();
}

void TWCrossFadeSliderView::moveToValue(float target, double overTimeSeconds) {
    if (!std::isfinite(target)) {
        return;
    }
    stopMove();
    // Read after stopMove, since stopping a running glide changes the value: the new one starts
    // from the old one's target.
    moveFrom_ = control_.value();
    moveTo_ = std::clamp(target, 0.0f, 1.0f);
    animation_ = std::make_unique<QYValueAnimation>(std::max(0.0, overTimeSeconds));
    animation_->setFrameRate(kGlideFramesPerSecond);
    animation_->setAction([this](QYValueAnimation& animation) {
        const double progress = animation.currentProgress();
        // The last step takes moveTo_ itself, so rounding cannot leave the fader just short of it.
        // Halfway from 0.2 to 0.8 the value is 0.5.
        setFloatValue(progress >= 1.0 ? moveTo_ : float(moveFrom_ + (moveTo_ - moveFrom_) * progress));
        sendAction();
    });
    animation_->startAnimation();
}

void TWCrossFadeSliderView::sendAction() {
    control_.send();
}

void TWCrossFadeSliderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double cy = h * 0.5;

    // The slot.
    const QRectF slot(kTrackInset - 2, cy - 2.5, w - 2 * kTrackInset + 4, 5);
    painter.setPen(QPen(QColor(0, 0, 0, 220), 1));
    painter.setBrush(QColor(0x0b, 0x0c, 0x0e));
    painter.drawRoundedRect(slot, 2.5, 2.5);

    // Ticks: the ends and the centre.
    painter.setPen(QPen(QColor(255, 255, 255, 60), 1));
    for (double v : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // The half pixel centres the one-pixel line on a pixel column, so it stays sharp under
        // antialiasing. The quarter positions get ticks too, and the centre's are longer.
        const double x = std::round(capCentreX(float(v), w)) + 0.5;
        const double tick = v == 0.5 ? 5.0 : 3.0;
        painter.drawLine(QPointF(x, cy - 11 - tick), QPointF(x, cy - 11));
        painter.drawLine(QPointF(x, cy + 11), QPointF(x, cy + 11 + tick));
    }

    // The cap.
    const double cx = capCentreX(control_.value(), w);
    // In a low widget the cap shrinks to leave 1.5 above and below: at the minimum height of 18 it
    // is 15 high.
    const double capHeight = std::min(h - 3.0, kCapMaxHeight);
    const QRectF cap(cx - kCapWidth * 0.5, cy - capHeight * 0.5, kCapWidth, capHeight);
    QLinearGradient capFill(cap.topLeft(), cap.topRight());
    capFill.setColorAt(0.0, QColor(0x5a, 0x5e, 0x66));
    capFill.setColorAt(0.45, QColor(0x8a, 0x8f, 0x98));
    capFill.setColorAt(0.55, QColor(0x8a, 0x8f, 0x98));
    capFill.setColorAt(1.0, QColor(0x4a, 0x4d, 0x54));
    painter.setPen(QPen(QColor(0, 0, 0, 230), 1));
    painter.setBrush(capFill);
    painter.drawRoundedRect(cap, 3, 3);
    painter.setPen(QPen(QColor(0xf2, 0x9a, 0x2e), 2));
    painter.drawLine(QPointF(cx, cap.top() + 3), QPointF(cx, cap.bottom() - 3));
}

void TWCrossFadeSliderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A press alone changes nothing; only the vertical position is not tested.
    const double x = event->position().x();
    dragging_ = x >= 0.0 && x < width();
}

void TWCrossFadeSliderView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Ends any drag, so moving the pointer with the button still down does not pull the cap off
    // the centre again.
    dragging_ = false;
    setFloatValue(kCentre);
    sendAction();
}

void TWCrossFadeSliderView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) {
        return;
    }
    // The cap's centre follows the pointer; a running timed move goes on and
    // sets the value again at its next step.
    setFloatValue(valueForX(event->position().x(), width()));
    sendAction();
}

void TWCrossFadeSliderView::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}

} // namespace tw

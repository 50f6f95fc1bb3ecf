/*
 * Paints a small labelled toggle and turns mouse clicks into state changes. A press only changes
 * the look; the release decides whether the state flips and the action is told.
 */
#include "decks/speed/TWTextToggleButton.h"

#include "decks/support/Fonts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tw {

TWTextToggleButton::TWTextToggleButton(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {}

void TWTextToggleButton::setState(int state) {
    // Every value other than 1 means off.
    on_ = state == 1;
    update();
}

void TWTextToggleButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    if (on_) {
        fill.setColorAt(0, QColor(255, 170, 60));
        fill.setColorAt(1, QColor(210, 110, 20));
    } else {
        fill.setColorAt(0, pressed_ ? QColor(40, 40, 44) : QColor(62, 62, 68));
        fill.setColorAt(1, pressed_ ? QColor(30, 30, 34) : QColor(38, 38, 42));
    }
    p.setPen(QPen(QColor(0, 0, 0, 200), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 3, 3);
    p.setPen(on_ ? QColor(30, 20, 10) : QColor(200, 200, 205));
    p.setFont(applicationFont(std::max(6.0, std::min(9.0, height() * 0.45)), true));
    p.drawText(r, Qt::AlignCenter, label_);
}

void TWTextToggleButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    pressed_ = true;
    update();
}

void TWTextToggleButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releasing outside cancels the click, leaving the state as it was and the action unsent.
    const bool inside = rect().contains(event->position().toPoint());
    pressed_ = false;
    if (inside) {
        // Flipped before the action runs, so a handler that reads the button sees the new state.
        on_ = !on_;
        if (action_) {
            action_(this);
        }
    }
    update();
}

} // namespace tw

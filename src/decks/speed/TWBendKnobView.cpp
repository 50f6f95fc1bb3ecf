/*
 * Places a knob widget over a round background that the view paints itself, with a label
 * underneath. The resize handler and the painter derive the knob's frame from the same two
 * geometry functions, so the child widget and the ring drawn around it stay aligned.
 */
#include "decks/speed/TWBendKnobView.h"

#include "decks/support/Fonts.h"
#include "decks/support/YUpGeometry.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// The "BEND" label grows with the view up to this size.
constexpr double kBendLabelLargestPixels = 12.0;

} // namespace

TWBendKnobView::TWBendKnobView(QWidget* parent) : QWidget(parent), knob_(new QDJKnob(this)) {}

// With a 270 by 270 background at the origin, e is 220 and the frame starts at x 25, y 6.
Rect TWBendKnobView::knobFrameFor(const Rect& bg) {
    const double e = bg.width * kKnobShare;
    return Rect{bg.x + (bg.width - e) * 0.5, bg.y + bg.height - kKnobDrop * e, e, e};
}

Rect TWBendKnobView::backgroundFrame() const {
    // A fifth of the height stays free below for the label.
    const double side = std::min(double(width()), height() * 0.8);
    return Rect{(width() - side) / 2.0, height() - side, side, side};
}

void TWBendKnobView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (width() <= 0 || height() <= 0) {
        return;
    }
    const Rect k = knobFrameFor(backgroundFrame());
    knob_->setGeometry(toQtRect(k, height()).toAlignedRect());
}

void TWBendKnobView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Rect k = knobFrameFor(backgroundFrame());
    // The child knob paints over its parent, so the ring reaches 3 pixels beyond the knob's frame
    // to show around it.
    const QRectF ring = toQtRect(k, height()).adjusted(-3, -3, 3, 3);
    p.setPen(QPen(QColor(0, 0, 0, 200), 1.5));
    p.setBrush(QColor(24, 24, 28));
    p.drawEllipse(ring);
    p.setPen(QColor(150, 150, 155));
    p.setFont(applicationFontInViewPoints(std::min(kBendLabelLargestPixels, std::round(height() * 0.08)), true));
    const QRectF below(0, ring.bottom(), width(), height() - ring.bottom());
    p.drawText(below, Qt::AlignCenter, QStringLiteral("BEND"));
}

} // namespace tw

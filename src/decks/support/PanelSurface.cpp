/*
 * Draws a rounded, sunken field and keeps it as a pixmap. paintEvent has paintPanelSurface draw it
 * anew when the widget's pixel size or pixel ratio has changed, and then copies the dirty part to
 * the screen in bands.
 */
#include "decks/support/PanelSurface.h"

#include "decks/support/BandedBlit.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>

namespace tw {

void paintPanelSurface(QPainter& painter, const QRectF& rect, double radius) {
    if (rect.width() < 2 || rect.height() < 2) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit inwards, the one-unit outline falls on whole pixels at ratio 1 and stays inside
    // the rectangle.
    const QRectF outer = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(outer.topLeft(), outer.bottomLeft());
    fill.setColorAt(0.0, QColor(0x17, 0x19, 0x1d));
    fill.setColorAt(1.0, QColor(0x20, 0x22, 0x27));
    QPainterPath path;
    path.addRoundedRect(outer, radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
    painter.drawPath(path);
    // A faint highlight under the lower edge makes the field look sunk in.
    painter.setPen(QPen(QColor(255, 255, 255, 18), 1.0));
    // Stops one radius short of either side, where the corners begin to curve.
    painter.drawLine(QPointF(outer.left() + radius, outer.bottom() + 0.5),
                     QPointF(outer.right() - radius, outer.bottom() + 0.5));
    painter.restore();
}

PanelSurface::PanelSurface(QWidget* parent) : QWidget(parent) {}

void PanelSurface::paintEvent(QPaintEvent* event) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (surface_.size() != pixels || surface_.devicePixelRatio() != dpr) {
        surface_ = QPixmap(pixels);
        surface_.setDevicePixelRatio(dpr);
        // A new pixmap's contents are undefined, and painting leaves the margins and the corners
        // outside the curve untouched.
        surface_.fill(Qt::transparent);
        QPainter painter(&surface_);
        paintPanelSurface(painter, QRectF(rect()).marginsRemoved(margins_));
    }
    QPainter painter(this);
    drawInBands(painter, QPointF(0, 0), surface_, event->rect());
}

} // namespace tw

/*
 * Copies the dirty part of a picture in strips. sourceUnder turns the dirty rectangle from points
 * into the picture's own pixels, and bands cuts that area up and hands matching target and source
 * rectangles to the draw call of either overload.
 */
#include "decks/support/BandedBlit.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The source rows and columns (device pixels) under `dirty`.
QRect sourceUnder(QPointF origin, QSize pixels, qreal dpr, const QRect& dirty) {
    const QRectF inPoints = QRectF(dirty).translated(-origin);
    // The start rounds down and the size rounds up plus one, so the far edge stays covered. At
    // ratio 1.5, points 1 to 4 become six pixels from 1, past the true end at 6.
    const QRect inPixels(int(std::floor(inPoints.left() * dpr)), int(std::floor(inPoints.top() * dpr)),
                         int(std::ceil(inPoints.width() * dpr)) + 1, int(std::ceil(inPoints.height() * dpr)) + 1);
    return inPixels & QRect(QPoint(0, 0), pixels);
}

template <typename Picture, typename Draw>
void bands(QPointF origin, const Picture& picture, qreal dpr, const QRect& dirty, Draw draw) {
    const QRect source = sourceUnder(origin, picture.size(), dpr, dirty);
    // Seventy rows give strips of 32, 32 and 6; an empty overlap gives none.
    for (int top = source.top(); top <= source.bottom(); top += kBlitBandRows) {
        const QRect band(source.left(), top, source.width(), std::min(kBlitBandRows, source.bottom() + 1 - top));
        draw(QRectF(origin + QPointF(band.topLeft()) / dpr, QSizeF(band.size()) / dpr), band);
    }
}

} // namespace

void drawInBands(QPainter& painter, QPointF origin, const QImage& image, qreal dpr, const QRect& dirty) {
    bands(origin, image, dpr, dirty,
          [&](const QRectF& target, const QRect& band) { painter.drawImage(target, image, band); });
}

void drawInBands(QPainter& painter, QPointF origin, const QPixmap& pixmap, const QRect& dirty) {
    bands(origin, pixmap, pixmap.devicePixelRatio(), dirty,
          [&](const QRectF& target, const QRect& band) { painter.drawPixmap(target, pixmap, band); });
}

} // namespace tw

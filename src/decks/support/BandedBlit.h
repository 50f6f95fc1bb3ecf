#pragma once

// Copies of prepared pictures onto a widget, made so that Qt paints them on
// the calling thread. Qt's raster engine blends an image whose clip is not
// a plain rectangle (a widget partly covered by a sibling) span by span,
// and splits a blend of more than about a hundred spans over its global
// thread pool: for a picture repainted every frame that costs a handful of
// thread wake-ups a frame. Drawn in bands of a few rows, every blend stays
// on the painting thread.
//
// Threads: the painting thread.

#include <QImage>
#include <QPixmap>
#include <QRect>

class QPainter;

namespace tw {

// Rows per band: with up to two clip rectangles a row, fewer spans than Qt
// splits over threads.
inline constexpr int kBlitBandRows = 32;

// Draws the part of `image` (device pixels, device pixel ratio `dpr`) whose
// top-left corner is placed at `origin` (points) that falls inside `dirty`
// (points), in bands of kBlitBandRows device rows.
void drawInBands(QPainter& painter, QPointF origin, const QImage& image, qreal dpr, const QRect& dirty);
void drawInBands(QPainter& painter, QPointF origin, const QPixmap& pixmap, const QRect& dirty);

} // namespace tw

#pragma once

// Where the y-up geometry of the layout formulas meets Qt's y-down widgets.
// Formulas keep their y-up rectangles (origin at the bottom left of the
// parent); painting and hit-testing convert once, here, with the height of
// the parent the rectangle lives in.

#include "model/Utils.h"

#include <QPointF>
#include <QRectF>

namespace tw {

inline QRectF toQtRect(const Rect& yUp, double parentHeight) {
    return QRectF(yUp.x, parentHeight - yUp.y - yUp.height, yUp.width, yUp.height);
}

inline Rect toYUpRect(const QRectF& qt, double parentHeight) {
    return Rect{qt.x(), parentHeight - qt.y() - qt.height(), qt.width(), qt.height()};
}

inline QPointF toQtPoint(const Point& yUp, double parentHeight) {
    return QPointF(yUp.x, parentHeight - yUp.y);
}

inline Point toYUpPoint(const QPointF& qt, double parentHeight) {
    return Point{qt.x(), parentHeight - qt.y()};
}

} // namespace tw

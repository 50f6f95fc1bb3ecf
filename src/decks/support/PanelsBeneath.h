#pragma once

// What the panels beneath a view paint over its rectangle: from the window
// down to the view's parent, each one's own painting (no other children),
// the window's and any self-filling panel's background included. A view that
// keeps this as its backdrop can paint its whole rectangle itself and be
// marked opaque, so that Qt does not repaint those panels under each of its
// own repaints.
//
// Threads: main thread only.

#include <QImage>
#include <QPoint>

class QWidget;

namespace tw {

// The panels beneath `view`'s rectangle in device pixels (`dpr` per point),
// opaque, device pixel ratio 1.
QImage renderPanelsBeneath(const QWidget& view, qreal dpr);

// Where `view` sits in its window: a backdrop made elsewhere is stale.
QPoint placeInWindow(const QWidget& view);

} // namespace tw

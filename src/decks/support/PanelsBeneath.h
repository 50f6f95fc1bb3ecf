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
#include <QSize>

class QWidget;

namespace tw {

// The panels beneath `view`'s rectangle in device pixels (`dpr` per point),
// opaque, device pixel ratio 1.
QImage renderPanelsBeneath(const QWidget& view, qreal dpr);

// Where `view` sits in its window: a backdrop made elsewhere is stale.
QPoint placeInWindow(const QWidget& view);

// A view's backdrop kept between paints: the panels beneath it at its
// device pixel ratio, rendered again only when the view's size, its device
// pixel ratio or its place in the window changed.
class PanelsBeneathCache {
public:
    // Makes the backdrop anew when it is stale for `view`; true when it did
    // (then whatever was built on the old one is stale too).
    bool refresh(const QWidget& view);
    // Device pixels, opaque, device pixel ratio 1; null before refresh.
    const QImage& image() const { return image_; }
    qreal devicePixelRatio() const { return dpr_; }
    // How many times the panels beneath were rendered.
    int renderCount() const { return renders_; }

private:
    QImage image_;
    QSize size_;
    qreal dpr_ = 0;
    QPoint place_;
    int renders_ = 0;
};

} // namespace tw

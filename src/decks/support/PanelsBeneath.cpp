/*
 * Paints a view's ancestors, outermost first, into one image cropped to the view's rectangle, and
 * keeps it until the view's size, pixel ratio or window position changes. A view calls refresh
 * before reading the image and rebuilds whatever it derived when that returns true.
 */
#include "decks/support/PanelsBeneath.h"

#include <QRegion>
#include <QWidget>

#include <cmath>
#include <vector>

namespace tw {

QImage renderPanelsBeneath(const QWidget& view, qreal dpr) {
    // Rounding up keeps a fractional ratio from losing the last edge: 101 points at 1.5 give
    // 151.5, so 152 pixels.
    QImage image(QSize(int(std::ceil(view.width() * dpr)), int(std::ceil(view.height() * dpr))),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return image;
    }
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::black);
    std::vector<QWidget*> beneath;
    for (QWidget* w = view.parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        beneath.push_back(w);
    }
    for (auto it = beneath.rbegin(); it != beneath.rend(); ++it) {
        QWidget* panel = *it;
        const QRect here(view.mapTo(panel, QPoint(0, 0)), view.size());
        // Without DrawWindowBackground, a panel that fills nothing keeps its ancestors' painting
        // visible; omitting DrawChildren keeps the view and its siblings out.
        const QWidget::RenderFlags flags = panel->isWindow() || panel->autoFillBackground()
                                               ? QWidget::RenderFlags(QWidget::DrawWindowBackground)
                                               : QWidget::RenderFlags();
        panel->render(&image, QPoint(0, 0), QRegion(here), flags);
    }
    image.setDevicePixelRatio(1.0);
    return image;
}

QPoint placeInWindow(const QWidget& view) {
    return view.mapTo(view.window(), QPoint(0, 0));
}

bool PanelsBeneathCache::refresh(const QWidget& view) {
    const qreal dpr = view.devicePixelRatioF();
    const QPoint place = placeInWindow(view);
    if (renders_ > 0 && size_ == view.size() && dpr_ == dpr && place_ == place) {
        return false;
    }
    ++renders_;
    image_ = renderPanelsBeneath(view, dpr);
    size_ = view.size();
    dpr_ = dpr;
    place_ = place;
    return true;
}

} // namespace tw

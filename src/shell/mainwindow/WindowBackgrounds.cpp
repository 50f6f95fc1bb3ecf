/*
 * Paints the surfaces behind the main window's content and supplies the splitter between its upper
 * and lower areas. The views mark themselves as move areas in their constructors, so a press on
 * bare background can move the window. The gradient, separator and image views take their geometry
 * from static functions in y-up coordinates, and their paint events flip it once before drawing.
 * The frame is drawn directly in Qt's y-down coordinates, and the splitter remembers a divider
 * position that it applies again after a resize.
 */
#include "shell/mainwindow/WindowBackgrounds.h"

#include "decks/support/BandedBlit.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"
#include "shell/mainwindow/WindowSystemGestures.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QSplitterHandle>

#include <cmath>

namespace tw {
namespace {

// The radius must not exceed the corner size: the straight fills start 10 in from the ends and
// would otherwise paint over the curve.
constexpr double kFrameBand = 40.0;
constexpr double kFrameCorner = 10.0;
constexpr double kFrameRadius = 5.0;

} // namespace

// --- the black frame ---------------------------------------------------------------

TWMainWindowMainView::TWMainWindowMainView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    WindowSystemGestures::markAsMoveArea(this);
}

void TWMainWindowMainView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double w = width();
    const double h = height();
    // Source mode overwrites pixels with transparency; in SourceOver a transparent fill would
    // change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QPointF corner : {QPointF(0, 0), QPointF(w - kFrameCorner, 0), QPointF(0, h - kFrameCorner),
                                 QPointF(w - kFrameCorner, h - kFrameCorner)}) {
        painter.fillRect(QRectF(corner, QSizeF(kFrameCorner, kFrameCorner)), Qt::transparent);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Each 40 by 40 square is rounded at all four corners, but the bands drawn next cover three of
    // them and leave only the outer curve visible.
    for (const QPointF corner : {QPointF(0, 0), QPointF(w - kFrameBand, 0), QPointF(0, h - kFrameBand),
                                 QPointF(w - kFrameBand, h - kFrameBand)}) {
        painter.drawRoundedRect(QRectF(corner, QSizeF(kFrameBand, kFrameBand)), kFrameRadius, kFrameRadius);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(QRectF(kFrameCorner, 0, w - 2 * kFrameCorner, kFrameBand), Qt::black);
    painter.fillRect(QRectF(0, kFrameCorner, kFrameBand, h - 2 * kFrameCorner), Qt::black);
    painter.fillRect(QRectF(kFrameCorner, h - kFrameBand, w - 2 * kFrameCorner, kFrameBand), Qt::black);
    painter.fillRect(QRectF(w - kFrameBand, kFrameCorner, kFrameBand, h - 2 * kFrameCorner), Qt::black);
}

// --- the rounded clip ------------------------------------------------------------------

TWMainWindowLayerBacker::TWMainWindowLayerBacker(QWidget* parent) : QWidget(parent) {
    WindowSystemGestures::markAsMoveArea(this);
}

void TWMainWindowLayerBacker::resizeEvent(QResizeEvent* event) {
    // The mask does not follow the size by itself, so it is rebuilt on each resize. It also takes
    // the cut corners out of mouse hit testing.
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// --- top panel background -----------------------------------------------------------------

TWTopPanelBackgroundView::TWTopPanelBackgroundView(QWidget* parent) : QWidget(parent) {
    WindowSystemGestures::markAsMoveArea(this);
}

double TWTopPanelBackgroundView::splitHeight(double frameHeight, double stoplightHeight) {
    // With a frame of 130 and a strip of 30, 100 * 0.725 = 72.5 gives 72, which leaves 58 above
    // the split.
    return std::floor(float((frameHeight - stoplightHeight) * 0.725));
}

void TWTopPanelBackgroundView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QColor c1 = QColor::fromRgbF(0.049f, 0.056f, 0.064f);
    const QColor c2 = QColor::fromRgbF(0.098f, 0.103f, 0.115f);
    const QColor c3 = QColor::fromRgbF(0.115f, 0.12f, 0.133f);
    const QColor c4 = QColor::fromRgbF(0.189f, 0.191f, 0.206f);
    const double hf = height();
    const double hs = stoplight_ ? stoplight_->height() : 0.0;
    const double s = splitHeight(hf, hs);
    // The dirty rectangle limits only the horizontal extent. Both gradients span their full
    // height, because anchoring them to the dirty part would shift the colours on a partial
    // repaint.
    const QRect dirty = event->rect();
    // Upper part (y-up from s to the top): c4 at the top down to c3.
    const QRectF upper = toQtRect(Rect{double(dirty.x()), s, double(dirty.width()), hf - s}, hf);
    QLinearGradient upperFill(upper.topLeft(), upper.bottomLeft());
    upperFill.setColorAt(0, c4);
    upperFill.setColorAt(1, c3);
    painter.fillRect(upper, upperFill);
    // Lower part (y-up from 0 to s): c2 at its top down to c1.
    const QRectF lower = toQtRect(Rect{double(dirty.x()), 0, double(dirty.width()), s}, hf);
    QLinearGradient lowerFill(lower.topLeft(), lower.bottomLeft());
    lowerFill.setColorAt(0, c2);
    lowerFill.setColorAt(1, c1);
    painter.fillRect(lower, lowerFill);
}

// --- middle panel separators ------------------------------------------------------------

TWMiddleBackgroundView::TWMiddleBackgroundView(QWidget* parent) : QWidget(parent) {
    WindowSystemGestures::markAsMoveArea(this);
}

std::vector<SeparatorLine> TWMiddleBackgroundView::separatorLines(Size bounds, double cx, double cw) {
    // Bounds of 1000 by 400 with cx 400 and cw 200 give cr 599 and m 499: light lines at 400.5,
    // 500.5 and 598.5, dark ones at 401.5, 498.5, 499.5 and 599.5. The half positions centre a pen
    // of width 1 on one pixel column, so the lines stay sharp with antialiasing on.
    const double h = std::floor(float(bounds.height));
    const double w = std::floor(float(bounds.width));
    const double cr = float(cx + cw - 1.0);
    const double m = float(0.5 * w - 1.0);
    std::vector<SeparatorLine> lines;
    for (double x : {cx + 0.5, m + 1.5, cr - 0.5}) {
        lines.push_back({x, 0, x, h - 2, true, 0.1});
    }
    for (double x : {cx + 1.5, m - 0.5, m + 0.5, cr + 0.5}) {
        lines.push_back({x, 0, x, h - 2, false, 0.2});
    }
    // These take the top two rows, which is why the vertical lines stop at h - 2.
    lines.push_back({0, h - 0.5, w, h - 0.5, true, 0.1});
    lines.push_back({0, h - 1.5, w, h - 1.5, true, 0.2});
    return lines;
}

void TWMiddleBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // x() is relative to the centre view's parent, so that parent must share this view's origin.
    // Without a centre view, cx and cw are 0 and the right-hand pair falls outside the left edge.
    const double cx = centerView_ ? centerView_->x() : 0.0;
    const double cw = centerView_ ? centerView_->width() : 0.0;
    const double h = height();
    for (const SeparatorLine& line : separatorLines(Size{double(width()), h}, cx, cw)) {
        QColor colour = line.light ? QColor::fromRgbF(0.75f, 0.75f, 0.75f) : QColor(Qt::black);
        colour.setAlphaF(float(line.alpha));
        painter.setPen(QPen(colour, 1.0));
        painter.drawLine(toQtPoint(Point{line.x1, line.y1}, h), toQtPoint(Point{line.x2, line.y2}, h));
    }
}

// --- dark background image ---------------------------------------------------------------

TWTopAndMiddlePanelsDarkBackgroundView::TWTopAndMiddlePanelsDarkBackgroundView(QWidget* parent)
    : QWidget(parent) {
    WindowSystemGestures::markAsMoveArea(this);
}

Rect TWTopAndMiddlePanelsDarkBackgroundView::coverRect(Size view, Size image) {
    if (view.height <= 0 || image.width <= 0 || image.height <= 0) {
        return Rect{0, 0, view.width, view.height};
    }
    const float viewRatio = float(view.width / view.height);
    const float imageRatio = float(image.width / image.height);
    if (viewRatio > imageRatio) {
        // View 1000 by 400, image 800 by 400: drawn 500 high from y -100, so the lowest 100 are
        // cut off.
        const double drawnHeight = view.width * image.height / image.width;
        return Rect{0, view.height - drawnHeight, view.width, drawnHeight};
    }
    if (viewRatio < imageRatio) {
        // View 600 by 400, image 800 by 400: drawn 800 wide from x -100, so 100 are cut on each
        // side.
        const double drawnWidth = view.height * image.width / image.height;
        return Rect{(view.width - drawnWidth) * 0.5, 0, drawnWidth, view.height};
    }
    return Rect{0, 0, view.width, view.height};
}

void TWTopAndMiddlePanelsDarkBackgroundView::paintEvent(QPaintEvent* event) {
    // Scaled once per size: a repaint of part of the window is a copy.
    const qreal dpr = devicePixelRatioF();
    // The cache is keyed by device pixels and scale, so a screen of another density rebuilds it:
    // 500 by 300 at 1.5 is 750 by 450.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (scaled_.size() != pixels || scaled_.devicePixelRatio() != dpr) {
        const QImage image = imageNamed("boardbg");
        const QSizeF imageSize = imagePointSize(image);
        const Rect target = coverRect(Size{double(width()), double(height())},
                                      Size{imageSize.width(), imageSize.height()});
        scaled_ = QPixmap(pixels);
        scaled_.setDevicePixelRatio(dpr);
        scaled_.fill(Qt::transparent);
        QPainter painter(&scaled_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(toQtRect(target, height()), image);
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawInBands(painter, QPointF(0, 0), scaled_, event->rect());
}

// --- split view -------------------------------------------------------------------------------

namespace {

// A handle that draws nothing, grabs nothing and shows the arrow cursor.
class InertHandle : public QSplitterHandle {
public:
    InertHandle(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {
        setCursor(Qt::ArrowCursor);
        setEnabled(false);
    }

protected:
    void paintEvent(QPaintEvent*) override {}
    void mousePressEvent(QMouseEvent*) override {}
    void mouseMoveEvent(QMouseEvent*) override {}
};

} // namespace

TWMainSplitView::TWMainSplitView(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
    // Qt keeps a grab area of a few pixels even for a handle of width 0, so it is the inert handle
    // that blocks dragging.
    setHandleWidth(0);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
    WindowSystemGestures::markAsMoveArea(this);
}

QSplitterHandle* TWMainSplitView::createHandle() {
    return new InertHandle(orientation(), this);
}

void TWMainSplitView::setDividerPosition(int position) {
    // Stored before the check, so a position set with fewer than two children still applies at a
    // later resize. At height 700, position 500 gives 500 and 200.
    position_ = position;
    if (count() >= 2) {
        setSizes({position_, std::max(0, height() - position_)});
    }
}

void TWMainSplitView::resizeEvent(QResizeEvent* event) {
    // The base class shares a height change among the children, so the divider is put back and the
    // lower part takes the difference.
    QSplitter::resizeEvent(event);
    setDividerPosition(position_);
}

} // namespace tw

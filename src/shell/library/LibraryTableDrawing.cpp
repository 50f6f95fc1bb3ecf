/*
 * Paints the track table's header cells and the toolbar strip with fixed gradients and one-pixel
 * lines. In the header, the mouse handlers keep the pressed section in pressedSection_ and ask for
 * a repaint, and paintSection compares it with the section being drawn to choose the background.
 * Lines sit on half coordinates so that a pen one unit wide fills exactly one row.
 */
#include "shell/library/LibraryTableDrawing.h"

#include "decks/support/Fonts.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tw {
namespace {

QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}
QColor white(double w, double a = 1.0) {
    return rgb(w, w, w, a);
}

// A gradient at 90 degrees: `from` at the bottom edge, `to` at the top (y-down rect).
void fillUpward(QPainter& p, const QRectF& r, const QColor& from, const QColor& to) {
    QLinearGradient g(r.bottomLeft(), r.topLeft());
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(r, g);
}

} // namespace

TWMediaTableHeaderView::TWMediaTableHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {
    setObjectName(QStringLiteral("mediaTableHeader"));
    setFixedHeight(kHeaderHeight);
}

// Keeps the width QHeaderView works out and replaces only the height, so the hint agrees with the
// fixed height set in the constructor.
QSize TWMediaTableHeaderView::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(kHeaderHeight);
    return size;
}

void TWMediaTableHeaderView::drawBackgroundInFrame(QPainter& p, const QRectF& frame, bool selected) {
    if (selected) {
        fillUpward(p, frame, rgb(0.671, 0.675, 0.694), rgb(0.902, 0.914, 0.937));
    } else {
        fillUpward(p, frame, white(0.863), white(1.0));
    }
    // A strip one unit wide along the left edge divides the cell from its neighbour. It is painted
    // after the fill, which would otherwise cover it, and before the edge lines, which cross it.
    fillUpward(p, QRectF(frame.x(), frame.y(), 1, frame.height()), white(0.863), white(0.753));
    p.setPen(QPen(selected ? white(0.651) : rgb(0.682, 0.694, 0.71), 1));
    // y-up top edge line is y-down top; y-up bottom line is the y-down bottom.
    p.drawLine(QPointF(frame.x(), frame.y() + 0.5), QPointF(frame.right(), frame.y() + 0.5));
    p.setPen(QPen(white(0.0, 0.05), 1));
    // In a frame from 0 to 22 this line is centred on 21.5 and covers the last row, 21 to 22. The
    // nearly transparent black only darkens the gradient beneath it.
    p.drawLine(QPointF(frame.x(), frame.bottom() - 0.5), QPointF(frame.right(), frame.bottom() - 0.5));
}

void TWMediaTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // The header uses one painter for its sections, so the font, pen and antialiasing set here
    // must not leak into the next one.
    painter->save();
    drawBackgroundInFrame(*painter, rect, logicalIndex == pressedSection_);
    const QString title = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString()
                                  : QString();
    QFont font = applicationFontInViewPoints(12.0);
    font.setWeight(QFont::Medium);
    painter->setFont(font);
    painter->setPen(rgb(0.17, 0.17, 0.17));
    // The right margin leaves room for the sort arrow. In a section 100 wide at x 0 the text ends
    // at 86, and the arrow, centred on 99 - 9 = 90, spans 86 to 94.
    QRectF text = QRectF(rect).adjusted(5, 0, -14, 0);
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, title);
    if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
        const double cx = rect.right() - 9;
        const double cy = rect.center().y();
        QPolygonF arrow;
        // y grows downward, so a tip at cy - 3 points up for ascending order and one at cy + 3
        // points down for descending.
        if (sortIndicatorOrder() == Qt::AscendingOrder) {
            arrow << QPointF(cx - 4, cy + 2) << QPointF(cx + 4, cy + 2) << QPointF(cx, cy - 3);
        } else {
            arrow << QPointF(cx - 4, cy - 2) << QPointF(cx + 4, cy - 2) << QPointF(cx, cy + 3);
        }
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(rgb(0.3, 0.3, 0.32));
        painter->drawPolygon(arrow);
    }
    painter->restore();
}

void TWMediaTableHeaderView::mousePressEvent(QMouseEvent* event) {
    // Set before the base class handles the press, which may start a resize or a move. A press
    // beside the sections gives -1, which matches no section. The repaint goes to the viewport
    // because that is where the sections are drawn.
    pressedSection_ = logicalIndexAt(event->position().toPoint());
    viewport()->update();
    QHeaderView::mousePressEvent(event);
}

void TWMediaTableHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared wherever the button is released, so a drag that ends off the section does not leave
    // it looking pressed.
    pressedSection_ = -1;
    viewport()->update();
    QHeaderView::mouseReleaseEvent(event);
}

int verticallyCenteredTextInset(double frameHeight, double lineHeight) {
    // A frame of 22 and a line of 15 give 7 x 0.45 = 3.15, so 3. A line taller than its frame
    // gives a negative inset: 14 and 16 give -0.9, which floor takes to -1.
    return int(std::floor((frameHeight - lineHeight) * 0.45));
}

// The gradient leaves two rows free at the top and two at the bottom for the edge lines. At a
// height of 30 it covers 2 to 28, the dark lines fill rows 28 and 29, and the light ones rows 0
// and 1.
void TWLibraryToolbarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double w = width();
    const double h = height();
    // y-up lines at 0.5 and 1.5 are the bottom of the strip.
    fillUpward(p, QRectF(0, 2, w, h - 4), rgb(0.38, 0.388, 0.416), white(0.792));
    p.setPen(QPen(rgb(0.365, 0.376, 0.408), 1));
    p.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
    p.drawLine(QPointF(0, h - 1.5), QPointF(w, h - 1.5));
    p.setPen(QPen(white(0.851), 1));
    p.drawLine(QPointF(0, 1.5), QPointF(w, 1.5));
    p.setPen(QPen(white(0.902), 1));
    p.drawLine(QPointF(0, 0.5), QPointF(w, 0.5));
}

} // namespace tw

/*
 * Paints an item's icon in a column of its own and leaves the rest of the row to
 * QStyledItemDelegate. The static functions hold the arithmetic and take the icon's size as an
 * argument; the member functions feed them iconSize(), read from image_ at each call. Painting,
 * hit testing and editor placement split the row through divideFrame, so a change to the column's
 * width there moves all three together. cellSize adds the same width to the size hint on its own
 * and must be kept in step with it.
 */
#include "decks/widgets/ImageAndTextCell.h"

#include "decks/support/ImageNamed.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

Rect fromQt(const QRectF& rect) {
    return Rect{rect.x(), rect.y(), rect.width(), rect.height()};
}

QRectF toQt(const Rect& rect) {
    return QRectF(rect.x, rect.y, rect.width, rect.height);
}

// Whether the point lies in the rectangle, counting the edges the way mouse
// locations are counted: the low edges in and the high edges out, with y's
// edges swapped in an unflipped view.
bool mouseInRect(Point point, const Rect& rect, bool flipped) {
    const bool inX = point.x >= rect.x && point.x < rect.x + rect.width;
    const bool inY = flipped ? (point.y >= rect.y && point.y < rect.y + rect.height)
                             : (point.y > rect.y && point.y <= rect.y + rect.height);
    return inX && inY;
}

} // namespace

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

// An empty optional, not a zero size, stands for no icon: it is what makes paint and hitTest fall
// back to the inherited behaviour.
std::optional<Size> ImageAndTextCell::iconSize() const {
    if (image_.isNull()) {
        return std::nullopt;
    }
    const QSizeF points = imagePointSize(image_);
    return Size{points.width(), points.height()};
}

// Centres the icon in the height and rounds the offset up to a whole number: a 15-high icon in a
// 20-high row starts at ceil(2.5) = 3. The offset can be negative: a 16-high icon in a 10-high row
// starts at -3.
Rect ImageAndTextCell::imageRectForBounds(const Rect& bounds, std::optional<Size> icon) {
    if (!icon) {
        return Rect{};
    }
    return Rect{bounds.x + kIconInset, bounds.y + std::ceil((bounds.height - icon->height) * 0.5), icon->width,
                icon->height};
}

// Without an icon the answer is a default Rect and not the bounds, so a caller has to handle that
// case itself.
Rect ImageAndTextCell::titleRectForBounds(const Rect& bounds, std::optional<Size> icon) {
    if (!icon) {
        return Rect{};
    }
    const double column = icon->width + kIconInset;
    return Rect{bounds.x + column, bounds.y, bounds.width - column, bounds.height};
}

Size ImageAndTextCell::cellSize(Size inherited, std::optional<Size> icon) {
    return Size{inherited.width + (icon ? icon->width : 0.0) + kIconInset, inherited.height};
}

std::pair<Rect, Rect> ImageAndTextCell::divideFrame(const Rect& frame, std::optional<Size> icon) {
    // The upper limit is held at zero or more because std::clamp is undefined when its limits
    // cross, as they would for a negative width. A 16-wide icon takes 19 of a 100-wide frame and
    // leaves 81; a 10-wide frame goes wholly to the icon's column and the rest gets width 0.
    const double amount = std::clamp((icon ? icon->width : 0.0) + kIconInset, 0.0, std::max(frame.width, 0.0));
    return {Rect{frame.x, frame.y, amount, frame.height},
            Rect{frame.x + amount, frame.y, frame.width - amount, frame.height}};
}

Point ImageAndTextCell::iconDrawingPoint(const Rect& frame, Size icon, bool flipped) {
    const auto [slice, remainder] = divideFrame(frame, icon);
    // For a 16-high icon in a 20-high row this is (20 + 16) / 2 = 18 when flipped, the bottom edge
    // measured from the top, and (20 - 16) / 2 = 2 when unflipped.
    const double offset = flipped ? std::ceil((remainder.height + icon.height) * 0.5)
                                  : std::ceil((remainder.height - icon.height) * 0.5);
    return Point{slice.x + kIconInset, slice.y + offset};
}

unsigned ImageAndTextCell::hitTest(const Rect& frame, std::optional<Size> icon, Point location, bool flipped,
                                   unsigned inheritedAnswer) {
    if (!icon) {
        return inheritedAnswer;
    }
    const Rect slice = divideFrame(frame, icon).first;
    const Rect iconRect{slice.x + kIconInset, slice.y, icon->width, icon->height};
    // A hit on the icon replaces the inherited answer instead of adding to it, so the
    // editable-text bit is dropped there: 3 from a selectable cell becomes 1.
    return mouseInRect(location, iconRect, flipped) ? CellHitContentArea : inheritedAnswer;
}

Rect ImageAndTextCell::imageRectForBounds(const Rect& bounds) const {
    return imageRectForBounds(bounds, iconSize());
}

Rect ImageAndTextCell::titleRectForBounds(const Rect& bounds) const {
    return titleRectForBounds(bounds, iconSize());
}

QSize ImageAndTextCell::cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QSize inherited = QStyledItemDelegate::sizeHint(option, index);
    const Size widened = cellSize(Size{double(inherited.width()), double(inherited.height())}, iconSize());
    // Rounded up so that a fractional icon width is not cut off: 100 + 16.5 + 3 = 119.5 becomes
    // 120.
    return QSize(static_cast<int>(std::ceil(widened.width)), static_cast<int>(std::ceil(widened.height)));
}

unsigned ImageAndTextCell::hitTestForPoint(const QPointF& pointInView, const QRectF& frame) const {
    // Item views are flipped: y grows downward.
    const Point location{pointInView.x(), pointInView.y()};
    const unsigned textAnswer =
        mouseInRect(location, fromQt(frame), true) ? (CellHitContentArea | (selectable_ ? CellHitEditableTextArea : 0u))
                                                   : CellHitNone;
    return hitTest(fromQt(frame), iconSize(), location, true, textAnswer);
}

void ImageAndTextCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base class fills the option from the model, decoration included, so it has to run before
    // the changes below or it would undo them.
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = lineBreakMode_;
    // The cell draws its own icon; the model's decoration is not drawn again.
    option->features &= ~QStyleOptionViewItem::HasDecoration;
    option->icon = QIcon();
    option->decorationSize = QSize();
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const std::optional<Size> icon = iconSize();
    if (!icon) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto [slice, remainder] = divideFrame(fromQt(option.rect), icon);

    // Qt item views leave the selection and hover highlight to the delegate,
    // so the icon's column gets it too, under the icon.
    QStyleOptionViewItem column = option;
    initStyleOption(&column, index);
    // toAlignedRect rounds outwards, so with a fractional icon width the column and the text's
    // rectangle overlap by a pixel rather than leave an unpainted strip between them.
    column.rect = toQt(slice).toAlignedRect();
    column.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    if (drawsBackground_ && backgroundColor_.isValid()) {
        painter->fillRect(toQt(slice), backgroundColor_);
    }
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &column, painter, widget);

    // The point is the icon's bottom edge in the flipped view.
    const Point bottomLeft = iconDrawingPoint(fromQt(option.rect), *icon, true);
    const QRectF target(bottomLeft.x, bottomLeft.y - icon->height, icon->width, icon->height);
    // The painter belongs to the view and is used again for the text below, so the icon's settings
    // must not outlive this block.
    painter->save();
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->setOpacity(1.0);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image_);
    painter->restore();

    QStyleOptionViewItem text = option;
    text.rect = toQt(remainder).toAlignedRect();
    QStyledItemDelegate::paint(painter, text, index);
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return cellSize(option, index);
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QStyleOptionViewItem rest = option;
    rest.rect = toQt(divideFrame(fromQt(option.rect), iconSize()).second).toAlignedRect();
    QStyledItemDelegate::updateEditorGeometry(editor, rest, index);
}

} // namespace tw

/*
 * Pairs layout items with formulas and, when the parent gets a new geometry, runs each formula on
 * the new size and sets the item to the rounded result. Formulas see the parent's size and not one
 * another's results, so the order of adding does not affect positions.
 */
#include "decks/support/FormulaLayout.h"

#include "decks/support/YUpGeometry.h"

#include <QWidget>
#include <QWidgetItem>

#include <cmath>

namespace tw {

FormulaLayout::FormulaLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

FormulaLayout::~FormulaLayout() {
    for (Entry& entry : entries_) {
        // Deletes the layout items; the widgets they wrap belong to their parent widget and stay.
        delete entry.item;
    }
}

void FormulaLayout::addWidget(QWidget* widget, Formula formula) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), std::move(formula)});
    invalidate();
}

void FormulaLayout::addItem(QLayoutItem* item) {
    // An item added without a formula fills the parent.
    entries_.push_back({item, [](Size size) { return Rect{0, 0, size.width, size.height}; }});
}

int FormulaLayout::count() const {
    return int(entries_.size());
}

QLayoutItem* FormulaLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? entries_[std::size_t(index)].item : nullptr;
}

QLayoutItem* FormulaLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    // Ownership passes to the caller, and later items move down one index.
    QLayoutItem* item = entries_[std::size_t(index)].item;
    entries_.erase(entries_.begin() + index);
    return item;
}

QSize FormulaLayout::sizeHint() const {
    return QSize(0, 0);
}

QSize FormulaLayout::minimumSize() const {
    // Zero lets the parent shrink freely, as the formulas work from whatever size it has.
    return QSize(0, 0);
}

QRect FormulaLayout::pixelRect(const Rect& yUp, double parentHeight) {
    const QRectF r = toQtRect(yUp, parentHeight);
    // Edges are rounded rather than the width, so neighbours that share an edge meet without a
    // gap. Edges at 10.4 and 20.6 become 10 and 21, a width of 11; the corner form of QRect
    // includes its last pixel, hence the minus one below.
    const int left = int(std::lround(r.left()));
    const int top = int(std::lround(r.top()));
    const int right = int(std::lround(r.right()));
    const int bottom = int(std::lround(r.bottom()));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

void FormulaLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const Size size{double(rect.width()), double(rect.height())};
    for (Entry& entry : entries_) {
        const QRect frame = pixelRect(entry.formula(size), size.height).translated(rect.topLeft());
        // Widgets take their frame exactly, whatever their own size policy says.
        if (QWidget* widget = entry.item->widget()) {
            widget->setGeometry(frame);
        } else {
            entry.item->setGeometry(frame);
        }
    }
}

} // namespace tw

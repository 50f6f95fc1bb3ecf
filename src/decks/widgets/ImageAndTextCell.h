#pragma once

// ImageAndTextCell: an item delegate that draws an icon at the left of its
// text, the text truncated at its tail. The icon takes its own width plus a
// 3-point gap at the cell's left; the text, the editor and the size hint
// make room for it. A cell without an icon still keeps the 3-point gap for
// editing and sizing.
//
// The geometry is kept in pure functions of the cell's frame (in the view's
// own coordinates; `flipped` says whether y grows downward, as it does in
// every Qt item view). Main thread only.

#include "model/Utils.h"

#include <QColor>
#include <QImage>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace tw {

// The answers of a hit test, combinable.
enum CellHitResult : unsigned {
    CellHitNone = 0,
    CellHitContentArea = 1,
    CellHitEditableTextArea = 2,
    CellHitTrackableArea = 4,
};

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The gap left of the icon, points.
    static constexpr double kIconInset = 3.0;

    explicit ImageAndTextCell(QObject* parent = nullptr);

    // The icon; a null image means none.
    void setImage(const QImage& image) { image_ = image; }
    const QImage& image() const { return image_; }

    Qt::TextElideMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(Qt::TextElideMode mode) { lineBreakMode_ = mode; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    // When set, the icon's column is filled with the background colour
    // before the icon is drawn.
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color) { backgroundColor_ = color; }

    // The geometry with this cell's icon.
    Rect imageRectForBounds(const Rect& bounds) const;
    Rect titleRectForBounds(const Rect& bounds) const;
    // The inherited size hint widened for the icon.
    QSize cellSize(const QStyleOptionViewItem& option, const QModelIndex& index) const;
    // Where a point of the view hits a cell drawn in `frame` (view coordinates).
    unsigned hitTestForPoint(const QPointF& pointInView, const QRectF& frame) const;

    // The geometry as pure functions; `icon` is the icon's size in points,
    // or none.
    static Rect imageRectForBounds(const Rect& bounds, std::optional<Size> icon);
    static Rect titleRectForBounds(const Rect& bounds, std::optional<Size> icon);
    static Size cellSize(Size inherited, std::optional<Size> icon);
    // The frame divided at its left edge into the icon's column (icon width
    // plus the gap; the gap alone without an icon) and the rest.
    static std::pair<Rect, Rect> divideFrame(const Rect& frame, std::optional<Size> icon);
    // The point the icon is drawn at: its lower-left corner (its bottom edge
    // in a flipped view, where that is the larger y).
    static Point iconDrawingPoint(const Rect& frame, Size icon, bool flipped);
    // With an icon, a point inside the rectangle {column x + 3, frame y,
    // icon width, icon height} hits the content area; anywhere else, and
    // always without an icon, the answer is `inheritedAnswer`.
    static unsigned hitTest(const Rect& frame, std::optional<Size> icon, Point location, bool flipped,
                            unsigned inheritedAnswer);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    std::optional<Size> iconSize() const;

    QImage image_;
    Qt::TextElideMode lineBreakMode_ = Qt::ElideRight;
    bool selectable_ = true;
    bool drawsBackground_ = false;
    QColor backgroundColor_;
};

} // namespace tw

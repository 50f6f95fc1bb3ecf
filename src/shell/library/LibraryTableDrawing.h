#pragma once

// The library browser's small drawing classes: the track table's column
// header (grey-to-white sections, a darker gradient while pressed) and the
// toolbar strip under the track table.
//
// Threads: main thread only.

#include <QHeaderView>
#include <QWidget>

namespace tw {

class TWMediaTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 22;
    TWMediaTableHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);
    QSize sizeHint() const override;

    // The background of one header cell, y-down frame; `selected` while pressed.
    static void drawBackgroundInFrame(QPainter& painter, const QRectF& frame, bool selected);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int pressedSection_ = -1;
};

// The vertical inset that centres one line of text in a cell of
// `frameHeight`: floor((frame height - line height) x 0.45), whole points
// (0 for a frame exactly one line high).
int verticallyCenteredTextInset(double frameHeight, double lineHeight);

class TWLibraryToolbarView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tw

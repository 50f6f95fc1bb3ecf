#pragma once

// FormulaLayout: places each child at a rectangle computed from the parent's
// current size — how the panels lay themselves out from their design
// rectangles. Each formula answers a y-up rectangle in the parent (see
// YUpGeometry.h); the layout flips it once and rounds it to whole pixels.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QLayout>

#include <functional>
#include <vector>

namespace tw {

class FormulaLayout : public QLayout {
public:
    using Formula = std::function<Rect(Size parentSize)>;

    explicit FormulaLayout(QWidget* parent = nullptr);
    ~FormulaLayout() override;

    // Adds (and reparents) the widget, placed by `formula` from now on.
    void addWidget(QWidget* widget, Formula formula);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    // The pixel rectangle a y-up rectangle occupies in a parent of this height.
    static QRect pixelRect(const Rect& yUp, double parentHeight);

    // A formula for the rectangle `which` of the layout `layoutOf` works out
    // for the parent's size, mirrored left to right when `mirrored` (how the
    // right deck's panels reuse the left deck's layout).
    template <class Layout>
    static Formula placed(Layout (*layoutOf)(Size), Rect Layout::*which, bool mirrored) {
        return [layoutOf, which, mirrored](Size s) {
            Rect r = layoutOf(s).*which;
            if (mirrored) {
                r.x = s.width - r.x - r.width;
            }
            return r;
        };
    }

private:
    struct Entry {
        QLayoutItem* item;
        Formula formula;
    };
    std::vector<Entry> entries_;
};

} // namespace tw

#pragma once

// The main window's drawn chrome: the black frame with rounded corners around
// the content, the rounded clip of the content, the backgrounds of the top and
// middle panels with their separator lines, and the split view whose divider
// is invisible and cannot be grabbed.
//
// Geometry: the frame and line formulas are y-up; each view flips once when
// painting. Threads: main thread only.

#include "model/Utils.h"

#include <QPixmap>
#include <QSplitter>
#include <QWidget>

#include <vector>

namespace tw {

// The black frame: 40-point bands along the edges with 5-point rounded outer
// corners; the corners outside the rounding are transparent.
class TWMainWindowMainView : public QWidget {
public:
    explicit TWMainWindowMainView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Clips its content to a rounded rectangle of radius 5.
class TWMainWindowLayerBacker : public QWidget {
public:
    static constexpr double kCornerRadius = 5.0;
    explicit TWMainWindowLayerBacker(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

// The top panel's two-tone gradient background; `stoplightHeight` is the
// height of the window-button strip (0 when it has none).
class TWTopPanelBackgroundView : public QWidget {
public:
    explicit TWTopPanelBackgroundView(QWidget* parent = nullptr);
    void setStoplightView(QWidget* stoplight) { stoplight_ = stoplight; }
    // y-up height at which the lower gradient ends and the upper begins.
    static double splitHeight(double frameHeight, double stoplightHeight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* stoplight_ = nullptr;
};

// One separator line of the middle panel, y-up.
struct SeparatorLine {
    double x1, y1, x2, y2;
    bool light; // white 0.75 (alpha 0.1 or 0.2 by `alpha`) rather than black alpha 0.2
    double alpha;
};

// The middle panel's separator lines around the mixer centre.
class TWMiddleBackgroundView : public QWidget {
public:
    explicit TWMiddleBackgroundView(QWidget* parent = nullptr);
    void setCenterView(QWidget* center) { centerView_ = center; }
    // The lines for a panel of this size with the centre view at x `cx`, width `cw`.
    static std::vector<SeparatorLine> separatorLines(Size bounds, double cx, double cw);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* centerView_ = nullptr;
};

// Fills itself with the "boardbg" image, covering the whole view without
// distortion: full width aligned to the top when the view is relatively
// wider, full height centred when it is relatively taller.
class TWTopAndMiddlePanelsDarkBackgroundView : public QWidget {
public:
    explicit TWTopAndMiddlePanelsDarkBackgroundView(QWidget* parent = nullptr);
    // Where the image of `imageSize` is drawn in a view of `viewSize`, y-up.
    static Rect coverRect(Size viewSize, Size imageSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap scaled_; // the image as drawn at the view's size
};

// The split between the upper area (top and middle panels) and the bottom
// panel: a divider of no thickness that shows no resize cursor and cannot be
// dragged (the window controller answers every proposal with its own position).
class TWMainSplitView : public QSplitter {
public:
    explicit TWMainSplitView(QWidget* parent = nullptr);
    // Puts the divider at `position` points from the top.
    void setDividerPosition(int position);
    int dividerThickness() const { return 0; }

protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int position_ = 0;
};

} // namespace tw

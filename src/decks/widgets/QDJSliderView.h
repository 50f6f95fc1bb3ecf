#pragma once

// QDJSliderView: the recessed background a slider sits on — a dark rounded
// well with a light rim and a scale of tick marks (every fourth one longer)
// that leaves a gap down the middle for the slider's track. The scale runs
// along the view's long side, fixed when the view is made.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QRect>
#include <QWidget>

#include <vector>

namespace tw {

class QDJSliderView : public QWidget {
    Q_OBJECT
public:
    // One tick mark's two halves, in y-up coordinates of the view.
    struct TickSegment {
        Point from;
        Point to;
        bool operator==(const TickSegment&) const = default;
    };

    // Spacing of the tick marks, in points.
    static constexpr int kTickSpacing = 3;
    // Every kLongTickEvery-th tick is long.
    static constexpr int kLongTickEvery = 4;
    static constexpr double kLongTickInset = 3.0;
    static constexpr double kShortTickInset = 8.0;
    static constexpr double kCornerRadius = 3.0;

    // Placed at `frame` in its parent; vertical when the frame is taller than wide.
    explicit QDJSliderView(const QRect& frame, QWidget* parent = nullptr);

    bool isVertical() const { return isVertical_; }

    // The tick marks of a view of `width` × `height` points, in y-up
    // coordinates: pairs of segments (left or lower half first) leaving a
    // gap of a quarter of the view's thickness in the middle.
    static std::vector<TickSegment> tickSegments(bool vertical, double width, double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBackground(QPainter& painter, double width, double height) const;
    void drawTicks(QPainter& painter, double width, double height) const;

    bool isVertical_ = false;
};

} // namespace tw

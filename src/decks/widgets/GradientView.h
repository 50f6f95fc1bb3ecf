#pragma once

// GradientView: a view filled with a two-colour linear gradient at an angle
// (degrees, counter-clockwise from the +x axis with y up, so 270 runs from
// the starting colour at the top to the ending colour at the bottom).
// When there is no ending colour, or both colours are equal, the starting
// colour fills the area being repainted. An invalid QColor stands for "no
// colour"; without a starting colour nothing is drawn.
//
// Setting a property does not repaint; the owner calls update().
// Main thread only.

#include "model/Utils.h"

#include <QColor>
#include <QWidget>

namespace tw {

// The ends of a gradient drawn over `bounds` at `angleDegrees` (y-up): the
// line through the centre in the angle's direction, long enough that the
// lines through its ends at right angles just touch the corners.
struct GradientLine {
    Point start;
    Point end;
};
GradientLine gradientLineForRect(const Rect& bounds, double angleDegrees);

class GradientView : public QWidget {
    Q_OBJECT
public:
    explicit GradientView(QWidget* parent = nullptr);

    QColor startingColor() const { return startingColor_; }
    void setStartingColor(const QColor& color) { startingColor_ = color; }
    QColor endingColor() const { return endingColor_; }
    void setEndingColor(const QColor& color) { endingColor_ = color; }
    int angle() const { return angle_; }
    void setAngle(int degrees) { angle_ = degrees; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setup();

    QColor startingColor_;
    QColor endingColor_;
    int angle_ = 0;
};

} // namespace tw

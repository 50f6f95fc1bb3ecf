#pragma once

// QDJKnob: a rotary knob drawn from one image ("ImgCircularSliderKnobDot_Dark")
// and turned by vertical mouse drags: 200 points of travel cover the range
// (ValueDrag).
// A double-click puts a normal knob back to its centre (0.5). In endless mode
// the value wraps around instead of stopping at the ends, and each drag's
// change is readable through indefiniteDelta() while the action runs.
//
// The value lies on the fixed range 0.0 to 1.0; setMinValue and setMaxValue
// are accepted and ignored. Setting the value never sends the action.
//
// Threads: main thread only.

#include "decks/widgets/ValueControl.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>

namespace tw {

class QDJKnob : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QDJKnob*)>;

    // The value a double-click restores on a normal knob.
    static constexpr float kCentreValue = 0.5f;
    // How far a normal knob turns across its range, in radians.
    static constexpr float kNormalSweepRadians = 5.28f;

    explicit QDJKnob(QWidget* parent = nullptr);

    float floatValue() const { return control_.value(); }
    void setFloatValue(float value);
    float minValue() const { return control_.minimum(); }
    float maxValue() const { return control_.maximum(); }
    void setMinValue(float) {}
    void setMaxValue(float) {}

    bool isIndefinite() const { return isIndefinite_; }
    void setIsIndefinite(bool indefinite) { isIndefinite_ = indefinite; }
    // The last drag's change in endless mode, negated; 0 outside a drag.
    float indefiniteDelta() const { return lastIndefDelta_; }

    // Sent with the knob on every drag step and on a double-click reset. An
    // empty action sends nothing.
    void setAction(Action action) { control_.setAction(std::move(action)); }
    const Action& action() const { return control_.action(); }

    // Whether a click that activates the window also turns the knob: yes when
    // the point, in this view's own coordinates, lies within its bounds.
    bool acceptsFirstMouse(QPointF pointInView) const;

    // The knob face's rotation in radians, counter-clockwise positive in y-up
    // coordinates, for the value's place t (0-1) on the range. Normal knobs
    // sweep clockwise and stand upright at t = 0.5; endless knobs turn a
    // whole circle across the range.
    static double rotationRadians(float t, bool indefinite);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void mouseDown(const QPointF& globalPosition, int clickCount);
    void sendAction();

    QImage knobImage_;
    ValueControl<Action> control_;
    QPointF lastMousePos_; // screen coordinates (y down) at the last press or drag step
    bool isIndefinite_ = false;
    float lastIndefDelta_ = 0.0f;
};

} // namespace tw

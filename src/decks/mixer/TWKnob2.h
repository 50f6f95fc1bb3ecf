#pragma once

// TWKnob2: the microphone's knob, turned by vertical mouse drags (200 points
// of travel cover the range, upwards increases) on the fixed range 0 to 1.
// In wrap-around mode the value runs round from one end to the other and
// each drag step's change is readable through indefiniteDelta(); otherwise
// it stops at the ends and a double click puts it back to the middle.
//
// The knob draws itself through its cell: TWMicKnobSliderCell paints a round
// face, keeps the knob artwork ("MicVolumeKnob") only where the face lies,
// and marks the value with a white line that turns one full circle across
// the range (so 0 and 1 look alike).
//
// Threads: main thread only.

#include "decks/widgets/ValueControl.h"

#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>

class QPainter;

namespace tw {

class TWMicKnobSliderCell {
public:
    TWMicKnobSliderCell();
    // Draws the knob for `value` on min..max into `frame` (Qt coordinates).
    void drawWithFrame(QPainter& painter, const QRectF& frame, float value, float minimum, float maximum) const;
    // The value line: from 2/3 to 1/3 of the radius, at p × 360 + 90 degrees
    // (counter-clockwise from the right, as on a y-up screen) for the place p
    // of the value on the range; in Qt coordinates.
    static QLineF valueLine(const QRectF& frame, float value, float minimum, float maximum);

private:
    QImage knobImage_;
};

class TWKnob2 : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(TWKnob2*)>;

    // The value a double click restores outside wrap-around mode.
    static constexpr float kMiddleValue = 0.5f;

    explicit TWKnob2(QWidget* parent = nullptr);
    ~TWKnob2() override;

    float floatValue() const { return control_.value(); }
    // Clamps to the range; sends nothing.
    void setFloatValue(float value);
    float minValue() const { return control_.minimum(); }
    float maxValue() const { return control_.maximum(); }
    void setMinValue(float) {}
    void setMaxValue(float) {}

    bool isIndefinite() const { return isIndefinite_; }
    void setIsIndefinite(bool indefinite) { isIndefinite_ = indefinite; }
    // The change the current drag step asked for in wrap-around mode; 0 after a release.
    float indefiniteDelta() const { return lastIndefDelta_; }

    void setAction(Action action) { control_.setAction(std::move(action)); }
    void setCell(std::unique_ptr<TWMicKnobSliderCell> cell);
    const TWMicKnobSliderCell* cell() const { return cell_.get(); }

    // Whether a click that activates the window also turns the knob: when the
    // pointer (screen coordinates) lies on the knob.
    bool acceptsFirstMouse(QPointF globalPointer) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sendAction();

    ValueControl<Action> control_;
    bool isIndefinite_ = false;
    float lastIndefDelta_ = 0.0f;
    QPointF lastMousePos_; // screen coordinates, y downwards
    std::unique_ptr<TWMicKnobSliderCell> cell_;
};

} // namespace tw

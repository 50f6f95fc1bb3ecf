#pragma once

// TWCrossFadeSliderView: the mixer's cross-fader. Its value runs from 0.0 (the
// left deck alone) through 0.5 (both decks at full gain) to 1.0 (the right
// deck alone). Dragging the cap sets the value and sends the action; the
// value setter never sends it. `moveToValue` glides the value at 20 steps a
// second, sending the action on every step (the auto-DJ's timed fades).
//
// Threads: main thread only.

#include "model/CrossFader.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace tw {

class QYValueAnimation;

class TWCrossFadeSliderView : public QWidget, public CrossFader {
public:
    static constexpr float kCentre = 0.5f;

    explicit TWCrossFadeSliderView(QWidget* parent = nullptr);
    ~TWCrossFadeSliderView() override;

    float floatValue() const override { return value_; }
    // Clamped to 0–1; sends nothing.
    void setFloatValue(float value);
    void moveToValue(float target, double overTimeSeconds) override;
    bool isMoving() const;

    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // Where the cap's centre sits for a value, and the value under an x, for
    // a slider of this width (pure; Qt coordinates, x only).
    static double capCentreX(float value, double width);
    static float valueForX(double x, double width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sendAction();
    void stopMove();

    float value_ = kCentre;
    std::function<void()> action_;
    std::unique_ptr<QYValueAnimation> animation_;
    float moveFrom_ = kCentre;
    float moveTo_ = kCentre;
    bool dragging_ = false;
    double dragOffset_ = 0.0;
};

} // namespace tw

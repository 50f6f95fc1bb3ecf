#pragma once

// TWFatSliderVC: a wide slider of three pieces — this controller, which owns
// the value (0–1), the orientation and the delegate; the track with its tick
// marks (TWFatSliderBackgroundView), which takes the mouse; and the knob
// (TWFatSliderKnobView) over it. The value can glide to a target over time
// at 20 steps a second. The delegate hears of every change, also of a value
// set again unchanged. Geometry is y-up in the pure functions below.
//
// Threads: main thread only.

#include "decks/support/TWViewController.h"
#include "model/Utils.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tw {

class QYValueAnimation;
class TWFatSliderVC;

// 1 = vertical (the value runs along the height); anything else horizontal.
inline constexpr int kFatSliderVertical = 1;
inline constexpr int kFatSliderHorizontal = 0;

// The knob's y-up frame at value p in a slider of these bounds.
Rect fatSliderKnobFrame(float p, Size bounds, int orientation);
// The value under a pointer (y-up, in the track) that puts the knob's centre
// there, unclamped; nothing when the track is no longer than the knob or the
// result is not a number.
std::optional<float> fatSliderValueForPoint(Point point, Size track, Size knob, int orientation);
// Where the ticks lie along the track (centre first, then pairs outwards).
std::vector<double> fatSliderTickPositions(double along);

class TWFatSliderBackgroundView : public QWidget {
public:
    TWFatSliderBackgroundView(TWFatSliderVC& parent, int orientation, QWidget* widgetParent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateFloatValueForMouseMove(QMouseEvent* event);

    TWFatSliderVC& parent_;
    int orientation_;
};

class TWFatSliderKnobView : public QWidget {
public:
    TWFatSliderKnobView(int orientation, QWidget* widgetParent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage knob_;
};

class TWFatSliderVC : public TWViewController {
public:
    using Delegate = std::function<void(TWFatSliderVC&)>;

    TWFatSliderVC(int orientation, Delegate delegate);
    ~TWFatSliderVC() override;

    float floatValue() const { return value_; }
    // Clamped to 0–1 (a NaN is ignored); moves the knob and tells the delegate.
    void setFloatValue(float value);
    void moveToValue(float target, double overTimeSeconds);
    bool isMoving() const;
    int orientation() const { return orientation_; }
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

    Rect knobFrameWithPercent(float p) const;
    // Null until the view is built.
    TWFatSliderBackgroundView* view_fatSliderBkg() const { return background_.data(); }
    TWFatSliderKnobView* view_fatSliderKnob() const { return knob_.data(); }

protected:
    QWidget* loadView() override;

private:
    void placeKnob();

    int orientation_;
    Delegate delegate_;
    float value_ = 0.5f;
    QPointer<TWFatSliderBackgroundView> background_;
    QPointer<TWFatSliderKnobView> knob_;
    std::unique_ptr<QYValueAnimation> animation_;
    float moveFrom_ = 0.5f;
    float moveTo_ = 0.5f;
};

} // namespace tw

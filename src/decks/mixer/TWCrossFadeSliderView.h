#pragma once

// TWCrossFadeSliderView: the mixer's cross-fader. Its value runs from 0.0 (the
// left deck alone) through 0.5 (both decks at full gain) to 1.0 (the right
// deck alone). Dragging the cap sets the value and sends the action; the
// value setter never sends it. `moveToValue` glides the value at 20 steps a
// second, sending the action on every step (the auto-DJ's timed fades). A
// controller's "DJMsg_soundSetCrossFade" message sets the value and sends the
// action; the message comes from a network peer, so one without a finite
// "crossfade" number is ignored. A double-click puts the fader in the centre.
//
// Threads: main thread only.

#include "decks/widgets/ValueControl.h"
#include "model/CrossFader.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tw {

class QYValueAnimation;

class TWCrossFadeSliderView : public QWidget, public CrossFader {
public:
    static constexpr float kCentre = 0.5f;
    static constexpr const char* kSetCrossFadeMessage = "DJMsg_soundSetCrossFade";

    explicit TWCrossFadeSliderView(QWidget* parent = nullptr);
    ~TWCrossFadeSliderView() override;

    float floatValue() const override { return control_.value(); }
    // Clamped to 0–1; sends nothing.
    void setFloatValue(float value);
    void moveToValue(float target, double overTimeSeconds) override;
    bool isMoving() const;

    void setAction(std::function<void()> action) { control_.setAction(std::move(action)); }

    // Where the cap's centre sits for a value, and the value under an x, for
    // a slider of this width (pure; Qt coordinates, x only).
    static double capCentreX(float value, double width);
    static float valueForX(double x, double width);
    // The value a cross-fade message asks for, clamped to 0–1; nothing when
    // its "crossfade" is missing, not a number or not finite.
    static std::optional<float> valueFromMessage(const Value& message);
    // The observer of the cross-fade message (hops to the main thread).
    void handleCrossfadeMessage(const Notification& notice);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void sendAction();
    void stopMove();

    ValueControl<std::function<void()>> control_{kCentre};
    std::unique_ptr<QYValueAnimation> animation_;
    float moveFrom_ = kCentre;
    float moveTo_ = kCentre;
    bool dragging_ = false;
    NotificationCenter::Token messageObserver_;
};

} // namespace tw

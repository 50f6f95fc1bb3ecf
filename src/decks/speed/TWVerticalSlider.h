#pragma once

// TWVerticalSlider: the drawn vertical slider of a deck, in two looks. The
// pitch look is the speed slider: its action is rate-limited (at most one
// every 0.3 s while dragged, the final value always delivered by a retry).
// The volume look is the gain fader: its action goes at once. A click on the
// knob grabs it; a click elsewhere makes the knob jump so that its middle
// lies under the pointer; a double click sets the middle (0.5).
//
// Threads: main thread only.

#include "decks/speed/SpeedFormulas.h"
#include "decks/widgets/ValueControl.h"
#include "model/Utils.h"

#include <QWidget>

#include <functional>

namespace tw {

class TWVerticalSlider : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(TWVerticalSlider*)>;
    using MonotonicClock = std::function<double()>;

    explicit TWVerticalSlider(QWidget* parent = nullptr, MonotonicClock clock = {});

    void setIsPitch(bool isPitch);
    bool isPitch() const { return isPitchBG_; }
    float minValue() const { return control_.minimum(); }
    float maxValue() const { return control_.maximum(); }
    void setAction(Action action) { control_.setAction(std::move(action)); }
    // Called after every value change of the pitch look (the BPM label follows at once).
    void setValueShownCallback(std::function<void()> callback) { valueShown_ = std::move(callback); }

    float floatValue() const { return control_.value(); }
    // Clamps, stores and posts the change.
    void setFloatValue(float value);
    // Clamps and stores; sends nothing. The value counts as the last one
    // sent, since it is what the deck already has.
    void setFloatValueWithoutUpdate(float value);
    void postChange();
    void postSpeedChange();

    // Geometry (y-up, in the view): the background fitted into the bounds,
    // and the knob at `value` across it.
    struct Geometry {
        Rect background;
        Rect knob;
    };
    static Geometry geometryFor(Size bounds, Size backgroundImage, Size knobImage, float value);
    // The value that puts the knob's middle under a y-up point.
    static float jumpValue(double yUp, const Geometry& g);
    Geometry geometry() const;
    double knobSpanHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    const char* backgroundName() const;

    MonotonicClock clock_;
    ValueControl<Action> control_{0.5f};
    std::function<void()> valueShown_;
    bool isPitchBG_ = false;
    bool wasMouseDownOnKnob_ = false;
    double mouseDownY_ = 0.0; // y-up
    float mouseDownFloatValue_ = 0.5f;
    Speed::PostLimiter limiter_;
    bool retryPending_ = false;
};

} // namespace tw

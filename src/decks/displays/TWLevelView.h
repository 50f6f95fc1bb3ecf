#pragma once

// The older family of level meters, made only by the debug size-tester
// window: TWLevelView (a fluid, segment or bar meter of one value) with its
// value/colour thresholds, and TWStereoLevelView, a left and right pair that
// follows a deck panel's loaded track on a 0.1 s timer. Whatever the type,
// the meter shows a white rounded outline and horizontal bar stripes (green,
// yellow, then red); the fluid and segment layers are painted off-screen and
// never shown.
//
// Threads: main thread only.

#include "model/Utils.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <vector>

class QTimer;

namespace tw {

class TWDeckPanel;

struct ColorThreshold {
    float value = 0.0f;
    QColor color;
};

class TWLevelView : public QWidget {
public:
    enum Type { kFluid = 0, kSegment = 1, kBar = 2 };

    // One stripe of the bar drawing (y-up in the drawn rectangle).
    enum class StripeColor { Green, Yellow, Red };
    struct Stripe {
        Rect rect;
        StripeColor color;
        bool operator==(const Stripe&) const = default;
    };
    // The stripes for a value in a rectangle `width` × `height`: every 3
    // points from y = 0, 2 high, green below 40 % of the height, yellow below
    // 50 %, red above, up to the value's height.
    static std::vector<Stripe> barStripes(float value, double width, double height);
    // Red above 0.55, yellow above 0.4, green otherwise.
    static QColor colorForValue(float value);

    // A fluid meter with one threshold (0, cyan).
    explicit TWLevelView(QWidget* parent = nullptr);
    static TWLevelView* initSegmentLevelWithOrientation(int orientation);
    // These two begin with no threshold.
    static TWLevelView* initBarLevelWithOrientation(int orientation);
    static TWLevelView* initFluidLevelWithOrientation(int orientation);

    void setType(int type, int orientation);
    int type() const { return type_; }
    int orientation() const { return orientation_; }
    // Not clamped.
    void setValue(float value);
    float value() const { return value_; }
    // Fluid meters only; a value outside 0..1 is logged and ignored.
    void setThreshold(float value, const QColor& color);
    const std::vector<ColorThreshold>& thresholdColors() const { return thresholds_; }
    const QImage& levelLayer() const { return levelLayer_; }

    void redrawFluid();
    void redrawSegment();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct EmptyTag {};
    TWLevelView(EmptyTag);
    void setup();

    float value_ = 0.0f;
    int type_ = kFluid;
    int orientation_ = 0;
    std::vector<ColorThreshold> thresholds_;
    QImage gradientImage_, segmentOff_, segmentLow_, segmentHigh_, barImage_;
    QImage levelLayer_;
};

class TWStereoLevelView : public QWidget {
public:
    static constexpr int kCheckMilliseconds = 100;

    // Placed at `frame`; with a frame of positive size the meters are made
    // and the timer starts at once, otherwise at the first resize.
    TWStereoLevelView(TWDeckPanel* panel, const QRect& frame, QWidget* parent = nullptr);

    // Sets each meter to its channel's average (at most 1) while the panel's
    // track plays, to 0 while it does not; nothing without a track.
    void checkVolumeLevels();
    TWLevelView* leftLevel() const { return left_; }
    TWLevelView* rightLevel() const { return right_; }
    float volumeZoom() const { return volumeZoom_; }
    void setVolumeZoom(float zoom) { volumeZoom_ = zoom; }
    bool isChecking() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeMeters();
    void addMetersAndStart();

    TWDeckPanel* panel_;
    TWLevelView* left_ = nullptr;
    TWLevelView* right_ = nullptr;
    float volumeZoom_ = 1.0f;
    QTimer* timer_ = nullptr;
    bool needToAdd_ = false;
};

} // namespace tw

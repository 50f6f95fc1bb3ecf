#pragma once

// TWVolumeLevel: a deck's twelve-LED stereo level meter in the mixer centre,
// the left column for the left channel, the right column for the right. It
// polls the deck's playing track's channel averages on every pass of the
// animation ticker (at most once per 0.01 s) and repaints only the band of
// LED rows whose light count changed. The design is 154 × 853 units, fitted
// proportionally and centred into the view; each LED image is 84 × 83 with
// the columns 70 apart and the rows 70 apart (the images overlap). The three
// LED pictures are rendered once at the size the LEDs are shown, and again
// only when that size changes; a repaint copies them unscaled. The meter
// paints its whole rectangle over a backdrop of the panels beneath it (made
// once per size and place) and is marked opaque, so its repaints leave those
// panels alone.
//
// Threads: main thread only — the poll runs in the ticker's main-thread pass.

#include "decks/support/PanelsBeneath.h"
#include "model/Utils.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <optional>

namespace tw {

// Lights for a level: v clamped to 0..1, ⌊12 v + 0.5⌋ (0..12).
int TWVolume_NumLightsForVol(float v);
// Each of x, y, width and height floored (single precision).
Rect TWVolume_CapRect(Rect r);

class TWVolumeLevel : public QWidget {
public:
    static constexpr int kLedCount = 12;
    // The most LEDs the drawing ever lights: the top LED stays off.
    static constexpr int kMaxLitLeds = 11;
    static constexpr float kLevelScale = 0.75f;
    static constexpr float kDefaultRedThreshold = 0.8f;
    static constexpr double kMinPollSeconds = 0.01;
    static constexpr double kDesignWidth = 154.0;
    static constexpr double kDesignHeight = 853.0;
    static constexpr double kLedWidth = 84.0;
    static constexpr double kLedHeight = 83.0;
    static constexpr double kLedStep = 70.0; // between columns and between rows

    explicit TWVolumeLevel(QWidget* parent = nullptr);
    // Drops its registrations with the ticker.
    ~TWVolumeLevel() override;

    void setIsLeft(bool isLeft) { isLeft_ = isLeft; }
    bool isLeft() const { return isLeft_; }
    float redThreshold() const { return redThreshold_; }
    void setRedThreshold(float threshold) { redThreshold_ = threshold; }
    float leftValue() const { return leftValue_; }
    float rightValue() const { return rightValue_; }

    // One poll: reads the deck's playing track's channel averages (0 when
    // the deck has no track or it is not playing) and marks the changed LED
    // rows for redisplay.
    void pollForValue();
    // Whether the meter keeps the ticker going: while its deck's track plays
    // or a light is still on. Polls go on whenever the ticker runs.
    bool needsTicks() const { return needsTicks_; }
    // How many polls changed a light count and asked for a repaint.
    int redisplayRequestCount() const { return redisplayRequests_; }
    // How many times the panels beneath were rendered as the backdrop.
    int backdropRenderCount() const { return backdrop_.renderCount(); }
    // How many times the LED pictures were rendered for a new LED size.
    int ledImagePreparationCount() const { return ledImagePreparations_; }

    // --- pure formulas -----------------------------------------------------
    // The light count a poll compares: ⌊12 × clamp(0.75 v, 0, 1) + 0.5⌋.
    static int pollLightCount(float value);
    // LEDs drawn lit for a value: (int)(0.75 v × 12 + 0.5), at most 11.
    static int litLedCount(float value);
    // The first red LED for a threshold: (int)(12 t + 0.5).
    static int redStartLed(float threshold);
    // "GreenLED", "RedLED" or "OffLED" for LED i of a column.
    static const char* ledImageName(int led, int litCount, int redStart);
    // The design fitted into the bounds (y-up).
    static Rect meterFrame(Size bounds);
    // LED i's rectangle of the left or right column (y-up, floored).
    static Rect ledRect(const Rect& frame, int led, bool rightColumn);
    // The band to repaint for a change of the four light counts, or nothing
    // when neither channel's count changed.
    static std::optional<Rect> redisplayBand(int oldLeft, int oldRight, int newLeft, int newRight,
                                             const Rect& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Anchor;
    // The three LED pictures at the LEDs' size in device pixels.
    struct LedImages {
        QSize pixels;
        qreal dpr = 0;
        QImage off, green, red;
    };
    // Renders the LED pictures when the LED size (points × dpr) changed.
    const LedImages& ledImagesFor(QSizeF ledPoints);
    const QImage& ledImage(const char* name) const;
    bool isLeft_ = false;
    float redThreshold_ = kDefaultRedThreshold;
    float leftValue_ = 0.0f;
    float rightValue_ = 0.0f;
    double lastPollTime_ = 0.0;
    int redisplayRequests_ = 0;
    bool needsTicks_ = true;
    LedImages ledImages_;
    PanelsBeneathCache backdrop_; // the panels beneath
    int ledImagePreparations_ = 0;
    // The target the ticker holds weakly: gone with the view.
    std::shared_ptr<Anchor> anchor_;
};

} // namespace tw

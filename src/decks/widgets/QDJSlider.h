#pragma once

// QDJSlider: a slider that draws itself. A vertical slider draws a thin
// light track with a dark level rising from its bottom with the value; a
// horizontal one draws no track at all. Both draw their handle from an
// image: "sliderPinchKnob" for a vertical slider, "sliderPinchKnobHrz" for a
// horizontal one, chosen once when the slider is made (a slider made without
// an orientation is vertical, Qt's default).
//
// Mouse: a press on the handle drags it from where it was taken; a press
// elsewhere on the slider moves the handle's centre there and drags from
// that point. The value and the signals are QSlider's own.
//
// Threads: main thread only.

#include <QImage>
#include <QRectF>
#include <QSlider>

namespace tw {

class QDJSlider : public QSlider {
    Q_OBJECT
public:
    // The track's inset from the top and bottom of the bar rectangle, and its width.
    static constexpr double kTrackInset = 5.0;
    static constexpr double kTrackWidth = 4.0;
    static constexpr double kTrackCornerRadius = 2.0;

    explicit QDJSlider(QWidget* parent = nullptr);
    explicit QDJSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Whether the slider draws its own bar: exactly when it is vertical.
    bool usesCustomTrackImage() const { return orientation() == Qt::Vertical; }

    // The handle image chosen when the slider was made.
    const QImage& handleImage() const { return handleImage_; }

    // Draws the track and its level into `barRect` (Qt coordinates; the
    // slider's own coordinates run downward, so the level rises from the
    // bottom). Draws nothing for a horizontal slider.
    void drawBarInside(QPainter& painter, const QRectF& barRect) const;
    // Draws the handle image whole into `knobRect`.
    void drawKnob(QPainter& painter, const QRectF& knobRect) const;

    // Where the handle is drawn for the current value, in the slider's coordinates.
    QRectF knobRect() const;

    // The level's height in whole points for a track of `barHeight` (the bar
    // rectangle's height; the track is 2 × kTrackInset shorter). An empty
    // range (maximum not above minimum) has no level.
    static int levelHeight(double value, double minimum, double maximum, double barHeight);

    // The handle's rectangle for a slider of `sliderSize` with a handle image
    // of `handleSize` at `fraction` (0 minimum, 1 maximum) of its range: the
    // handle keeps its aspect, narrowed to the slider's thickness when wider,
    // centred across the slider; the maximum is at the top of a vertical
    // slider and at the right of a horizontal one.
    static QRectF knobRectFor(Qt::Orientation orientation, QSizeF sliderSize, QSizeF handleSize,
                              double fraction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setup();
    double fraction() const;
    // The slider value whose handle centre lies at `position` (Qt coordinates).
    int valueAtHandleCentre(QPointF position) const;

    QImage handleImage_;
    // While dragging: the pointer's distance from the handle's centre along the slider.
    double grabOffset_ = 0.0;
};

} // namespace tw

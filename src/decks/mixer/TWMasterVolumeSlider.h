#pragma once

// TWMasterVolumeSlider: the master volume bar, a horizontal slider drawn by
// its cell, TWMasterVolumeSliderCell, from two pieces of artwork: the bar
// ("MasterVolumeBar") filling the slider inset by 3.5 points, and the knob
// ("MasterVolumeKnob") as a square as high as the bar. A press anywhere on
// the bar puts the knob's middle under the pointer; a drag moves it along.
// Any change repaints the whole slider. The value and the signals are
// QSlider's own.
//
// Threads: main thread only.

#include <QImage>
#include <QRectF>
#include <QSlider>

namespace tw {

class TWMasterVolumeSliderCell {
public:
    // The inset of the bar from every side of the slider, in points.
    static constexpr double kBarInset = 3.5;

    TWMasterVolumeSliderCell();

    // The slider's bounds inset by kBarInset on every side.
    static QRectF barAreaRect(const QRectF& bounds);
    // The knob's plain rectangle for the value's place `fraction` (0–1): a
    // square as high as the bar, moving along it.
    static QRectF plainKnobRect(const QRectF& bounds, double fraction);
    // The plain rectangle re-centred on the knob image's size (`imageSize`, points).
    static QRectF knobRectFor(const QRectF& plainKnob, QSizeF imageSize);
    QRectF knobRect(const QRectF& bounds, double fraction) const;

    void drawBarInside(QPainter& painter, const QRectF& bounds) const;
    // The knob image into the square at `knob`'s origin whose side is the bar's height.
    void drawKnob(QPainter& painter, const QRectF& knob, const QRectF& bounds) const;
    bool usesCustomTrackImage() const { return true; }

    const QImage& knobImage() const { return knobImage_; }
    const QImage& barImage() const { return barImage_; }

private:
    QImage knobImage_;
    QImage barImage_;
};

class TWMasterVolumeSlider : public QSlider {
    Q_OBJECT
public:
    explicit TWMasterVolumeSlider(QWidget* parent = nullptr);

    const TWMasterVolumeSliderCell& cell() const { return cell_; }
    // The value's place on the range, 0–1.
    double fraction() const;
    // Where the knob is drawn now.
    QRectF knobRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void moveKnobMiddleTo(double x);

    TWMasterVolumeSliderCell cell_;
};

} // namespace tw

#pragma once

// CoreTextArcView: one line of text drawn along a circle, each glyph turned
// to follow it. Its one use: the printed label a turntable shows for a track
// without album art (jogDialImageWithLOI), the track's name written once
// round a full circle in white on a 500 × 500 transparent image. The view
// only ever renders into that image; it is never placed in a window.
//
// Threads: main thread (it paints with QPainter and lays text out with QTextLayout).

#include "model/TWLibraryOutlineItem.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace tw {

class CoreTextArcView : public QWidget {
public:
    // The text always holds exactly this many characters (grapheme clusters).
    static constexpr int kTextLength = 80;
    static constexpr double kDefaultRadius = 140.0;
    static constexpr double kDefaultFontPixels = 30.0;
    static constexpr double kDefaultArcDegrees = 360.0;
    static constexpr int kLabelImageSide = 500;

    // The view's defaults for a frame of `size`: Liberation Sans 30, white,
    // radius 140, a full circle, centre moved by height × 0.25 − 55.
    explicit CoreTextArcView(QSize size, QWidget* parent = nullptr);

    // The label image of an item: its name round the circle.
    static QImage jogDialImageWithLOI(const TWLibraryOutlineItem& item);

    // The first 80 characters of `text` (cut between characters, never inside
    // one), padded with spaces to exactly 80.
    static QString paddedText(const QString& text);
    // How far each glyph turns from the previous one, radians: half its own
    // width plus half the previous one's, as a share of the line width.
    static std::vector<double> glyphTurns(const std::vector<double>& widths, double lineWidth, double arcRadians);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setArcSize(double degrees) { arcRadians_ = degrees * M_PI / 180.0; }
    double arcSize() const { return arcRadians_ * 180.0 / M_PI; }
    void setRadius(double radius) { radius_ = radius; }
    double radius() const { return radius_; }
    void setShiftH(double shift) { shiftH_ = shift; }
    double shiftH() const { return shiftH_; }
    void setShiftV(double shift) { shiftV_ = shift; }
    double shiftV() const { return shiftV_; }
    void setArcFont(const QFont& font) { font_ = font; }
    const QFont& arcFont() const { return font_; }
    void setColor(const QColor& color) { color_ = color; }
    const QColor& color() const { return color_; }

    // Draws the text round the circle into `painter` over `rect` (y-down
    // pixels of the target; the formulas run y-up inside).
    void drawArc(QPainter& painter, const QRectF& rect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont font_;
    QString text_;
    double radius_ = kDefaultRadius;
    QColor color_ = Qt::white;
    double arcRadians_ = M_PI * 2.0;
    double shiftH_ = 0.0;
    double shiftV_ = 0.0;
};

} // namespace tw

/*
 * Turns a track's mean values into a mirrored waveform image and computes the overlay rectangles
 * drawn on top of it. renderWaveformImage takes one scale for the whole strip, then a level per
 * column, and fills two gradient halves outwards from the centre line. The overlay functions work
 * independently from a fraction of the track and the view's size. Nothing here keeps state between
 * calls.
 */
#include "decks/displays/WaveformDrawing.h"

#include "decks/support/YUpGeometry.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

QColor toQColor(const WaveformRGB& c, float alpha) {
    return QColor::fromRgbF(c.r, c.g, c.b, std::clamp(alpha, 0.0f, 1.0f));
}

// Fills the y-up rectangle with the gradient running from `from` to `to`
// (y-up points in an image `height` high).
void fillColumnHalf(QPainter& painter, const Rect& yUp, double height, const WaveformGradient& gradient,
                    double fromY, double toY) {
    // Both ends are flipped with height − y, so the gradient follows the direction from fromY to
    // toY: up for the upper half, down for the lower.
    const QRectF rect = toQtRect(yUp, height);
    QLinearGradient linear(QPointF(rect.x(), height - fromY), QPointF(rect.x(), height - toY));
    for (const WaveformGradientStop& stop : gradient) {
        linear.setColorAt(std::clamp(stop.location, 0.0f, 1.0f), toQColor(stop.color, stop.alpha));
    }
    painter.fillRect(rect, linear);
}

} // namespace

void TWWF_FadeColor(const WaveformRGB& from, const WaveformRGB& to, WaveformRGB& out, float t) {
    out.r = from.r + (to.r - from.r) * t;
    out.g = from.g + (to.g - from.g) * t;
    out.b = from.b + (to.b - from.b) * t;
}

// At level 0.8, a is 0.5: the column stays opaque up to 0.5 / 0.8 = 0.625 of its height, then
// fades out. At level 0.2, a is −0.1 and the fade starts at alpha 0.9. The two forms meet at level
// 0.3, where the start alpha is 1.
WaveformGradient TWWF_MakeGradient(const WaveformRGB& base, const WaveformRGB& target, float level) {
    const float a = level - kWaveformOpaqueLevelMargin;
    WaveformRGB tip;
    TWWF_FadeColor(base, target, tip, level);
    if (a > 0.0f) {
        WaveformRGB middle;
        TWWF_FadeColor(base, target, middle, a);
        return {{0.0f, base, 1.0f}, {a / level, middle, 1.0f}, {1.0f, tip, 0.0f}};
    }
    return {{0.0f, base, a + 1.0f}, {1.0f, tip, 0.0f}};
}

WaveformScale waveformScale(const std::vector<float>& values, float height) {
    WaveformScale out;
    out.mid = std::floor(height * 0.5f);
    if (values.empty()) {
        return out;
    }
    // Summing in double keeps small values from being lost in a long track's total. A mean of 0.25
    // gives scale 2, so an average column gets level 0.5 and values from 0.5 up are cut to 1.
    double sum = 0.0;
    for (float v : values) {
        sum += v;
    }
    const float mean = float(sum / double(values.size()));
    out.scale = mean > 0.0f ? 0.5f / mean : 1.0f;
    return out;
}

std::optional<float> waveformColumnLevel(float value, float scale) {
    // Written as a negated comparison so that NaN also counts as an empty column. The second check
    // catches a product that comes out as 0.
    if (!(value > 0.0f)) {
        return std::nullopt;
    }
    const float level = std::min(1.0f, value * scale);
    if (!(level > 0.0f)) {
        return std::nullopt;
    }
    return level;
}

QImage renderWaveformImage(const std::vector<float>& values, int height) {
    const int width = int(values.size());
    if (width <= 0 || height <= 0) {
        return {};
    }
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const WaveformScale scale = waveformScale(values, float(height));
    QPainter painter(&image);
    for (int i = 0; i < width; ++i) {
        const std::optional<float> level = waveformColumnLevel(values[std::size_t(i)], scale.scale);
        if (!level) {
            continue;
        }
        // A full level reaches exactly mid in each direction. At height 101 the centre line is 50,
        // so columns span 0 to 100 and the top pixel row stays transparent.
        const double h = double(*level) * scale.mid;
        const double mid = scale.mid;
        fillColumnHalf(painter, Rect{double(i), mid, 1.0, h}, height,
                       TWWF_MakeGradient(kWaveformBaseColor, kWaveformUpperTargetColor, *level), mid,
                       mid + h);
        fillColumnHalf(painter, Rect{double(i), mid - h, 1.0, h}, height,
                       TWWF_MakeGradient(kWaveformBaseColor, kWaveformLowerTargetColor, *level), mid,
                       mid - h);
    }
    return image;
}

// For p = 0.5 and width 301 the strip starts at floor(150.5) − 1 = 149, the line at 150 and the
// refresh strip at 147. At p = 0 the strip starts at −1, outside the view.
Rect waveformPositionStrip(float p, Size bounds) {
    return Rect{std::floor(double(p) * bounds.width) - 1.0, 0.0, 3.0, bounds.height};
}

Rect waveformPositionLine(float p, Size bounds) {
    const Rect strip = waveformPositionStrip(p, bounds);
    return Rect{strip.x + 1.0, 0.0, 1.0, bounds.height};
}

Rect waveformPositionRefreshStrip(float p, Size bounds) {
    const Rect strip = waveformPositionStrip(p, bounds);
    return Rect{strip.x - 2.0, strip.y, strip.width + 4.0, strip.height};
}

Rect waveformCueFlagRect(float p, Size bounds) {
    const double x = double(p) * bounds.width;
    return Rect{x - 4.0, 0.0, 8.0, bounds.height};
}

Rect waveformLoopBox(float f1, float f2, Size bounds) {
    const double x1 = double(f1) * bounds.width;
    const double x2 = double(f2) * bounds.width;
    return Rect{x1, 0.0, x2 - x1, bounds.height};
}

// Both branches give 3 at width 6, so the radius does not jump as a loop grows.
float waveformLoopCornerRadius(float boxWidth) {
    return boxWidth < 6.0f ? boxWidth / 2.0f : 3.0f;
}

std::optional<float> waveformSeekFraction(double x, double width) {
    if (!(width > 0.0) || !std::isfinite(x)) {
        return std::nullopt;
    }
    return float(std::clamp(x / width, 0.0, 1.0));
}

// Unlike waveformSeekFraction this does not clamp: a time past the end gives more than 1, a
// negative time less than 0.
std::optional<float> waveformTimeFraction(float seconds, float lengthSeconds) {
    if (!(lengthSeconds > 0.0f) || !std::isfinite(lengthSeconds)) {
        return std::nullopt;
    }
    const float f = seconds / lengthSeconds;
    if (!std::isfinite(f)) {
        return std::nullopt;
    }
    return f;
}

} // namespace tw

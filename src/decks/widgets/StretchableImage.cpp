/*
 * Builds a resized copy of an image from up to nine separately scaled pieces. stretchPlan does the
 * arithmetic in y-up points and touches no pixels; resize prepares the result's storage, then
 * turns each step's source into y-down pixels and its target into y-down points and draws it. The
 * source image is kept unchanged, so repeated resizes start from the original artwork and scaling
 * losses do not add up.
 */
#include "decks/widgets/StretchableImage.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"
#include "platform/Log.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <exception>

namespace tw {
namespace {

// Where the source is cut, as fractions of its width and height.
constexpr float kLowCut = 0.375f;
// Mirrors the low cut, so opposite corners are equally large and a quarter is left for the middle:
// 24 points split into 9, 6 and 9.
constexpr float kHighCut = 0.625f;

constexpr const char* kDrawFailedMessage = "Failed to lock image in StretchableImage resize\n";

// The float parameters keep plan values in single precision until Rect stores them.
Rect floatRect(float x, float y, float width, float height) {
    return Rect{x, y, width, height};
}

// A source rectangle (y-up, points) in the image's pixels (y-down).
QRectF sourcePixels(const Rect& yUp, const QImage& image) {
    // The flip is done in points and the scaling after it: at ratio 2, the bottom 9 points of a
    // 24-point-high image start at 15 from the top, so at pixel row 30.
    const double scale = image.devicePixelRatio();
    const QRectF points = toQtRect(yUp, imagePointSize(image).height());
    return QRectF(points.topLeft() * scale, points.size() * scale);
}

// Draws the part of `source` within `sourceRect` (pixels) scaled into
// `target`. The part is cut out first so that smooth scaling never blends in
// the neighbouring part's pixels.
void drawPart(QPainter& painter, const QImage& source, const QRectF& sourceRect, const QRectF& target) {
    // Cuts can fall inside a pixel, so the piece is widened to whole pixels and then limited to
    // the image.
    const QRect cut = sourceRect.toAlignedRect() & source.rect();
    if (cut.isEmpty() || target.isEmpty()) {
        return;
    }
    const QImage piece = source.copy(cut);
    // The source rectangle is made relative to the piece but keeps its fraction: a part starting
    // at 6.25 is cut from pixel 6 and read from 0.25.
    painter.drawImage(target, piece, sourceRect.translated(-QPointF(cut.topLeft())));
}

} // namespace

// Works on each axis alone. For a 24-point source, a target of 60 gives l = 9 and r = 51, leaving
// 42 for the edge; a target of 12 gives l = r = 6, so the corners meet in the middle, shrunk
// rather than cropped.
std::vector<StretchStep> stretchPlan(Size source, Size target) {
    const auto ow = static_cast<float>(source.width);
    const auto oh = static_cast<float>(source.height);
    const auto w = static_cast<float>(target.width);
    const auto h = static_cast<float>(target.height);

    const float capW = kLowCut * ow;
    const float capH = kLowCut * oh;
    const float rightX = kHighCut * ow;
    const float topY = kHighCut * oh;
    const float middleW = rightX - capW;
    const float middleH = topY - capH;

    const float halfW = w * 0.5f;
    const float halfH = h * 0.5f;
    const float l = std::min(capW, halfW);
    const float b = std::min(capH, halfH);
    const float r = std::max(w - capW, halfW);
    const float t = std::max(h - capH, halfH);
    // Strict, so a target of exactly two corners (18 for a 24-point source) gets no zero-width
    // edge.
    const bool wideEnough = halfW > l;
    const bool tallEnough = halfH > b;

    std::vector<StretchStep> plan{
        {StretchPart::BottomLeftCorner, floatRect(0, 0, l, b), floatRect(0, 0, capW, capH)},
        {StretchPart::BottomRightCorner, floatRect(r, 0, l, b), floatRect(rightX, 0, capW, capH)},
        {StretchPart::TopLeftCorner, floatRect(0, t, l, b), floatRect(0, topY, capW, capH)},
        {StretchPart::TopRightCorner, floatRect(r, t, l, b), floatRect(rightX, topY, capW, capH)},
    };
    if (wideEnough) {
        plan.push_back({StretchPart::BottomEdge, floatRect(l, 0, r - l, b), floatRect(capW, 0, middleW, capH)});
        plan.push_back({StretchPart::TopEdge, floatRect(l, t, r - l, b), floatRect(capW, topY, middleW, capH)});
    }
    if (tallEnough) {
        plan.push_back({StretchPart::LeftEdge, floatRect(0, b, l, t - b), floatRect(0, capH, capW, middleH)});
        plan.push_back({StretchPart::RightEdge, floatRect(r, b, l, t - b), floatRect(rightX, capH, capW, middleH)});
    }
    if (wideEnough && tallEnough) {
        plan.push_back({StretchPart::Centre, floatRect(l, b, r - l, t - b), floatRect(capW, capH, middleW, middleH)});
    }
    return plan;
}

std::unique_ptr<StretchableImage> StretchableImage::stretchableImage(const QImage& image, QSizeF size) {
    return std::make_unique<StretchableImage>(image, size);
}

StretchableImage::StretchableImage(QImage image, QSizeF size) : origImage_(std::move(image)) {
    resize(size);
}

void StretchableImage::resize(QSizeF size) {
    const double scale = origImage_.isNull() ? 1.0 : origImage_.devicePixelRatio();
    // Rounded up so that a fractional size still fits: 10.5 points need 11 pixels at ratio 1 and
    // 21 at ratio 2.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)),
                       static_cast<int>(std::ceil(size.height() * scale)));
    if (image_.isNull() || image_.size() != pixels) {
        image_ = pixels.isEmpty() ? QImage() : QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set on the image, the painter below takes its coordinates in points.
        image_.setDevicePixelRatio(scale);
        image_.fill(Qt::transparent);
    }

    QPainter painter;
    if (image_.isNull() || !painter.begin(&image_)) {
        platformLog(LogLevel::Console, kDrawFailedMessage);
        return;
    }
    try {
        // Source mode replaces pixels, alpha included. Storage of an unchanged size is not cleared
        // first, so blending would let the previous drawing show through translucent artwork.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF sourcePoints = imagePointSize(origImage_);
        const Size source{sourcePoints.width(), sourcePoints.height()};
        for (const StretchStep& step : stretchPlan(source, Size{size.width(), size.height()})) {
            drawPart(painter, origImage_, sourcePixels(step.source, origImage_), toQtRect(step.target, size.height()));
        }
    } catch (const std::exception&) {
        platformLog(LogLevel::Console, kDrawFailedMessage);
    }
    // Also reached after a caught exception, in which case the parts drawn so far stay in the
    // result.
    painter.end();
}

} // namespace tw

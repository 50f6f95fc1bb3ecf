#pragma once

// The application's images, looked up by name the way the views name them
// ("playbtn", "sliderPinchKnob.png", …). Every image is our own artwork: an
// SVG file in the images/ folder beside this file, compiled into the
// program's resources under ":/images/<name>.svg". A name's ".png" or ".tiff"
// ending is ignored. A name with no artwork answers a null image, which draws
// nothing.
//
// Images are rendered once at twice their design size (device pixel ratio 2,
// so they stay crisp when scaled up) and kept; `size()` / devicePixelRatio
// gives the design size in points.
//
// Threads: any (the cache is guarded by a mutex).

#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <string_view>

class QPainter;

namespace tw {

QImage imageNamed(std::string_view name);

// The named artwork rendered straight at `pixels` (device pixels, device
// pixel ratio 1), for a view that keeps its images at the size it shows
// them. Not cached: the caller keeps what it needs. Null for a name with no
// artwork or an empty size.
QImage imageNamedAtPixels(std::string_view name, QSize pixels);

// The image's size in points (its design size); empty for a null image.
QSizeF imagePointSize(const QImage& image);

// Draws the whole image scaled into `target` with source-over compositing at
// the given opacity; a null image draws nothing.
void drawImageInRect(QPainter& painter, const QImage& image, const QRectF& target, double opacity = 1.0);

// Draws the whole image as large as it fits in `bounds`, keeping its
// proportions, centred; a null image draws nothing.
void drawImageFitted(QPainter& painter, const QImage& image, const QRectF& bounds);

} // namespace tw

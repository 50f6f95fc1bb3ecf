/*
 * Finds SVG artwork in the program's resources and renders it to images. imageNamed works at a
 * fixed scale and keeps its results, while imageNamedAtPixels renders afresh at the size asked
 * for. Both reduce the name to its base first, and the drawing helpers at the end scale a finished
 * image into a rectangle.
 */
#include "decks/support/ImageNamed.h"

#include "model/Utils.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <map>
#include <mutex>
#include <string>

namespace tw {
namespace {

constexpr double kRenderScale = 2.0;

std::string baseName(std::string_view name) {
    for (std::string_view ending : {".png", ".tiff", ".tif", ".svg"}) {
        // The strict comparison leaves a name that is nothing but an ending untouched. One ending
        // at most is removed: "a.svg.png" becomes "a.svg".
        if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending) {
            name.remove_suffix(ending.size());
            break;
        }
    }
    return std::string(name);
}

QString artworkPath(const std::string& base) {
    return QStringLiteral(":/images/") + QString::fromStdString(base) + QStringLiteral(".svg");
}

QImage renderAt(QSvgRenderer& renderer, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The artwork is stretched over the full pixel area, so a size with other proportions distorts
    // it.
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return image;
}

QImage render(const std::string& base) {
    const QString path = artworkPath(base);
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    if (!renderer.isValid()) {
        return {};
    }
    const QSize designSize = renderer.defaultSize();
    // A 40 x 20 design becomes 80 x 40 pixels, which count as 40 x 20 points once the ratio is
    // set. That happens after painting, so the painter works in plain pixels.
    QImage image(designSize * kRenderScale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    image.setDevicePixelRatio(kRenderScale);
    return image;
}

} // namespace

QImage imageNamed(std::string_view name) {
    static std::mutex mutex;
    static std::map<std::string, QImage, std::less<>> cache;
    const std::string base = baseName(name);
    // Held while rendering too, so two threads asking for the same name do not both render it.
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(base); it != cache.end()) {
        return it->second;
    }
    QImage image = render(base);
    // A null image is kept as well, so a name without artwork is looked up in the resources once.
    cache.emplace(base, image);
    return image;
}

QImage imageNamedAtPixels(std::string_view name, QSize pixels) {
    if (pixels.isEmpty()) {
        return {};
    }
    const QString path = artworkPath(baseName(name));
    if (!QFile::exists(path)) {
        return {};
    }
    QSvgRenderer renderer(path);
    return renderer.isValid() ? renderAt(renderer, pixels) : QImage();
}

QSizeF imagePointSize(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    return QSizeF(image.size()) / image.devicePixelRatio();
}

void drawImageInRect(QPainter& painter, const QImage& image, const QRectF& target, double opacity) {
    if (image.isNull() || target.isEmpty()) {
        return;
    }
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Replaces the painter's current opacity instead of multiplying with it; the restore below
    // gives the caller its own settings back.
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The source rectangle counts pixels, not points. At ratio 2 the point size would pick out
    // just the upper left quarter.
    painter.drawImage(target, image, QRectF(QPointF(0, 0), QSizeF(image.size())));
    painter.restore();
}

void drawImageFitted(QPainter& painter, const QImage& image, const QRectF& bounds) {
    const QSizeF size = imagePointSize(image);
    const Rect fitted = Utils::proportionallyFitSize(Size{size.width(), size.height()},
                                                     Rect{bounds.x(), bounds.y(), bounds.width(), bounds.height()});
    drawImageInRect(painter, image, QRectF(fitted.x, fitted.y, fitted.width, fitted.height));
}

} // namespace tw

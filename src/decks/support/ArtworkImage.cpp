/*
 * Turns a library item's artwork into a QImage: encoded data goes through Qt's decoder, while raw
 * bitmaps are compared by area and the largest one with enough bytes is copied pixel by pixel.
 */
#include "decks/support/ArtworkImage.h"

namespace tw {

QImage artworkToImage(const TWLibraryOutlineItem::Artwork& art) {
    if (!art) {
        return {};
    }
    if (art->isEncoded()) {
        QImage image;
        image.loadFromData(art->encoded.data(), int(art->encoded.size()));
        return image;
    }
    const ArtworkBitmap* best = nullptr;
    for (const ArtworkBitmap& bitmap : art->bitmaps) {
        if (bitmap.argbPremultiplied.size() >= std::size_t(bitmap.width) * bitmap.height * 4 &&
            (!best || bitmap.width * bitmap.height > best->width * best->height)) {
            best = &bitmap;
        }
    }
    if (!best || best->width == 0 || best->height == 0) {
        return {};
    }
    QImage image(int(best->width), int(best->height), QImage::Format_ARGB32_Premultiplied);
    const std::uint8_t* p = best->argbPremultiplied.data();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, p += 4) {
            // The bytes come as alpha, red, green, blue; qRgba packs them into Qt's pixel value
            // whatever the machine's byte order.
            line[x] = qRgba(p[1], p[2], p[3], p[0]);
        }
    }
    return image;
}

} // namespace tw

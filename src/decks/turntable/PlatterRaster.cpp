#include "decks/turntable/PlatterRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tw::Platter {

namespace {

constexpr int kFixedShift = 16;
constexpr std::int64_t kFixedOne = std::int64_t(1) << kFixedShift;

// Two 8-bit channels at once, weighted by w (0..256).
inline std::uint32_t lerpPixel(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    const std::uint32_t rb = ((a & 0x00ff00ffu) * (256 - w) + (b & 0x00ff00ffu) * w) >> 8;
    const std::uint32_t ag = (((a >> 8) & 0x00ff00ffu) * (256 - w) + ((b >> 8) & 0x00ff00ffu) * w) >> 8;
    return (rb & 0x00ff00ffu) | ((ag & 0x00ff00ffu) << 8);
}

// Source-over of premultiplied pixels.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    const std::uint32_t alpha = src >> 24;
    if (alpha == 255) {
        return src;
    }
    if (alpha == 0) {
        return dst;
    }
    const std::uint32_t inverse = 255 - alpha;
    std::uint32_t rb = (dst & 0x00ff00ffu) * inverse;
    rb = ((rb + ((rb >> 8) & 0x00ff00ffu) + 0x00800080u) >> 8) & 0x00ff00ffu;
    std::uint32_t ag = ((dst >> 8) & 0x00ff00ffu) * inverse;
    ag = ((ag + ((ag >> 8) & 0x00ff00ffu) + 0x00800080u)) & 0xff00ff00u;
    return src + (rb | ag);
}

// The label's pixels, read without a call per pixel.
struct Source {
    const std::uint8_t* bits;
    qsizetype stride;
    int width;
    int height;
    std::uint32_t at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return 0;
        }
        return reinterpret_cast<const std::uint32_t*>(bits + y * stride)[x];
    }
};

} // namespace

bool isOpaqueDisc(const QImage& image, double radius) {
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) {
        return false;
    }
    const double cx = image.width() / 2.0;
    const double cy = image.height() / 2.0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const double dx = x + 0.5 - cx;
            const double dy = y + 0.5 - cy;
            if (dx * dx + dy * dy <= radius * radius && (row[x] >> 24) != 255) {
                return false;
            }
        }
    }
    return true;
}

void blendRotated(QImage& dest, const QImage& label, double radians, QPointF centre, double radius,
                  Sampling sampling, bool opaque) {
    if (dest.isNull() || label.isNull() || radius <= 0.0 || dest.format() != QImage::Format_ARGB32_Premultiplied ||
        label.format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    const Source src{label.constBits(), label.bytesPerLine(), label.width(), label.height()};
    const bool bilinear = sampling == Sampling::Bilinear;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    // The label's centre in its own pixel space. Bilinear samples sit on
    // pixel centres (half a pixel in); a nearest sample takes the pixel the
    // point falls in.
    const double inset = bilinear ? 0.5 : 0.0;
    const double labelCx = src.width / 2.0 - inset;
    const double labelCy = src.height / 2.0 - inset;
    const int top = std::max(0, int(std::floor(centre.y() - radius)));
    const int bottom = std::min(dest.height() - 1, int(std::ceil(centre.y() + radius)));
    const std::int64_t stepU = std::llround(c * double(kFixedOne));
    const std::int64_t stepV = std::llround(-s * double(kFixedOne));
    const int lastX = src.width - 1;
    const int lastY = src.height - 1;
    std::uint8_t* destBits = dest.bits();
    const qsizetype destStride = dest.bytesPerLine();
    for (int y = top; y <= bottom; ++y) {
        const double dy = y + 0.5 - centre.y();
        const double span = radius * radius - dy * dy;
        if (span < 0.0) {
            continue;
        }
        const double half = std::sqrt(span);
        const int left = std::max(0, int(std::ceil(centre.x() - half - 0.5)));
        const int right = std::min(dest.width() - 1, int(std::floor(centre.x() + half - 0.5)));
        if (left > right) {
            continue;
        }
        // Screen-clockwise turn by θ in y-down coordinates; its inverse maps
        // a destination pixel back into the label.
        const double dx = left + 0.5 - centre.x();
        std::int64_t u = std::llround((c * dx + s * dy + labelCx) * double(kFixedOne));
        std::int64_t v = std::llround((-s * dx + c * dy + labelCy) * double(kFixedOne));
        auto* row = reinterpret_cast<std::uint32_t*>(destBits + y * destStride);
        if (!bilinear && opaque) {
            for (int x = left; x <= right; ++x, u += stepU, v += stepV) {
                const int sx = int(u >> kFixedShift);
                const int sy = int(v >> kFixedShift);
                row[x] = (unsigned(sx) < unsigned(src.width) && unsigned(sy) < unsigned(src.height))
                             ? reinterpret_cast<const std::uint32_t*>(src.bits + sy * src.stride)[sx]
                             : row[x];
            }
            continue;
        }
        if (!bilinear) {
            for (int x = left; x <= right; ++x, u += stepU, v += stepV) {
                const int sx = int(u >> kFixedShift);
                const int sy = int(v >> kFixedShift);
                const std::uint32_t pixel =
                    (unsigned(sx) < unsigned(src.width) && unsigned(sy) < unsigned(src.height))
                        ? reinterpret_cast<const std::uint32_t*>(src.bits + sy * src.stride)[sx]
                        : 0u;
                row[x] = over(pixel, row[x]);
            }
            continue;
        }
        for (int x = left; x <= right; ++x, u += stepU, v += stepV) {
            const int x0 = int(u >> kFixedShift);
            const int y0 = int(v >> kFixedShift);
            const auto wx = std::uint32_t((u >> (kFixedShift - 8)) & 0xff);
            const auto wy = std::uint32_t((v >> (kFixedShift - 8)) & 0xff);
            std::uint32_t tl, tr, bl, br;
            if (x0 >= 0 && y0 >= 0 && x0 < lastX && y0 < lastY) {
                const auto* p0 = reinterpret_cast<const std::uint32_t*>(src.bits + y0 * src.stride) + x0;
                const auto* p1 = reinterpret_cast<const std::uint32_t*>(src.bits + (y0 + 1) * src.stride) + x0;
                tl = p0[0];
                tr = p0[1];
                bl = p1[0];
                br = p1[1];
            } else {
                tl = src.at(x0, y0);
                tr = src.at(x0 + 1, y0);
                bl = src.at(x0, y0 + 1);
                br = src.at(x0 + 1, y0 + 1);
            }
            const std::uint32_t top2 = lerpPixel(tl, tr, wx);
            const std::uint32_t bottom2 = lerpPixel(bl, br, wx);
            row[x] = over(lerpPixel(top2, bottom2, wy), row[x]);
        }
    }
}

void copyRect(QImage& into, const QImage& from, const QRect& rect) {
    const QRect r = rect.intersected(into.rect()).intersected(from.rect());
    if (r.isEmpty() || into.format() != from.format() || into.depth() != 32) {
        return;
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::memcpy(into.scanLine(y) + r.left() * 4, from.constScanLine(y) + r.left() * 4, size_t(r.width()) * 4);
    }
}

void blendRect(QImage& into, const QImage& from, const QRect& rect, QPoint offset) {
    const QRect r = rect.intersected(from.rect()).intersected(into.rect().translated(-offset));
    if (r.isEmpty() || into.format() != QImage::Format_ARGB32_Premultiplied ||
        from.format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(from.constScanLine(y));
        auto* d = reinterpret_cast<std::uint32_t*>(into.scanLine(y + offset.y())) + offset.x();
        for (int x = r.left(); x <= r.right(); ++x) {
            d[x] = over(s[x], d[x]);
        }
    }
}

std::vector<QRect> paintedTiles(const QImage& image, int tile) {
    std::vector<QRect> rects;
    if (image.isNull() || tile <= 0 || image.depth() != 32) {
        return rects;
    }
    for (int top = 0; top < image.height(); top += tile) {
        const int bottom = std::min(image.height(), top + tile);
        QRect run;
        for (int left = 0; left < image.width(); left += tile) {
            const int right = std::min(image.width(), left + tile);
            bool painted = false;
            for (int y = top; y < bottom && !painted; ++y) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
                for (int x = left; x < right; ++x) {
                    if ((row[x] >> 24) != 0) {
                        painted = true;
                        break;
                    }
                }
            }
            const QRect cell(left, top, right - left, bottom - top);
            if (painted) {
                run = run.isNull() ? cell : run.united(cell);
            } else if (!run.isNull()) {
                rects.push_back(run);
                run = QRect();
            }
        }
        if (!run.isNull()) {
            rects.push_back(run);
        }
    }
    return rects;
}

} // namespace tw::Platter

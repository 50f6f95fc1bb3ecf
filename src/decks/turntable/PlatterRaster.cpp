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

// Floor and ceiling of a / b for b != 0, whatever the signs.
inline std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}
inline std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// The steps k = first..last of a row (inclusive; empty when first > last).
struct Run {
    int first = 0;
    int last = -1;
    bool empty() const { return first > last; }
    Run operator&(const Run& other) const {
        return Run{std::max(first, other.first), std::min(last, other.last)};
    }
};

// The steps k in 0..count-1 for which p + k·step lies in [lo, hi): the
// whole test a pixel would make, done once for the row.
inline Run runWithin(std::int64_t p, std::int64_t step, std::int64_t lo, std::int64_t hi, int count) {
    if (hi <= lo) {
        return Run{};
    }
    std::int64_t first = 0;
    std::int64_t last = count - 1;
    if (step == 0) {
        return (p >= lo && p < hi) ? Run{0, count - 1} : Run{};
    }
    if (step > 0) {
        first = std::max(first, ceilDiv(lo - p, step));
        last = std::min(last, floorDiv(hi - 1 - p, step));
    } else {
        first = std::max(first, ceilDiv(hi - 1 - p, step));
        last = std::min(last, floorDiv(lo - p, step));
    }
    if (first > last) {
        return Run{};
    }
    return Run{int(first), int(last)};
}

inline const std::uint32_t* sourceRow(const Source& src, std::int64_t v) {
    return reinterpret_cast<const std::uint32_t*>(src.bits + (v >> kFixedShift) * src.stride);
}

// The nearest samples of `run` replace the row's pixels; every sample lies
// inside the label.
void copyNearest(std::uint32_t* row, const Source& src, std::int64_t u, std::int64_t v, std::int64_t stepU,
                 std::int64_t stepV, Run run) {
    u += run.first * stepU;
    v += run.first * stepV;
    for (int k = run.first; k <= run.last; ++k, u += stepU, v += stepV) {
        row[k] = sourceRow(src, v)[u >> kFixedShift];
    }
}

// The nearest samples of `run` go over the row's pixels.
void blendNearest(std::uint32_t* row, const Source& src, std::int64_t u, std::int64_t v, std::int64_t stepU,
                  std::int64_t stepV, Run run) {
    u += run.first * stepU;
    v += run.first * stepV;
    for (int k = run.first; k <= run.last; ++k, u += stepU, v += stepV) {
        row[k] = over(sourceRow(src, v)[u >> kFixedShift], row[k]);
    }
}

inline std::uint32_t bilinearSample(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                                    std::int64_t u, std::int64_t v) {
    const auto wx = std::uint32_t((u >> (kFixedShift - 8)) & 0xff);
    const auto wy = std::uint32_t((v >> (kFixedShift - 8)) & 0xff);
    return lerpPixel(lerpPixel(tl, tr, wx), lerpPixel(bl, br, wx), wy);
}

// Four samples a pixel over `run`, all of them inside the label.
void blendBilinear(std::uint32_t* row, const Source& src, std::int64_t u, std::int64_t v, std::int64_t stepU,
                   std::int64_t stepV, Run run) {
    u += run.first * stepU;
    v += run.first * stepV;
    for (int k = run.first; k <= run.last; ++k, u += stepU, v += stepV) {
        const std::uint32_t* p0 = sourceRow(src, v) + (u >> kFixedShift);
        const auto* p1 =
            reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(p0) + src.stride);
        row[k] = over(bilinearSample(p0[0], p0[1], p1[0], p1[1], u, v), row[k]);
    }
}

// The same where some of the four samples may fall outside the label.
void blendBilinearChecked(std::uint32_t* row, const Source& src, std::int64_t u, std::int64_t v,
                          std::int64_t stepU, std::int64_t stepV, Run run) {
    u += run.first * stepU;
    v += run.first * stepV;
    for (int k = run.first; k <= run.last; ++k, u += stepU, v += stepV) {
        const int x0 = int(u >> kFixedShift);
        const int y0 = int(v >> kFixedShift);
        row[k] = over(bilinearSample(src.at(x0, y0), src.at(x0 + 1, y0), src.at(x0, y0 + 1),
                                     src.at(x0 + 1, y0 + 1), u, v),
                      row[k]);
    }
}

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
                  Sampling sampling, bool opaque, const QImage* beneath, double hole) {
    if (dest.isNull() || label.isNull() || radius <= 0.0 ||
        dest.format() != QImage::Format_ARGB32_Premultiplied ||
        label.format() != QImage::Format_ARGB32_Premultiplied) {
        return;
    }
    if (beneath && (beneath->size() != dest.size() || beneath->format() != dest.format())) {
        beneath = nullptr;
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
    const std::int64_t width = std::int64_t(src.width) * kFixedOne;
    const std::int64_t height = std::int64_t(src.height) * kFixedOne;
    std::uint8_t* destBits = dest.bits();
    const qsizetype destStride = dest.bytesPerLine();
    // One run of a row, left..right: the pixels whose samples are taken.
    const auto segment = [&](int y, double dy, int left, int right) {
        if (left > right) {
            return;
        }
        // Screen-clockwise turn by θ in y-down coordinates; its inverse maps
        // a destination pixel back into the label.
        const double dx = left + 0.5 - centre.x();
        const std::int64_t u = std::llround((c * dx + s * dy + labelCx) * double(kFixedOne));
        const std::int64_t v = std::llround((-s * dx + c * dy + labelCy) * double(kFixedOne));
        const int count = right - left + 1;
        auto* row = reinterpret_cast<std::uint32_t*>(destBits + y * destStride) + left;
        if (beneath) {
            std::memcpy(row, beneath->constScanLine(y) + qsizetype(left) * 4, size_t(count) * 4);
        }
        if (!bilinear) {
            // Where the sample lies outside the label it counts as
            // transparent: those pixels stay as they are.
            const Run inside = runWithin(u, stepU, 0, width, count) & runWithin(v, stepV, 0, height, count);
            if (inside.empty()) {
                return;
            }
            if (opaque) {
                copyNearest(row, src, u, v, stepU, stepV, inside);
            } else {
                blendNearest(row, src, u, v, stepU, stepV, inside);
            }
            return;
        }
        // Some of the four samples lie inside the label on `touched`; all of
        // them on `inner`, where they are read without a check.
        const Run touched =
            runWithin(u, stepU, -kFixedOne, width, count) & runWithin(v, stepV, -kFixedOne, height, count);
        if (touched.empty()) {
            return;
        }
        const Run inner = runWithin(u, stepU, 0, width - kFixedOne, count) &
                          runWithin(v, stepV, 0, height - kFixedOne, count);
        if (inner.empty()) {
            blendBilinearChecked(row, src, u, v, stepU, stepV, touched);
            return;
        }
        blendBilinearChecked(row, src, u, v, stepU, stepV, Run{touched.first, inner.first - 1});
        blendBilinear(row, src, u, v, stepU, stepV, inner);
        blendBilinearChecked(row, src, u, v, stepU, stepV, Run{inner.last + 1, touched.last});
    };
    for (int y = top; y <= bottom; ++y) {
        const double dy = y + 0.5 - centre.y();
        const double span = radius * radius - dy * dy;
        if (span < 0.0) {
            continue;
        }
        const double half = std::sqrt(span);
        const int left = std::max(0, int(std::ceil(centre.x() - half - 0.5)));
        const int right = std::min(dest.width() - 1, int(std::floor(centre.x() + half - 0.5)));
        const double holeSpan = hole * hole - dy * dy;
        if (holeSpan <= 0.0) {
            segment(y, dy, left, right);
            continue;
        }
        // The row crosses the hole: the runs on either side of it.
        const double holeHalf = std::sqrt(holeSpan);
        segment(y, dy, left, std::min(right, int(std::ceil(centre.x() - holeHalf - 0.5)) - 1));
        segment(y, dy, std::max(left, int(std::floor(centre.x() + holeHalf - 0.5)) + 1), right);
    }
}

Ring paintedRing(const QImage& image, double radius) {
    if (image.isNull() || image.depth() != 32) {
        return Ring{};
    }
    Ring ring{radius, 0.0};
    const double cx = image.width() / 2.0;
    const double cy = image.height() / 2.0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        const double dy = y + 0.5 - cy;
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] >> 24) == 0) {
                continue;
            }
            const double dx = x + 0.5 - cx;
            const double r = std::sqrt(dx * dx + dy * dy);
            if (r <= radius) {
                ring.inner = std::min(ring.inner, r);
                ring.outer = std::max(ring.outer, r);
            }
        }
    }
    if (ring.inner > ring.outer) {
        return Ring{0.0, 0.0};
    }
    return ring;
}

void copyRect(QImage& into, const QImage& from, const QRect& rect) {
    const QRect r = rect.intersected(into.rect()).intersected(from.rect());
    if (r.isEmpty() || into.format() != from.format() || into.depth() != 32) {
        return;
    }
    for (int y = r.top(); y <= r.bottom(); ++y) {
        std::memcpy(into.scanLine(y) + r.left() * 4, from.constScanLine(y) + r.left() * 4,
                    size_t(r.width()) * 4);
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

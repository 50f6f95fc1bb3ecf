#include "decks/turntable/PlatterRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Source-over of four premultiplied pixels: the same arithmetic as `over`,
// in 16-bit lanes (the same results to the bit, without its branches).
inline __m128i overFour(__m128i src, __m128i dst) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    const auto weighed = [&](__m128i d, __m128i s) {
        // Each pixel's alpha (its fourth 16-bit lane) in all four of its lanes.
        __m128i alpha = _mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3));
        alpha = _mm_shufflehi_epi16(alpha, _MM_SHUFFLE(3, 3, 3, 3));
        const __m128i x = _mm_mullo_epi16(d, _mm_sub_epi16(full, alpha));
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), half), 8);
    };
    const __m128i low = weighed(_mm_unpacklo_epi8(dst, zero), _mm_unpacklo_epi8(src, zero));
    const __m128i high = weighed(_mm_unpackhi_epi8(dst, zero), _mm_unpackhi_epi8(src, zero));
    return _mm_add_epi8(src, _mm_packus_epi16(low, high));
}
#endif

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

// The nearest samples of `run` go over `under`'s pixels into the row's
// (`under` may be the row itself).
void blendNearest(std::uint32_t* row, const std::uint32_t* under, const Source& src, std::int64_t u,
                  std::int64_t v, std::int64_t stepU, std::int64_t stepV, Run run) {
    u += run.first * stepU;
    v += run.first * stepV;
    int k = run.first;
#if defined(__SSE2__)
    // Four at a time; each sample is looked up on its own.
    for (; k + 3 <= run.last; k += 4) {
        const std::uint32_t s0 = sourceRow(src, v)[u >> kFixedShift];
        const std::uint32_t s1 = sourceRow(src, v + stepV)[(u + stepU) >> kFixedShift];
        const std::uint32_t s2 = sourceRow(src, v + 2 * stepV)[(u + 2 * stepU) >> kFixedShift];
        const std::uint32_t s3 = sourceRow(src, v + 3 * stepV)[(u + 3 * stepU) >> kFixedShift];
        u += 4 * stepU;
        v += 4 * stepV;
        const __m128i samples = _mm_set_epi32(int(s3), int(s2), int(s1), int(s0));
        const __m128i beneath = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + k), overFour(samples, beneath));
    }
#endif
    for (; k <= run.last; ++k, u += stepU, v += stepV) {
        row[k] = over(sourceRow(src, v)[u >> kFixedShift], under[k]);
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

namespace {

// The runs of the rows of `dest` inside the ring between `hole` and `radius`
// about `centre`: fn(y, dy, left, right) for each, dy the row's centre from
// `centre`, left..right inclusive (never empty).
template <typename Fn>
void forEachRingRun(const QImage& dest, QPointF centre, double radius, double hole, Fn&& fn) {
    const int top = std::max(0, int(std::floor(centre.y() - radius)));
    const int bottom = std::min(dest.height() - 1, int(std::ceil(centre.y() + radius)));
    const auto run = [&](int y, double dy, int left, int right) {
        if (left <= right) {
            fn(y, dy, left, right);
        }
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
            run(y, dy, left, right);
            continue;
        }
        // The row crosses the hole: the runs on either side of it.
        const double holeHalf = std::sqrt(holeSpan);
        run(y, dy, left, std::min(right, int(std::ceil(centre.x() - holeHalf - 0.5)) - 1));
        run(y, dy, std::max(left, int(std::floor(centre.x() + holeHalf - 0.5)) + 1), right);
    }
}

// Rounds half away from zero, as std::llround, without a library call.
inline std::int64_t roundToInt(double x) {
    return std::int64_t(x >= 0.0 ? x + 0.5 : x - 0.5);
}

// The label turned onto the rows of `dest`: one run of a row at a time.
class TurnedLabel {
public:
    TurnedLabel(QImage& dest, const QImage& label, double radians, QPointF centre, Sampling sampling, bool opaque,
                const QImage* beneath)
        : src_{label.constBits(), label.bytesPerLine(), label.width(), label.height()},
          bilinear_(sampling == Sampling::Bilinear), opaque_(opaque), beneath_(beneath),
          c_(std::cos(radians)), s_(std::sin(radians)), centre_(centre),
          // The label's centre in its own pixel space. Bilinear samples sit
          // on pixel centres (half a pixel in); a nearest sample takes the
          // pixel the point falls in.
          labelCx_(src_.width / 2.0 - (bilinear_ ? 0.5 : 0.0)),
          labelCy_(src_.height / 2.0 - (bilinear_ ? 0.5 : 0.0)),
          stepU_(roundToInt(c_ * double(kFixedOne))), stepV_(roundToInt(-s_ * double(kFixedOne))),
          width_(std::int64_t(src_.width) * kFixedOne), height_(std::int64_t(src_.height) * kFixedOne),
          destBits_(dest.bits()), destStride_(dest.bytesPerLine()) {}

    // The pixels left..right of row y (dy: the row's centre from the
    // centre), stepped from pixel `from` (at most `left`), where the ring's
    // run of the row starts: a piece of a run gets the samples of the whole.
    void operator()(int y, double dy, int left, int right, int from) const {
        // Screen-clockwise turn by θ in y-down coordinates; its inverse maps
        // a destination pixel back into the label.
        const double dx = from + 0.5 - centre_.x();
        const std::int64_t u = roundToInt((c_ * dx + s_ * dy + labelCx_) * double(kFixedOne)) +
                               (left - from) * stepU_;
        const std::int64_t v = roundToInt((-s_ * dx + c_ * dy + labelCy_) * double(kFixedOne)) +
                               (left - from) * stepV_;
        const int count = right - left + 1;
        auto* row = reinterpret_cast<std::uint32_t*>(destBits_ + y * destStride_) + left;
        const auto* under =
            beneath_ ? reinterpret_cast<const std::uint32_t*>(beneath_->constScanLine(y)) + left : row;
        if (!bilinear_) {
            // Where the sample lies outside the label it counts as
            // transparent: those pixels show what lies beneath.
            const Run inside =
                runWithin(u, stepU_, 0, width_, count) & runWithin(v, stepV_, 0, height_, count);
            if (beneath_) {
                const int before = inside.empty() ? count : inside.first;
                std::memcpy(row, under, size_t(before) * 4);
                if (inside.empty()) {
                    return;
                }
                std::memcpy(row + inside.last + 1, under + inside.last + 1,
                            size_t(count - 1 - inside.last) * 4);
            }
            if (inside.empty()) {
                return;
            }
            if (opaque_) {
                copyNearest(row, src_, u, v, stepU_, stepV_, inside);
            } else {
                blendNearest(row, under, src_, u, v, stepU_, stepV_, inside);
            }
            return;
        }
        if (beneath_) {
            std::memcpy(row, under, size_t(count) * 4);
        }
        // Some of the four samples lie inside the label on `touched`; all of
        // them on `inner`, where they are read without a check.
        const Run touched = runWithin(u, stepU_, -kFixedOne, width_, count) &
                            runWithin(v, stepV_, -kFixedOne, height_, count);
        if (touched.empty()) {
            return;
        }
        const Run inner = runWithin(u, stepU_, 0, width_ - kFixedOne, count) &
                          runWithin(v, stepV_, 0, height_ - kFixedOne, count);
        if (inner.empty()) {
            blendBilinearChecked(row, src_, u, v, stepU_, stepV_, touched);
            return;
        }
        blendBilinearChecked(row, src_, u, v, stepU_, stepV_, Run{touched.first, inner.first - 1});
        blendBilinear(row, src_, u, v, stepU_, stepV_, inner);
        blendBilinearChecked(row, src_, u, v, stepU_, stepV_, Run{inner.last + 1, touched.last});
    }

private:
    Source src_;
    bool bilinear_;
    bool opaque_;
    const QImage* beneath_;
    double c_, s_;
    QPointF centre_;
    double labelCx_, labelCy_;
    std::int64_t stepU_, stepV_, width_, height_;
    std::uint8_t* destBits_;
    qsizetype destStride_;
};

bool usable(const QImage& dest, const QImage& label) {
    return !dest.isNull() && !label.isNull() && dest.format() == QImage::Format_ARGB32_Premultiplied &&
           label.format() == QImage::Format_ARGB32_Premultiplied;
}

// The sector (0..kSectorCount-1) of the direction `radians` (any value).
inline int sectorOf(double radians) {
    const double turns = radians / (2.0 * M_PI);
    const int sector = int(std::floor((turns - std::floor(turns)) * kSectorCount));
    return std::clamp(sector, 0, kSectorCount - 1);
}

// Calls visit(dx, dy) with the offset from the picture's centre to the
// centre of each pixel that has paint, row by row, until visit answers false.
template <class Visit>
void forEachPaintedPixel(const QImage& image, Visit&& visit) {
    const double cx = image.width() / 2.0;
    const double cy = image.height() / 2.0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        const double dy = y + 0.5 - cy;
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] >> 24) != 0 && !visit(x + 0.5 - cx, dy)) {
                return;
            }
        }
    }
}

} // namespace

void blendRotated(QImage& dest, const QImage& label, double radians, QPointF centre, double radius,
                  Sampling sampling, bool opaque, const QImage* beneath, double hole, std::vector<Span>* changed) {
    if (!usable(dest, label) || radius <= 0.0) {
        return;
    }
    if (beneath && (beneath->size() != dest.size() || beneath->format() != dest.format())) {
        beneath = nullptr;
    }
    const TurnedLabel turned(dest, label, radians, centre, sampling, opaque, beneath);
    forEachRingRun(dest, centre, radius, hole,
                   [&](int y, double dy, int left, int right) {
                       turned(y, dy, left, right, left);
                       if (changed) {
                           changed->push_back(Span{y, left, right - left + 1});
                       }
                   });
}

Sectors paintedSectors(const QImage& label) {
    Sectors sectors;
    if (label.isNull() || label.depth() != 32) {
        return sectors;
    }
    // A nearest sample falls in the pixel it is taken from, a bilinear one
    // within a pixel of it on each axis: every sample that may read a
    // painted pixel lies within this of the pixel's centre.
    constexpr double kReachPixels = 1.5;
    forEachPaintedPixel(label, [&sectors](double dx, double dy) {
        const double r = std::hypot(dx, dy);
        if (r <= kReachPixels) {
            sectors.set();
            return false;
        }
        const double angle = std::atan2(dy, dx);
        const double reach = std::asin(kReachPixels / r);
        const int first = sectorOf(angle - reach);
        const int count = (sectorOf(angle + reach) - first + kSectorCount) % kSectorCount;
        for (int k = 0; k <= count; ++k) {
            sectors.set(size_t((first + k) % kSectorCount));
        }
        return true;
    });
    return sectors;
}

std::vector<SectorRun> sectorRuns(const QImage& dest, QPointF centre, double radius, double hole) {
    std::vector<SectorRun> runs;
    if (dest.isNull() || radius <= 0.0) {
        return runs;
    }
    forEachRingRun(dest, centre, radius, hole, [&](int y, double dy, int left, int right) {
        int start = left;
        int sector = sectorOf(std::atan2(dy, left + 0.5 - centre.x()));
        for (int x = left + 1; x <= right; ++x) {
            const int here = sectorOf(std::atan2(dy, x + 0.5 - centre.x()));
            if (here != sector) {
                runs.push_back(SectorRun{y, dy, left, start, x - 1, sector});
                start = x;
                sector = here;
            }
        }
        runs.push_back(SectorRun{y, dy, left, start, right, sector});
    });
    return runs;
}

Sectors turnedSectors(const Sectors& label, double radians) {
    if (label.all() || label.none()) {
        return label;
    }
    // A pixel of sector d shows the label's directions from d·w − radians
    // to a sector more (w the sector's width): sectors d − shift and the
    // next; a sector either side more allows for rounding.
    const double shift = radians / (2.0 * M_PI) * kSectorCount;
    const int whole = int(std::floor(shift));
    Sectors shown;
    for (int d = 0; d < kSectorCount; ++d) {
        const int from = d - whole - 1;
        for (int k = -1; k <= 2; ++k) {
            if (label.test(size_t(((from + k) % kSectorCount + kSectorCount) % kSectorCount))) {
                shown.set(size_t(d));
                break;
            }
        }
    }
    return shown;
}

void blendRotatedSectors(QImage& dest, const QImage& label, double radians, QPointF centre,
                         const std::vector<SectorRun>& runs, const Sectors& shown, const Sectors& shownBefore,
                         const QImage& beneath, std::vector<Span>* changed) {
    if (!usable(dest, label) || beneath.size() != dest.size() || beneath.format() != dest.format()) {
        return;
    }
    const TurnedLabel turned(dest, label, radians, centre, Sampling::Nearest, false, &beneath);
    enum class Action { Draw, Restore, Leave };
    const auto actionFor = [&](const SectorRun& run) {
        if (shown.test(size_t(run.sector))) {
            return Action::Draw;
        }
        return shownBefore.test(size_t(run.sector)) ? Action::Restore : Action::Leave;
    };
    // Neighbouring runs of a row that get the same treatment go together.
    for (size_t i = 0; i < runs.size();) {
        const SectorRun& first = runs[i];
        const Action action = actionFor(first);
        int right = first.right;
        size_t next = i + 1;
        while (next < runs.size() && runs[next].y == first.y && runs[next].rowLeft == first.rowLeft &&
               actionFor(runs[next]) == action) {
            right = runs[next].right;
            ++next;
        }
        if (changed && action != Action::Leave) {
            changed->push_back(Span{first.y, first.left, right - first.left + 1});
        }
        if (action == Action::Draw) {
            turned(first.y, first.dy, first.left, right, first.rowLeft);
        } else if (action == Action::Restore) {
            copySpan(dest, beneath, Span{first.y, first.left, right - first.left + 1});
        }
        i = next;
    }
}

Ring paintedRing(const QImage& image, double radius) {
    if (image.isNull() || image.depth() != 32) {
        return Ring{};
    }
    Ring ring{radius, 0.0};
    forEachPaintedPixel(image, [&ring, radius](double dx, double dy) {
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r <= radius) {
            ring.inner = std::min(ring.inner, r);
            ring.outer = std::max(ring.outer, r);
        }
        return true;
    });
    if (ring.inner > ring.outer) {
        return Ring{0.0, 0.0};
    }
    return ring;
}

void blendOver(std::uint32_t* out, const std::uint32_t* from, const std::uint32_t* under, int count,
               bool vectors) {
    int k = 0;
#if defined(__SSE2__)
    if (vectors) {
        for (; k + 4 <= count; k += 4) {
            const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
            const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(under + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), overFour(src, dst));
        }
    }
#else
    (void)vectors;
#endif
    for (; k < count; ++k) {
        out[k] = over(from[k], under[k]);
    }
}

void keepWhatDiffers(QImage& image, const QImage& plain) {
    if (image.size() != plain.size() || image.format() != plain.format() || image.depth() != 32) {
        return;
    }
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const auto* same = reinterpret_cast<const std::uint32_t*>(plain.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] == same[x]) {
                row[x] = 0;
            }
        }
    }
}

std::vector<Span> paintedSpans(const QImage& image) {
    std::vector<Span> spans;
    if (image.isNull() || image.depth() != 32) {
        return spans;
    }
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            if ((row[x] >> 24) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && (row[x] >> 24) != 0) {
                ++x;
            }
            spans.push_back(Span{y, start, x - start});
        }
    }
    return spans;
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

} // namespace tw::Platter

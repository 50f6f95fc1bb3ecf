#pragma once

// The platter's per-frame raster work, done by hand on images of the size
// shown, so that a frame costs one pass over the pixels that move and never
// goes through a smooth painter transform (which scales per frame and
// spreads its spans over Qt's thread pool).
//
// Threads: any; the functions touch only the images they are given.

#include <QImage>
#include <QPoint>
#include <QRect>

#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tw::Platter {

enum class Sampling {
    Nearest,  // one sample a pixel: for a platter in motion, where it cannot be seen
    Bilinear, // four: for a platter at rest
};

// A run of pixels on one row: x..x+length-1 of row y.
struct Span {
    int y = 0;
    int x = 0;
    int length = 0;
};

// Whether every pixel of `image` within `radius` of its centre is opaque: a
// turned copy of such a label replaces what lies under it.
bool isOpaqueDisc(const QImage& image, double radius);

// Blends `label` (Format_ARGB32_Premultiplied) over `dest` (the same
// format), turned clockwise on screen by `radians` about the label's centre,
// which is placed at `centre` (device pixels of `dest`). Only the pixels
// within `radius` of the centre are touched; samples outside the label
// count as transparent. With `opaque` (the label is opaque within the
// radius, see isOpaqueDisc) nearest samples replace the pixels instead of
// blending over them. With `beneath` (the same size and format as `dest`)
// the disc's pixels are first taken from it, so the label goes over
// `beneath` and not over an earlier turn. Pixels within `hole` of the
// centre are left alone. With `changed`, the runs of pixels it drew are
// added to it. Nothing else is allocated.
void blendRotated(QImage& dest, const QImage& label, double radians, QPointF centre, double radius,
                  Sampling sampling = Sampling::Bilinear, bool opaque = false,
                  const QImage* beneath = nullptr, double hole = 0.0, std::vector<Span>* changed = nullptr);

// Directions about a label's centre, in kSectorCount equal sectors of the
// circle (sector k: from k·2π/kSectorCount, clockwise on screen from the
// right, y down), for turning a label that paints only some of them.
inline constexpr int kSectorCount = 128;
using Sectors = std::bitset<kSectorCount>;

// The sectors in which a sample of `label` (nearest or bilinear) may read a
// pixel that is not fully transparent.
Sectors paintedSectors(const QImage& label);

// The sectors of the destination that may show paint of a label with
// `label` painted, turned by `radians` (as in blendRotated).
Sectors turnedSectors(const Sectors& label, double radians);

// A piece of a row of the ring blendRotated draws that lies in one sector.
struct SectorRun {
    int y = 0;
    double dy = 0.0; // the row's centre from the disc's centre
    int rowLeft = 0; // where the ring's run of the row starts
    int left = 0;
    int right = 0; // inclusive
    int sector = 0;
};
// The ring's rows (as blendRotated walks them for the same arguments), cut
// where they cross from one sector into the next.
std::vector<SectorRun> sectorRuns(const QImage& dest, QPointF centre, double radius, double hole);

// blendRotated for a label with see-through parts, nearest samples, over
// `beneath`, where only some directions change: the runs in `shown`
// sectors are drawn, those only in `shownBefore` (what the last turn drew)
// go back to `beneath`, the others are left alone. With `runs` from
// sectorRuns and `shown` from turnedSectors the pixels are those
// blendRotated gives.
// With `changed`, the runs of pixels drawn or put back are added to it.
void blendRotatedSectors(QImage& dest, const QImage& label, double radians, QPointF centre,
                         const std::vector<SectorRun>& runs, const Sectors& shown, const Sectors& shownBefore,
                         const QImage& beneath, std::vector<Span>* changed = nullptr);

// Where an image has paint, about its centre: every pixel that is not fully
// transparent lies (by its pixel centre) between `inner` and `outer`.
struct Ring {
    double inner = 0.0;
    double outer = 0.0;
};
// The ring holding `image`'s painted pixels within `radius` of its centre;
// {0, 0} when none is painted.
Ring paintedRing(const QImage& image, double radius);

// Makes every pixel of `image` that equals the same pixel of `plain` (the
// same size and format) fully transparent: what is left is what `image`
// adds to `plain`.
void keepWhatDiffers(QImage& image, const QImage& plain);

// The runs of pixels of `image` that are not fully transparent, row by row.
std::vector<Span> paintedSpans(const QImage& image);

// Blends `count` premultiplied pixels of `from` source-over `under` into
// `out` (which may be `under`): four pixels at a time in vector lanes where
// the processor has them (SSE2), otherwise, and with `vectors` false, one by
// one; both give the same pixels.
void blendOver(std::uint32_t* out, const std::uint32_t* from, const std::uint32_t* under, int count,
               bool vectors = true);

// Copies the pixels of `rect` from `from` into `into` (same size and format).
void copyRect(QImage& into, const QImage& from, const QRect& rect);

// Copies the run `span` of 32-bit pixels of `from` into `into`, moved by
// `shift` there; the caller keeps both within their images (no checks: it
// runs for every changed run of every frame).
inline void copySpan(QImage& into, const QImage& from, const Span& span, QPoint shift = {}) {
    std::memcpy(into.scanLine(span.y + shift.y()) + qsizetype(span.x + shift.x()) * 4,
                from.constScanLine(span.y) + qsizetype(span.x) * 4, size_t(span.length) * 4);
}

} // namespace tw::Platter

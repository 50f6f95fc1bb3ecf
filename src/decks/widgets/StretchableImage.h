#pragma once

// StretchableImage: a source image stretched to a size in nine parts, the
// way a button's artwork grows without stretching its rounded corners. The
// source is cut at 37.5 % and 62.5 % of its width and height: the four
// corners keep their size (or shrink to half the target each when the
// target is smaller than two corners), the edges stretch along their
// length and the centre stretches both ways.
//
// Sizes are in points; the result has the source's device pixel ratio.
// Main thread, or any one thread at a time.

#include "model/Utils.h"

#include <QImage>
#include <QSizeF>

#include <memory>
#include <vector>

namespace tw {

enum class StretchPart {
    BottomLeftCorner,
    BottomRightCorner,
    TopLeftCorner,
    TopRightCorner,
    BottomEdge,
    TopEdge,
    LeftEdge,
    RightEdge,
    Centre,
};

// One part to draw: from `source` (y-up, in the source's points) into
// `target` (y-up, in the result's points).
struct StretchStep {
    StretchPart part;
    Rect target;
    Rect source;
};

// The parts drawn when stretching a `source`-sized image to `target`, in
// drawing order: the four corners always, the bottom and top edges when the
// target is wider than two corners, the left and right edges when it is
// taller than two corners, the centre when both hold. All values are
// single-precision numbers.
std::vector<StretchStep> stretchPlan(Size source, Size target);

class StretchableImage {
public:
    static std::unique_ptr<StretchableImage> stretchableImage(const QImage& image, QSizeF size);

    StretchableImage(QImage image, QSizeF size);

    // Redraws the result at a new size (the result keeps its storage when
    // the size is unchanged). A size that cannot hold an image writes a
    // console line and leaves a null result.
    void resize(QSizeF size);

    const QImage& image() const { return image_; }
    const QImage& origImage() const { return origImage_; }

private:
    QImage origImage_;
    QImage image_;
};

} // namespace tw

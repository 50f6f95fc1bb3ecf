#pragma once

// The application's type face: Liberation Sans (installed by the set-up), at
// the size given in points.

#include <QFont>

#include <algorithm>
#include <cmath>

namespace tw {

inline constexpr const char* kApplicationFontFamily = "Liberation Sans";

// The smallest text the application draws, in device-independent pixels.
// Labels that scale with their view stop shrinking here, so that a window
// at its minimum size stays readable.
inline constexpr double kSmallestTextPixels = 8.0;

// A text size in pixels, never below the smallest readable one.
inline int readableTextPixels(double pixels) {
    return int(std::lround(std::max(kSmallestTextPixels, pixels)));
}

inline QFont applicationFont(double pointSize, bool bold = false) {
    QFont font(QString::fromLatin1(kApplicationFontFamily));
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace tw

namespace tw {

// The application's type face at a size given in the view's own points (one
// point per device-independent pixel), as the layout formulas measure them;
// never smaller than the smallest readable text.
inline QFont applicationFontInViewPoints(double size, bool bold = false) {
    QFont font(QString::fromLatin1(kApplicationFontFamily));
    font.setPixelSize(readableTextPixels(size));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace tw

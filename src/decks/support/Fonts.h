#pragma once

// The application's type face: Liberation Sans (installed by the set-up), at
// the size given in points.

#include <QFont>

#include <algorithm>

namespace tw {

inline constexpr const char* kApplicationFontFamily = "Liberation Sans";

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
// point per device-independent pixel), as the layout formulas measure them.
inline QFont applicationFontInViewPoints(double size, bool bold = false) {
    QFont font(QString::fromLatin1(kApplicationFontFamily));
    font.setPixelSize(std::max(1, int(size + 0.5)));
    font.setBold(bold);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace tw

#pragma once

// The application's type face: Liberation Sans (installed by the set-up), at
// the size given in points.

#include <QFont>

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

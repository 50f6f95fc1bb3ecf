#pragma once

// Labels for the tests that turn a platter and compare it with a fresh
// drawing at the same angle: one with see-through parts (as a printed name
// has) and one opaque (as album art is), and the count of pixels two
// pictures differ in.

#include <QColor>
#include <QImage>
#include <QPainter>

namespace tw::test {

inline QImage seeThroughLabel() {
    QImage label(400, 400, QImage::Format_ARGB32_Premultiplied);
    label.fill(Qt::transparent);
    QPainter p(&label);
    p.setBrush(QColor(250, 250, 250));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(290, 200), 30, 12);
    p.drawRect(QRectF(190, 60, 20, 40));
    return label;
}

inline QImage opaqueLabel() {
    QImage label(400, 400, QImage::Format_ARGB32_Premultiplied);
    label.fill(QColor(200, 60, 90));
    QPainter p(&label);
    p.fillRect(QRectF(200, 0, 200, 400), QColor(30, 120, 200));
    return label;
}

// Pixels in which two pictures of one size differ.
inline int differingPixels(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            differing += a.pixel(x, y) != b.pixel(x, y);
        }
    }
    return differing;
}

} // namespace tw::test

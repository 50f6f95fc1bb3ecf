/*
 * Paints a widget with a linear gradient whose ends are worked out in y-up coordinates and flipped
 * to Qt's y-down ones just before painting. The colours and angle are read afresh at each paint.
 * Missing or equal colours are dealt with first, so the geometry is computed only for a real
 * gradient.
 */
#include "decks/widgets/GradientView.h"

#include "decks/support/YUpGeometry.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>
#include <numbers>

namespace tw {
namespace {

constexpr double kStartingWhite = 0.7;
constexpr double kEndingWhite = 0.5;
constexpr int kTopToBottomDegrees = 270;

} // namespace

GradientLine gradientLineForRect(const Rect& bounds, double angleDegrees) {
    const double radians = angleDegrees * std::numbers::pi / 180.0;
    const double dx = std::cos(radians);
    const double dy = std::sin(radians);
    // Half the rectangle's extent along the direction; fabs keeps the two terms from cancelling at
    // slanted angles. For 400 × 100 at 270° it is 50, so the line runs from (200, 100) down to
    // (200, 0).
    const double halfLength = 0.5 * (bounds.width * std::fabs(dx) + bounds.height * std::fabs(dy));
    const Point centre{bounds.x + 0.5 * bounds.width, bounds.y + 0.5 * bounds.height};
    return GradientLine{Point{centre.x - dx * halfLength, centre.y - dy * halfLength},
                        Point{centre.x + dx * halfLength, centre.y + dy * halfLength}};
}

GradientView::GradientView(QWidget* parent) : QWidget(parent) {
    setup();
}

void GradientView::setup() {
    startingColor_ = QColor::fromRgbF(kStartingWhite, kStartingWhite, kStartingWhite, 1.0);
    endingColor_ = QColor::fromRgbF(kEndingWhite, kEndingWhite, kEndingWhite, 1.0);
    angle_ = kTopToBottomDegrees;
}

void GradientView::paintEvent(QPaintEvent* event) {
    if (!startingColor_.isValid()) {
        return;
    }
    QPainter painter(this);
    if (!endingColor_.isValid() || startingColor_ == endingColor_) {
        painter.fillRect(event->rect(), startingColor_);
        return;
    }
    const double height = this->height();
    // Measured over the whole view, not the exposed part, so that a partial repaint matches the
    // pixels around it.
    const GradientLine line = gradientLineForRect(Rect{0.0, 0.0, double(width()), height}, double(angle_));
    QLinearGradient gradient(toQtPoint(line.start, height), toQtPoint(line.end, height));
    gradient.setColorAt(0.0, startingColor_);
    gradient.setColorAt(1.0, endingColor_);
    painter.fillRect(rect(), gradient);
}

} // namespace tw

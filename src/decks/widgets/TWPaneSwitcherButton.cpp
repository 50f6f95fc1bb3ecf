/*
 * Shows the selected pane as one picture of the whole strip and maps a press to a third of it.
 * Painting and hit testing both take their rectangle from fittedStripRect, so the segments a user
 * sees are the ones that respond. A press stores the new selection and schedules a repaint before
 * it runs the action, which can therefore read the new value.
 */
#include "decks/widgets/TWPaneSwitcherButton.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/YUpGeometry.h"

#include <QMouseEvent>
#include <QPainter>

namespace tw {
namespace {

// Indexed directly by the selection, so the order must match the pane constants and the length
// kSegmentCount.
constexpr const char* kStripImageNames[] = {"JogWheelPressed", "FXPressed", "BeatRemixerPressed"};
constexpr int kSegmentCount = 3;

} // namespace

TWPaneSwitcherButton::TWPaneSwitcherButton(QWidget* parent) : QWidget(parent) {
}

const char* TWPaneSwitcherButton::imageNameForSelection(int selected) {
    if (selected < 0 || selected >= kSegmentCount) {
        return nullptr;
    }
    return kStripImageNames[selected];
}

// For a strip at x = 10 with a width of 150, 59 gives 0, 60 gives 1 and 110 gives 2; points beyond
// the right end also give 2.
int TWPaneSwitcherButton::segmentAt(double x, const Rect& fitted) {
    const float third = float(fitted.width / 3.0);
    if (x < fitted.x + third) {
        return kJogWheelPane;
    }
    if (x < fitted.x + 2.0f * third) {
        return kEffectsPane;
    }
    return kBeatRemixerPane;
}

std::optional<Rect> TWPaneSwitcherButton::fittedStripRect() const {
    const char* name = imageNameForSelection(currentSelected_);
    if (!name) {
        return std::nullopt;
    }
    const QSizeF imageSize = imagePointSize(imageNamed(name));
    if (imageSize.isEmpty()) {
        return std::nullopt;
    }
    return Utils::proportionallyFitSize(Size{imageSize.width(), imageSize.height()},
                                        Rect{0.0, 0.0, double(width()), double(height())});
}

// Measured on the first image whatever the selection, so switching panes does not change the hint.
QSize TWPaneSwitcherButton::sizeHint() const {
    const QSizeF size = imagePointSize(imageNamed(kStripImageNames[0]));
    return size.isEmpty() ? QSize(150, 24) : size.toSize();
}

void TWPaneSwitcherButton::paintEvent(QPaintEvent*) {
    const std::optional<Rect> fitted = fittedStripRect();
    if (!fitted) {
        return;
    }
    QPainter painter(this);
    // A fitted rectangle implies a valid selection, so the name cannot be null here.
    drawImageInRect(painter, imageNamed(imageNameForSelection(currentSelected_)),
                    toQtRect(*fitted, height()));
}

void TWPaneSwitcherButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const std::optional<Rect> fitted = fittedStripRect();
    if (!fitted) {
        return;
    }
    currentSelected_ = segmentAt(event->position().x(), *fitted);
    update();
    // Last: the action may rebuild the panel that holds the button.
    if (action_) {
        action_(this);
    }
}

} // namespace tw

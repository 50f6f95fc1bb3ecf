/*
 * Draws and runs a wide slider whose value, knob position and notifications meet in setFloatValue.
 * A press or drag reaches the track, which turns the pointer into a value with
 * fatSliderValueForPoint and hands it to the controller; the controller clamps it, places the knob
 * through fatSliderKnobFrame and then calls the delegate. A resize of the track and the steps of a
 * glide take the same path, so the delegate also hears of those. The two geometry functions are
 * inverses of each other and work y-up, with the flip to Qt's downward y made at the edges.
 */
#include "decks/mixer/TWFatSliderVC.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/QYValueAnimation.h"
#include "decks/support/YUpGeometry.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tw {
namespace {

constexpr double kKnobInset = 2.0;
constexpr double kKnobLengthShare = 0.75;
constexpr double kTickSpacing = 22.0;
constexpr double kTickGap = 20.0;
constexpr double kTrackEndInset = 14.0;
constexpr double kTrackLineWidth = 10.0;
// A glide of half a second thus moves in about 10 steps.
constexpr double kGlideFramesPerSecond = 20.0;

} // namespace

// The knob's length follows from the slider's thickness, and p moves it over what is left of the
// length. A vertical slider of 40 × 200 has a knob 36 wide and 27 long; at p = 0.5 its lower edge
// lies at 0.5 × (200 − 27) = 86.5. p is not clamped here.
Rect fatSliderKnobFrame(float p, Size bounds, int orientation) {
    if (orientation == kFatSliderVertical) {
        const double t = float(bounds.width - 2 * kKnobInset);
        const double l = float(kKnobLengthShare * t);
        return Rect{kKnobInset, p * (bounds.height - l), t, l};
    }
    const double t = float(bounds.height - 2 * kKnobInset);
    const double l = float(kKnobLengthShare * t);
    return Rect{p * (bounds.width - l), kKnobInset, l, t};
}

// Undoes fatSliderKnobFrame for the knob's centre: on a 200 long track with a 27 long knob, a
// pointer at 100 gives (100 − 13.5) / 173 = 0.5. A pointer at 5 gives about −0.05, which
// setFloatValue later clamps to 0.
std::optional<float> fatSliderValueForPoint(Point point, Size track, Size knob, int orientation) {
    const bool vertical = orientation == kFatSliderVertical;
    const double k = float(vertical ? knob.height : knob.width);
    const double span = (vertical ? track.height : track.width) - k;
    // Written as a negated comparison so that a NaN span is turned away too.
    if (!(span > 0.0)) {
        return std::nullopt; // a track no longer than the knob: no change
    }
    const double along = vertical ? point.y : point.x;
    const float value = float((along - 0.5 * k) / span);
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// For a length of 200 the middle is 100 and n is 4, so the ticks are 100, 122, 78, 144, 56, 166
// and 34. Stopping before n keeps the outermost ticks at least one spacing from the ends; a length
// under 88 leaves the centre tick alone.
std::vector<double> fatSliderTickPositions(double along) {
    const double m = float(along * 0.5);
    const int n = int(m / kTickSpacing);
    std::vector<double> ticks{m};
    for (int i = 1; i < n; ++i) {
        ticks.push_back(m + kTickSpacing * i);
        ticks.push_back(m - kTickSpacing * i);
    }
    return ticks;
}

// --- track ---------------------------------------------------------------------------

TWFatSliderBackgroundView::TWFatSliderBackgroundView(TWFatSliderVC& parent, int orientation,
                                                     QWidget* widgetParent)
    : QWidget(widgetParent), parent_(parent), orientation_(orientation) {
    setObjectName(QStringLiteral("fatSliderBackground"));
}

void TWFatSliderBackgroundView::resizeEvent(QResizeEvent*) {
    // The same value again puts the knob into the new geometry.
    parent_.setFloatValue(parent_.floatValue());
}

void TWFatSliderBackgroundView::mousePressEvent(QMouseEvent* event) {
    updateFloatValueForMouseMove(event);
}

void TWFatSliderBackgroundView::mouseMoveEvent(QMouseEvent* event) {
    // Moves without the left button held must not drag the knob.
    if (event->buttons() & Qt::LeftButton) {
        updateFloatValueForMouseMove(event);
    }
}

void TWFatSliderBackgroundView::updateFloatValueForMouseMove(QMouseEvent* event) {
    const Point point = toYUpPoint(event->position(), height());
    const QWidget* knob = parent_.view_fatSliderKnob();
    // Only the knob's size matters here, not where it is. Without a knob the size is zero and the
    // whole track length maps onto 0–1.
    const Size knobSize = knob ? Size{double(knob->width()), double(knob->height())} : Size{};
    if (const auto value =
            fatSliderValueForPoint(point, Size{double(width()), double(height())}, knobSize, orientation_)) {
        parent_.setFloatValue(*value);
    }
}

void TWFatSliderBackgroundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool vertical = orientation_ == kFatSliderVertical;
    const double across = vertical ? width() : height();
    const double along = vertical ? height() : width();
    if (vertical) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath rounded;
        // The half-pixel inset centres the one-pixel outline on pixels, so it is not cut off at
        // the widget's edge.
        rounded.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4.0, 4.0);
        const QImage pattern = imageNamed("ImgFatSliderBackgroundPattern");
        painter.fillPath(rounded, pattern.isNull() ? QBrush(QColor(0x16, 0x18, 0x1b)) : QBrush(pattern));
        painter.setPen(QPen(QColor(36, 42, 43), 1));
        painter.drawPath(rounded);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
    // Ticks in two halves with a gap for the centre line.
    const double a = float((across - 2 * kTickGap) * 0.5);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
    for (double at : fatSliderTickPositions(along)) {
        // Both halves are equally long and leave 10 free at the outer edges: with 100 across, a is
        // 30 and the pieces run 10–40 and 60–90, around the track line at 45–55.
        for (const auto& [from, to] : {std::pair{10.0, a + 10.0}, std::pair{a + 30.0, 2 * a + 30.0}}) {
            if (vertical) {
                const double y = height() - at;
                painter.drawLine(QPointF(from, y), QPointF(to, y));
            } else {
                painter.drawLine(QPointF(at, height() - from), QPointF(at, height() - to));
            }
        }
    }
    const double c = float(across * 0.5) - kTrackLineWidth * 0.5;
    const double length = along - 2 * kTrackEndInset;
    const Rect line = vertical ? Rect{c, kTrackEndInset, kTrackLineWidth, length}
                               : Rect{kTrackEndInset, c, length, kTrackLineWidth};
    painter.setBrush(Qt::black);
    painter.setPen(QPen(QColor::fromRgbF(0.16f, 0.16f, 0.16f), 1));
    painter.drawRoundedRect(toQtRect(line, height()), 5.0, 5.0);
}

// --- knob ----------------------------------------------------------------------------

TWFatSliderKnobView::TWFatSliderKnobView(int orientation, QWidget* widgetParent)
    : QWidget(widgetParent),
      knob_(imageNamed(orientation == kFatSliderVertical ? "sliderknob" : "ImgFatSliderHorizontalKnob")) {
    setObjectName(QStringLiteral("fatSliderKnob"));
    // The knob covers part of the track, so presses on it must fall through to the track, which
    // does the mouse handling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TWFatSliderKnobView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawImageInRect(painter, knob_, QRectF(rect()));
}

// --- controller ----------------------------------------------------------------------

TWFatSliderVC::TWFatSliderVC(int orientation, Delegate delegate)
    : orientation_(orientation), delegate_(std::move(delegate)) {
}

// Defined here, where QYValueAnimation is a complete type, because the header only declares it and
// animation_ has to delete it.
TWFatSliderVC::~TWFatSliderVC() = default;

QWidget* TWFatSliderVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("fatSlider"));
    background_ = new TWFatSliderBackgroundView(*this, orientation_, view);
    fillParent(background_);
    // Created after the track under the same parent, which stacks it on top. The parent view owns
    // both, and the QPointers turn null when it deletes them.
    knob_ = new TWFatSliderKnobView(orientation_, view);
    placeKnob();
    return view;
}

Rect TWFatSliderVC::knobFrameWithPercent(float p) const {
    const QWidget* v = isViewLoaded() ? const_cast<TWFatSliderVC*>(this)->view() : nullptr;
    const Size bounds = v ? Size{double(v->width()), double(v->height())} : Size{};
    return fatSliderKnobFrame(p, bounds, orientation_);
}

void TWFatSliderVC::placeKnob() {
    // Values may be set before the view exists; they are then only stored.
    if (!knob_ || !isViewLoaded()) {
        return;
    }
    const double height = view()->height();
    knob_->setGeometry(toQtRect(knobFrameWithPercent(value_), height).toRect());
    view()->update();
}

void TWFatSliderVC::setFloatValue(float value) {
    // The clamp below would turn a NaN into 1, so it has to be caught first. Infinities pass and
    // end at 0 or 1.
    if (std::isnan(value)) {
        return;
    }
    // Value and knob are up to date before the delegate runs, so it can read both from the
    // controller.
    value_ = std::max(0.0f, std::min(1.0f, value));
    placeKnob();
    if (delegate_) {
        delegate_(*this);
    }
}

bool TWFatSliderVC::isMoving() const {
    return animation_ && animation_->isAnimating();
}

// A glide still running is finished first by a jump to its target, and the new one starts from
// there: if 0.2 to 0.8 is interrupted at 0.5 by a move to 0, the value goes to 0.8 and glides down
// from it. The target is not clamped, so a move from 0.5 to 2 reaches 1 at a third of the progress
// and stays there.
void TWFatSliderVC::moveToValue(float target, double overTimeSeconds) {
    if (!std::isfinite(target)) {
        return;
    }
    if (isMoving()) {
        animation_->stopAnimation();
        setFloatValue(moveTo_);
    }
    // The old animation goes before moveFrom_ and moveTo_ change, since its callbacks read these
    // fields when they run.
    animation_.reset();
    moveFrom_ = value_;
    moveTo_ = target;
    animation_ = std::make_unique<QYValueAnimation>(std::max(0.0, overTimeSeconds));
    animation_->setFrameRate(kGlideFramesPerSecond);
    animation_->setAction([this](QYValueAnimation& a) {
        setFloatValue(moveFrom_ + (moveTo_ - moveFrom_) * a.currentProgress());
    });
    // Lands on the target exactly, whatever progress the last step saw.
    animation_->setAnimationDidEnd([this](QYValueAnimation&) { setFloatValue(moveTo_); });
    animation_->startAnimation();
}

} // namespace tw

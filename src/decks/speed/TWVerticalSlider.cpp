/*
 * Draws a vertical slider from two images and turns presses, drags and double clicks into values.
 * Mouse input goes through setFloatValue to postChange, which passes pitch values through the rate
 * limiter and sends others at once. Painting and hit testing share geometry(), in y-up
 * coordinates, so the knob is grabbed where it is drawn.
 */
#include "decks/speed/TWVerticalSlider.h"

#include "decks/support/ImageNamed.h"
#include "decks/support/MainThreadQt.h"
#include "decks/support/YUpGeometry.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tw {

namespace {
constexpr const char* kKnobImage = "verticalsliderknob";

Size sizeOf(const QImage& image) {
    const QSizeF s = imagePointSize(image);
    return Size{s.width(), s.height()};
}
} // namespace

TWVerticalSlider::TWVerticalSlider(QWidget* parent, MonotonicClock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : MonotonicClock([] { return Clock::current().monotonicSeconds(); })) {}

void TWVerticalSlider::setIsPitch(bool isPitch) {
    isPitchBG_ = isPitch;
    update();
}

const char* TWVerticalSlider::backgroundName() const { return isPitchBG_ ? "pitchsliderbg" : "volumesliderbg"; }

void TWVerticalSlider::setFloatValue(float value) {
    control_.setClamped(value);
    postChange();
    update();
}

void TWVerticalSlider::setFloatValueWithoutUpdate(float value) {
    control_.setClamped(value);
    // The limiter learns the value after clamping, since later posts are compared with that.
    limiter_.learnShownValue(control_.value());
    update();
}

void TWVerticalSlider::postChange() {
    if (isPitchBG_) {
        postSpeedChange();
        if (valueShown_) {
            // Runs even when the limiter holds the value back, so a listener can follow the knob
            // during a drag.
            valueShown_();
        }
    } else {
        control_.send(this);
    }
}

void TWVerticalSlider::postSpeedChange() {
    switch (limiter_.decide(control_.value(), clock_())) {
    case Speed::PostLimiter::Decision::Send:
        control_.send(this);
        break;
    case Speed::PostLimiter::Decision::RetryLater:
        // One pending retry is enough because it reads the slider's value when it runs. After a
        // post at 0.0 s, a move at 0.1 s is retried at 0.6 s, past the 0.3 s gap, with the latest
        // position.
        if (!retryPending_) {
            retryPending_ = true;
            MainThread::postDelayedTo(
                this,
                [](TWVerticalSlider& self) {
                    self.retryPending_ = false;
                    self.postSpeedChange();
                },
                Speed::PostLimiter::kRetryDelaySeconds);
        }
        break;
    case Speed::PostLimiter::Decision::Nothing:
        break;
    }
}

TWVerticalSlider::Geometry TWVerticalSlider::geometryFor(Size bounds, Size backgroundImage, Size knobImage, float value) {
    Geometry g;
    g.background = Utils::proportionallyFitSize(backgroundImage, Rect{0, 0, bounds.width, bounds.height});
    // The knob keeps its image's proportions at full width. A background filling 20 by 200 and a
    // 40 by 20 knob image give a height of 10; value 0.5 then puts the knob's bottom at 95.
    const double knobHeight = knobImage.width > 0 ? knobImage.height * bounds.width / knobImage.width : 0.0;
    g.knob = Rect{0, value * (g.background.height - knobHeight) + g.background.y, bounds.width, knobHeight};
    return g;
}

float TWVerticalSlider::jumpValue(double yUp, const Geometry& g) {
    const double span = g.background.height - g.knob.height;
    if (span <= 0.0) {
        return 0.5f;
    }
    // The background's offset counts, so the knob's middle lands under the pointer.
    const double v = (yUp - g.background.y - g.knob.height * 0.5) / span;
    return float(std::clamp(v, 0.0, 1.0));
}

TWVerticalSlider::Geometry TWVerticalSlider::geometry() const {
    return geometryFor(Size{double(width()), double(height())}, sizeOf(imageNamed(backgroundName())),
                       sizeOf(imageNamed(kKnobImage)), control_.value());
}

double TWVerticalSlider::knobSpanHeight() const {
    const Geometry g = geometry();
    return g.background.height - g.knob.height;
}

void TWVerticalSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const Geometry g = geometry();
    drawImageInRect(p, imageNamed(backgroundName()), toQtRect(g.background, height()));
    drawImageInRect(p, imageNamed(kKnobImage), toQtRect(g.knob, height()));
}

void TWVerticalSlider::mousePressEvent(QMouseEvent* event) {
    event->accept();
    wasMouseDownOnKnob_ = false;
    const Point p = toYUpPoint(event->position(), height());
    const Geometry g = geometry();
    const Rect& k = g.knob;
    if (p.x >= k.x && p.x <= k.x + k.width && p.y >= k.y && p.y <= k.y + k.height) {
        wasMouseDownOnKnob_ = true;
        mouseDownY_ = p.y;
        // Drags are measured from this start, so clamping at an end doesn't shift the knob
        // relative to the pointer.
        mouseDownFloatValue_ = control_.value();
        return;
    }
    // wasMouseDownOnKnob_ stays false after a jump, so moving on with the button held doesn't
    // drag.
    setFloatValue(jumpValue(p.y, g));
}

void TWVerticalSlider::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    // With no grab, moves before the release can't pull the knob away from the middle.
    wasMouseDownOnKnob_ = false;
    setFloatValue(0.5f);
}

void TWVerticalSlider::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!wasMouseDownOnKnob_) {
        return;
    }
    const double span = knobSpanHeight();
    if (span <= 0.0) {
        return;
    }
    const Point p = toYUpPoint(event->position(), height());
    // With a travel of 190, moving up 19 adds 0.1 to the value at the press.
    setFloatValue(mouseDownFloatValue_ + float((p.y - mouseDownY_) / span));
}

} // namespace tw

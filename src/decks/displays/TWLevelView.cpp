/*
 * Paints a level as stacked coloured stripes, and drives a pair of such meters from a deck's
 * loaded track. A timer tick reads the track's two channel averages and passes them to setValue,
 * which stores the value and asks for a repaint; paintEvent then works the stripes out again from
 * the value and the widget's size. The fluid and segment routines fill a separate image, sized in
 * resizeEvent, which paintEvent does not use.
 */
#include "decks/displays/TWLevelView.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/TWDeckPanel.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

constexpr double kStripeStep = 3.0;
constexpr double kStripeHeight = 2.0;
constexpr double kGreenShare = 0.4;
constexpr double kYellowShare = 0.5;
constexpr double kOutlineRadius = 3.0;
// The share of the segments drawn with the low image.
constexpr double kLowSegmentShare = 0.75;

QColor stripeColor(TWLevelView::StripeColor c) {
    switch (c) {
    case TWLevelView::StripeColor::Green:
        return Qt::green;
    case TWLevelView::StripeColor::Yellow:
        return Qt::yellow;
    case TWLevelView::StripeColor::Red:
        break;
    }
    return Qt::red;
}

} // namespace

std::vector<TWLevelView::Stripe> TWLevelView::barStripes(float value, double width, double height) {
    // Truncated to whole points. A value of 0.5 at height 99 gives top 49, so stripes start at 0,
    // 3 and so on up to 48: seventeen, of which those from 0 to 36 are green and those from 39 to
    // 48 yellow. Zero or less gives no stripes, and a value above 1 runs past the height.
    const int top = int(double(value) * height);
    const int greenLimit = int(kGreenShare * height);
    const int yellowLimit = int(kYellowShare * height);
    std::vector<Stripe> stripes;
    for (double y = 0; y < top; y += kStripeStep) {
        StripeColor color = StripeColor::Red;
        if (y < greenLimit) {
            color = StripeColor::Green;
        } else if (y < yellowLimit) {
            color = StripeColor::Yellow;
        }
        stripes.push_back({Rect{1, y, width - 2, kStripeHeight}, color});
    }
    return stripes;
}

// A limit belongs to the lower colour: exactly 0.55 is yellow and exactly 0.4 is green. The
// painted stripes do not use this; they change colour by height in barStripes.
QColor TWLevelView::colorForValue(float value) {
    if (value > 0.55f) {
        return Qt::red;
    }
    if (value > 0.4f) {
        return Qt::yellow;
    }
    return Qt::green;
}

TWLevelView::TWLevelView(QWidget* parent) : QWidget(parent) {
    setup();
    // Must follow setup(), which clears the thresholds.
    thresholds_.push_back({0.0f, Qt::cyan});
}

TWLevelView::TWLevelView(EmptyTag) {
    setup();
}

TWLevelView* TWLevelView::initSegmentLevelWithOrientation(int orientation) {
    auto* view = new TWLevelView(EmptyTag{});
    view->setType(kSegment, orientation);
    return view;
}

TWLevelView* TWLevelView::initBarLevelWithOrientation(int orientation) {
    auto* view = new TWLevelView(EmptyTag{});
    view->setup();
    view->setType(kBar, orientation);
    return view;
}

TWLevelView* TWLevelView::initFluidLevelWithOrientation(int orientation) {
    auto* view = new TWLevelView(EmptyTag{});
    view->setup();
    view->setType(kFluid, orientation);
    return view;
}

void TWLevelView::setup() {
    gradientImage_ = imageNamed("LevelGradient.png");
    segmentOff_ = imageNamed("LevelSegment0.png");
    segmentLow_ = imageNamed("LevelSegment1.png");
    segmentHigh_ = imageNamed("LevelSegment2.png");
    barImage_ = imageNamed("audioLevelBar1.png");
    thresholds_.clear();
}

void TWLevelView::setType(int type, int orientation) {
    type_ = type;
    orientation_ = orientation;
    update();
}

void TWLevelView::setValue(float value) {
    value_ = value;
    update();
}

void TWLevelView::setThreshold(float value, const QColor& color) {
    if (type_ != kFluid) {
        return;
    }
    if (value < 0.0f || value > 1.0f) {
        QYLogLevel(kQYLogLevelStandardOutputOnly, "Invalid threshold value %f\n", double(value));
        return;
    }
    // The list stays sorted with one entry per value, which redrawFluid relies on to find the pair
    // around the level. With 0 and 0.8 present, 0.5 goes between them, while a second 0.8 just
    // replaces the colour.
    auto at = std::find_if(thresholds_.begin(), thresholds_.end(),
                           [value](const ColorThreshold& t) { return t.value >= value; });
    if (at != thresholds_.end() && at->value == value) {
        at->color = color;
    } else {
        thresholds_.insert(at, ColorThreshold{value, color});
    }
    update();
}

void TWLevelView::resizeEvent(QResizeEvent* event) {
    if (event->size() != event->oldSize()) {
        // A fluid layer takes its height from the value held at the time of the resize. Each side
        // is at least 1 because an image with a zero side is null and cannot be painted on.
        const int h = type_ == kFluid ? int(height() * value_) : height();
        levelLayer_ = QImage(std::max(1, width()), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
        levelLayer_.fill(Qt::transparent);
        update();
    }
    QWidget::resizeEvent(event);
}

void TWLevelView::redrawFluid() {
    if (levelLayer_.isNull() || thresholds_.empty()) {
        return;
    }
    // The colour interpolated between the thresholds around the value.
    QColor color = thresholds_.front().color;
    // With blue at 0 and red at 0.8, a value of 0.4 gives t = 0.5, half-way between them in red,
    // green and blue. A value below the first threshold keeps the first colour, one above the last
    // ends with the last colour, and a single threshold skips the loop.
    for (std::size_t i = 0; i + 1 < thresholds_.size(); ++i) {
        const ColorThreshold& lo = thresholds_[i];
        const ColorThreshold& hi = thresholds_[i + 1];
        if (value_ >= lo.value && value_ <= hi.value) {
            const float t = hi.value > lo.value ? (value_ - lo.value) / (hi.value - lo.value) : 0.0f;
            color = QColor::fromRgbF(lo.color.redF() + (hi.color.redF() - lo.color.redF()) * t,
                                     lo.color.greenF() + (hi.color.greenF() - lo.color.greenF()) * t,
                                     lo.color.blueF() + (hi.color.blueF() - lo.color.blueF()) * t);
            break;
        }
        if (value_ > hi.value) {
            color = hi.color;
        }
    }
    levelLayer_.fill(color);
    QPainter painter(&levelLayer_);
    drawImageInRect(painter, gradientImage_, QRectF(levelLayer_.rect()));
}

void TWLevelView::redrawSegment() {
    if (levelLayer_.isNull() || width() <= 0) {
        return;
    }
    levelLayer_.fill(Qt::transparent);
    const QSizeF segment = imagePointSize(segmentOff_);
    // Keeps the segment picture's proportions at the widget's width. An empty picture gives 0 here
    // instead of a division by zero, and the check below then leaves the layer transparent.
    const double segmentHeight = segment.isEmpty() ? 0.0 : width() * segment.height() / segment.width();
    if (!(segmentHeight > 0.0)) {
        return;
    }
    // Whole segments that fit, counted from the bottom. A 20 × 100 widget with a 10 × 4 picture
    // has segments 8 high, so 12 fit; a value of 0.5 lights 6. Lit segments 0 to 8 use the low
    // picture and 9 to 11 the high one.
    const int count = int(height() / segmentHeight);
    const int lit = int(value_ * float(count));
    QPainter painter(&levelLayer_);
    for (int i = 0; i < count; ++i) {
        const QImage& image =
            i >= lit ? segmentOff_ : (i < kLowSegmentShare * count ? segmentLow_ : segmentHigh_);
        drawImageInRect(painter, image,
                        toQtRect(Rect{0, i * segmentHeight, double(width()), segmentHeight}, height()));
    }
}

void TWLevelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The half-point inset puts the one-point pen on pixel centres, so the outline is not cut off
    // at the widget's edge.
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kOutlineRadius, kOutlineRadius);
    painter.strokePath(outline, QPen(Qt::white, 1.0));
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const Stripe& stripe : barStripes(value_, width(), height())) {
        painter.fillRect(toQtRect(stripe.rect, height()), stripeColor(stripe.color));
    }
}

TWStereoLevelView::TWStereoLevelView(TWDeckPanel* panel, const QRect& frame, QWidget* parent)
    : QWidget(parent), panel_(panel) {
    // The widget is still hidden here, so Qt holds the resize event back until it is shown;
    // resizeEvent uses the meters and the timer, which are made below.
    setGeometry(frame);
    left_ = TWLevelView::initSegmentLevelWithOrientation(1);
    right_ = TWLevelView::initSegmentLevelWithOrientation(1);
    for (TWLevelView* meter : {left_, right_}) {
        // Segment meters ignore thresholds; set as the design has them.
        meter->setThreshold(0.0f, Qt::blue);
        meter->setThreshold(0.8f, Qt::red);
    }
    timer_ = new QTimer(this);
    timer_->setInterval(kCheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, [this] { checkVolumeLevels(); });
    if (frame.width() > 0 && frame.height() > 0) {
        placeMeters();
        addMetersAndStart();
    } else {
        needToAdd_ = true;
    }
}

void TWStereoLevelView::placeMeters() {
    // With an odd width the last column stays free: 41 gives two meters of 20.
    const int half = width() / 2;
    left_->setGeometry(0, 0, half, height());
    right_->setGeometry(half, 0, half, height());
}

void TWStereoLevelView::addMetersAndStart() {
    left_->setParent(this);
    right_->setParent(this);
    // Setting a parent hides a widget, so the meters must be shown after it.
    left_->show();
    right_->show();
    timer_->start();
}

void TWStereoLevelView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeMeters();
    if (needToAdd_) {
        needToAdd_ = false;
        addMetersAndStart();
    }
}

bool TWStereoLevelView::isChecking() const {
    return timer_->isActive();
}

void TWStereoLevelView::checkVolumeLevels() {
    // Any step can be null: no panel, nothing loaded, or an item without a handle.
    const std::shared_ptr<TWLibraryOutlineItem> item = panel_ ? panel_->activeLOI() : nullptr;
    const std::shared_ptr<DJAudioRef> handle = item ? item->pAudioRef() : nullptr;
    if (!handle) {
        return;
    }
    if (handle->isPlaying()) {
        // setValue does not clamp, so a louder average is cut to 1 here to keep the stripes within
        // the meter.
        left_->setValue(std::min(handle->leftAverageNow(), 1.0f));
        right_->setValue(std::min(handle->rightAverageNow(), 1.0f));
    } else {
        left_->setValue(0.0f);
        right_->setValue(0.0f);
    }
}

} // namespace tw

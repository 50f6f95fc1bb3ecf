/*
 * Shows two columns of LEDs for a deck's stereo level and keeps repaints small. A ticker pass runs
 * pollForValue, which stores the channel averages, compares old and new light counts and marks the
 * rows between them. paintEvent later draws from those stored values, so a poll writes them before
 * it requests an update. Geometry is worked out y-up from the design units and flipped by toQtRect
 * just before it meets Qt.
 */
#include "decks/displays/TWVolumeLevel.h"

#include "decks/support/BandedBlit.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/PanelsBeneath.h"
#include "decks/support/YUpGeometry.h"
#include "engine/api/DJAudioRef.h"
#include "model/AnimationService.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "platform/Clock.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tw {

// Shared with the ticker callback, which holds it weakly. The QPointer turns null when the widget
// is destroyed, so a late callback has no view to poll.
struct TWVolumeLevel::Anchor {
    QPointer<TWVolumeLevel> view;
};

int TWVolume_NumLightsForVol(float v) {
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    return int(std::floor(12.0f * clamped + 0.5f));
}

Rect TWVolume_CapRect(Rect r) {
    return Rect{std::floor(float(r.x)), std::floor(float(r.y)), std::floor(float(r.width)),
                std::floor(float(r.height))};
}

TWVolumeLevel::TWVolumeLevel(QWidget* parent) : QWidget(parent), anchor_(std::make_shared<Anchor>()) {
    anchor_->view = this;
    // paintEvent fills the whole rectangle: the backdrop, then the LEDs.
    setAttribute(Qt::WA_OpaquePaintEvent);
    lastPollTime_ = Clock::current().monotonicSeconds();
    // Capturing a shared pointer here would keep the anchor alive past the view. Its address is
    // also the key that setNeedsTicks and the destructor pass, so the anchor must stay the same
    // object for the view's lifetime.
    AnimationService::registerAnimation(std::weak_ptr<const void>(anchor_), nullptr,
                                        [weak = std::weak_ptr<Anchor>(anchor_)] {
                                            const std::shared_ptr<Anchor> anchor = weak.lock();
                                            if (anchor && anchor->view) {
                                                anchor->view->pollForValue();
                                            }
                                        });
}

TWVolumeLevel::~TWVolumeLevel() {
    AnimationService::unregisterAnimation(anchor_.get());
}

// NaN and infinity count as silence. For v = 0.5 the sum is 12 × 0.375 + 0.5 = 5, five lights; v =
// 1 gives nine.
int TWVolumeLevel::pollLightCount(float value) {
    const float v = std::isfinite(value) ? value : 0.0f;
    return int(std::floor(12.0f * std::clamp(kLevelScale * v, 0.0f, 1.0f) + 0.5f));
}

int TWVolumeLevel::litLedCount(float value) {
    const float v = std::isfinite(value) ? std::max(0.0f, value) : 0.0f;
    return std::min(kMaxLitLeds, int(kLevelScale * v * float(kLedCount) + 0.5f));
}

// The default 0.8 gives int(10.1) = 10. Since litLedCount stops at 11, LED 10 is then the one LED
// that can turn red.
int TWVolumeLevel::redStartLed(float threshold) {
    return int(float(kLedCount) * threshold + 0.5f);
}

const char* TWVolumeLevel::ledImageName(int led, int litCount, int redStart) {
    if (led >= litCount) {
        return "OffLED";
    }
    return led < redStart ? "GreenLED" : "RedLED";
}

Rect TWVolumeLevel::meterFrame(Size bounds) {
    return Utils::proportionallyFitSize(Size{kDesignWidth, kDesignHeight},
                                        Rect{0, 0, bounds.width, bounds.height});
}

// With a frame 77 wide at the origin, k is 0.5: LED 3 of the right column sits at x 35, y 105 and
// measures 42 × 41, its height floored from 41.5.
Rect TWVolumeLevel::ledRect(const Rect& frame, int led, bool rightColumn) {
    const float k = float(frame.width / kDesignWidth);
    const float x = float(frame.x) + (rightColumn ? float(kLedStep) * k : 0.0f);
    const float y = float(frame.y) + float(led) * float(kLedStep) * k;
    return TWVolume_CapRect(Rect{x, y, float(kLedWidth) * k, float(kLedHeight) * k});
}

std::optional<Rect> TWVolumeLevel::redisplayBand(int oldLeft, int oldRight, int newLeft, int newRight,
                                                 const Rect& bounds) {
    if (oldLeft == newLeft && oldRight == newRight) {
        return std::nullopt;
    }
    // One full-width band serves both columns, so it spans the lowest to the highest of all four
    // counts. Going from 3, 4 to 3, 6 gives lo = 2 and hi = 8, rows 2 to 7. The spare rows matter
    // because an LED image is 83 high on a step of 70 and reaches into the row above.
    int lo = std::min({oldLeft, oldRight, newLeft, newRight});
    if (lo > 0) {
        --lo;
    }
    const int hi = std::min(kLedCount, std::max({oldLeft, oldRight, newLeft, newRight}) + 2);
    const Rect frame = meterFrame(Size{bounds.width, bounds.height});
    const float u = float(kLedStep) * float(frame.width / kDesignWidth);
    return Rect{bounds.x, frame.y + lo * u, bounds.width, (hi - lo) * u};
}

void TWVolumeLevel::pollForValue() {
    const double now = Clock::current().monotonicSeconds();
    if (now - lastPollTime_ < kMinPollSeconds) {
        return;
    }
    lastPollTime_ = now;

    const float oldLeft = leftValue_;
    const float oldRight = rightValue_;
    // Without a main window yet there is no deck to show.
    const std::shared_ptr<TWDeckController> deck =
        isLeft_ ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
    const std::shared_ptr<DJAudioRef> handle = deck ? deck->audioRef() : nullptr;
    const bool playing = handle && handle->isPlaying();
    if (playing) {
        leftValue_ = handle->leftAverageNow();
        rightValue_ = handle->rightAverageNow();
    } else {
        leftValue_ = 0.0f;
        rightValue_ = 0.0f;
    }
    // Dark and silent: nothing to poll for until the ticker runs again for
    // whatever starts the deck.
    const bool needs = playing || leftValue_ != 0.0f || rightValue_ != 0.0f;
    // This must come before the early return below: a track that starts at level zero leaves both
    // values unchanged but still needs ticks.
    if (needs != needsTicks_) {
        needsTicks_ = needs;
        AnimationService::setNeedsTicks(anchor_.get(), needs);
    }
    if (leftValue_ == oldLeft && rightValue_ == oldRight) {
        return;
    }
    const std::optional<Rect> band =
        redisplayBand(pollLightCount(oldLeft), pollLightCount(oldRight), pollLightCount(leftValue_),
                      pollLightCount(rightValue_), Rect{0, 0, double(width()), double(height())});
    // Different values can round to the same counts: 0.50 and 0.55 both give five lights, so
    // nothing is repainted.
    if (!band) {
        return;
    }
    ++redisplayRequests_;
    update(toQtRect(*band, height()).toAlignedRect());
}

// Call this before ledImage, which just reads the set kept here. The pixel ratio is compared as
// well as the size, because each image carries the ratio it was prepared for.
const TWVolumeLevel::LedImages& TWVolumeLevel::ledImagesFor(QSizeF ledPoints) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::lround(ledPoints.width() * dpr)), int(std::lround(ledPoints.height() * dpr)));
    if (pixels == ledImages_.pixels && dpr == ledImages_.dpr) {
        return ledImages_;
    }
    ++ledImagePreparations_;
    ledImages_.pixels = pixels;
    ledImages_.dpr = dpr;
    const auto prepared = [&](const char* name) {
        QImage image = imageNamedAtPixels(name, pixels).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        return image;
    };
    ledImages_.off = prepared("OffLED");
    ledImages_.green = prepared("GreenLED");
    ledImages_.red = prepared("RedLED");
    return ledImages_;
}

const QImage& TWVolumeLevel::ledImage(const char* name) const {
    const std::string_view n(name);
    if (n == "GreenLED") {
        return ledImages_.green;
    }
    return n == "RedLED" ? ledImages_.red : ledImages_.off;
}

void TWVolumeLevel::paintEvent(QPaintEvent* event) {
    const QRect dirty = event->rect();
    backdrop_.refresh(*this);
    // One painter for the backdrop and the LEDs: starting a painter costs
    // about as much as copying the band, and the meter repaints every frame.
    QPainter painter(this);
    // Source copies the backdrop over the old pixels without blending. The LEDs need SourceOver
    // again, so that transparent parts of their images leave what lies beneath visible.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    drawInBands(painter, QPointF(0, 0), backdrop_.image(), backdrop_.devicePixelRatio(), dirty);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const Rect frame = meterFrame(Size{double(width()), double(height())});
    if (!(frame.width > 0.0) || !(frame.height > 0.0)) {
        return;
    }
    const int litLeft = litLedCount(leftValue_);
    const int litRight = litLedCount(rightValue_);
    const int redStart = redStartLed(redThreshold_);
    // Every LED rectangle has the same (floored) size: one set of pictures.
    ledImagesFor(toQtRect(ledRect(frame, 0, false), height()).size());
    // Rows run bottom to top, left before right, so the upper and right images lie on top where
    // they overlap. Changing the order would change how the overlaps look.
    for (int i = 0; i < kLedCount; ++i) {
        for (const bool right : {false, true}) {
            const QRectF target = toQtRect(ledRect(frame, i, right), height());
            if (!target.intersects(dirty)) {
                continue;
            }
            painter.drawImage(target.topLeft(), ledImage(ledImageName(i, right ? litRight : litLeft, redStart)));
        }
    }
}

} // namespace tw

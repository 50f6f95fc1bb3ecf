/*
 * Turns timed record movement into a signed playback speed and, after release, glides that speed
 * back to the deck's own. A touch stores the deck callbacks and starts from the deck's speed; each
 * update then measures the time since the previous one, moves the target, steps the current speed
 * towards it and limits the result. Both update paths share one timestamp, so switching between
 * them does not count the same time twice. The mode chosen at touch-down stays in force after
 * release and also selects the glide's rate and limit.
 */
#include "decks/turntable/TWScratchSpeedProcessor.h"

#include "model/TWDeckController.h"
#include "platform/Clock.h"
#include "QYCrashAndUpdate/QYLogLevel.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// The glide runs at 100 Hz: its lines are for debug builds only.
void glideDebugLog([[maybe_unused]] const char* line) {
#ifndef NDEBUG
    QYLogLevel(kQYLogLevelStandardOutputOnly, "%s\n", line);
#endif
}

} // namespace

double TWScratch_KeepMinMax(double speed) {
    if (speed < -double(MAX_SCRATCH_SPEED)) {
        return -10.0;
    }
    if (speed > double(MAX_SCRATCH_SPEED)) {
        return 10.0;
    }
    if (speed > -double(MIN_SCRATCH_SPEED) && speed < double(MIN_SCRATCH_SPEED)) {
        return 0.0;
    }
    return speed;
}

bool TWScratch_SignOposite(double a, double b) {
    return (a < 0.0 && b > 0.0) || (a > 0.0 && b < 0.0);
}

ScratchDeck ScratchDeck::of(const std::shared_ptr<TWDeckController>& deck) {
    std::weak_ptr<TWDeckController> weak = deck;
    // The callbacks hold only a weak pointer, so a stored ScratchDeck does not keep the controller
    // alive. Once it is gone they report speed 1.0 and no item.
    return ScratchDeck{[weak] {
                           auto d = weak.lock();
                           return d ? d->speed() : 1.0f;
                       },
                       [weak] {
                           auto d = weak.lock();
                           return d && d->loi() != nullptr;
                       }};
}

TWScratchSpeedProcessor::TWScratchSpeedProcessor(MonotonicClock clock)
    : clock_(clock ? std::move(clock) : MonotonicClock([] { return Clock::current().monotonicSeconds(); })),
      lastUpdateTime_(clock_()) {}

void TWScratchSpeedProcessor::touchDown(ScratchDeck deck, bool impulse) {
    deck_ = std::move(deck);
    isImpulseMode_ = impulse;
    isTouchDown_ = true;
    targetSpeed_ = 0.0;
    currentSpeed_ = deckSpeed();
    // So that holding still from the first update on counts as standing still.
    timeOfAllZeroDiffs_ = 1.0;
}

void TWScratchSpeedProcessor::scratchTouchDown(ScratchDeck deck) { touchDown(std::move(deck), false); }
void TWScratchSpeedProcessor::impulseBegin(ScratchDeck deck) { touchDown(std::move(deck), true); }

// A default-constructed ScratchDeck has empty functions, and calling one would throw; before the
// first touch these fallbacks give normal speed and no item.
double TWScratchSpeedProcessor::deckSpeed() const { return deck_.speed ? double(deck_.speed()) : 1.0; }
bool TWScratchSpeedProcessor::deckHasItem() const { return deck_.hasItem && deck_.hasItem(); }

bool TWScratchSpeedProcessor::isSpeedAtSource() const {
    if (!deckHasItem()) {
        // With no item there is nothing to glide to, so the glide stops and isScratching turns
        // false on release.
        return true;
    }
    return std::fabs(deckSpeed() - currentSpeed_) < kAtSourceTolerance;
}

bool TWScratchSpeedProcessor::isScratching() const {
    if (isTouchDown_) {
        return true;
    }
    return deckHasItem() && !isSpeedAtSource();
}

double TWScratchSpeedProcessor::stepRateFor(double gap, bool impulseMode) {
    const RateTable& t = impulseMode ? kImpulseRates : kMouseRates;
    if (gap < t.firstLimit) {
        return t.firstRate;
    }
    if (gap < t.secondLimit) {
        return t.secondRate;
    }
    return t.otherRate;
}

double TWScratchSpeedProcessor::glideStep(double gap, double dt, bool impulseMode) {
    double step = kGlideRate * dt;
    if (gap > 10.0) {
        step *= gap < 20.0 ? 2.0 : 4.0;
    }
    if (impulseMode) {
        step *= 4.0;
    }
    return step;
}

double TWScratchSpeedProcessor::approach(double current, double target, double step) {
    if (target > current) {
        return std::min(current + step, target);
    }
    return std::max(current - step, target);
}

void TWScratchSpeedProcessor::updateWithScratchTimeDiff(float diff) {
    const double now = clock_();
    const double dt = now - lastUpdateTime_;
    lastUpdateTime_ = now;
    // Also keeps the division by dt below away from zero.
    if (dt < kMinUpdateSeconds) {
        return;
    }
    const float d = float(diff * kDiffScale);
    const double v = double(d) / dt;

    // The filter weight grows with the time step: 0.01 s gives 0.5, so the target covers half the
    // distance to v. On a change of direction it doubles to 1.0 and the target takes v at once.
    // The cap at 1.0 stops a long tick from overshooting.
    double k = kTargetFilterRate * dt;
    if (TWScratch_SignOposite(v, targetSpeed_)) {
        k *= 2.0;
    }
    targetSpeed_ += std::min(1.0, k) * (v - targetSpeed_);

    const double gap = std::fabs(targetSpeed_ - currentSpeed_);
    double rate;
    if (d != 0.0f) {
        timeOfAllZeroDiffs_ = 0.0;
        rate = stepRateFor(gap, isImpulseMode_);
    } else {
        // Short pauses keep the normal rate; only 0.1 s of unbroken zero movement selects the
        // faster stop.
        timeOfAllZeroDiffs_ += dt;
        rate = timeOfAllZeroDiffs_ >= kStandingStillSeconds ? kStandingStillRate : stepRateFor(gap, isImpulseMode_);
    }
    double step = rate * dt;
    if (TWScratch_SignOposite(targetSpeed_, currentSpeed_)) {
        step *= 2.0;
    }
    currentSpeed_ = approach(currentSpeed_, targetSpeed_, step);
    currentSpeed_ = isImpulseMode_ ? std::clamp(currentSpeed_, -kImpulseLimit, kImpulseLimit)
                                   : TWScratch_KeepMinMax(currentSpeed_);
}

void TWScratchSpeedProcessor::updateWithoutScratch() {
    const double now = clock_();
    const double dt = now - lastUpdateTime_;
    lastUpdateTime_ = now;
    if (isSpeedAtSource()) {
        return;
    }
    targetSpeed_ = deckSpeed();
    const double gap = std::fabs(targetSpeed_ - currentSpeed_);
    if (gap > 10.0) {
        glideDebugLog(gap < 20.0 ? "Decelerate quick" : "Decelerate VERY quick");
    }
    // For example, a gap of 15 over 0.01 s gives 0.2, or 0.8 in impulse mode.
    const double step = glideStep(gap, dt, isImpulseMode_);
    currentSpeed_ = approach(currentSpeed_, targetSpeed_, step);
    // The impulse limit is tighter here than while turning: a speed of 5 released over a deck at 1
    // steps to 4.6 after 0.01 s, then is cut to 2.
    currentSpeed_ = isImpulseMode_ ? std::clamp(currentSpeed_, -kImpulseGlideLimit, kImpulseGlideLimit)
                                   : TWScratch_KeepMinMax(currentSpeed_);
}

} // namespace tw

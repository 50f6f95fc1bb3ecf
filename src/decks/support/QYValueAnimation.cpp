/*
 * Drives a value from 0 to 1 by elapsed time, so late timer frames skip ahead and do not stretch
 * the run. Each timeout computes the progress, sends the action through setCurrentProgress, and
 * ends the run once the progress reaches 1. Callbacks may destroy the animation, so every path
 * that touches members after a send first checks the shared alive flag.
 */
#include "decks/support/QYValueAnimation.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tw {

float linearProgress(double elapsedSeconds, double durationSeconds) {
    // The negated comparison also catches NaN, which would pass a plain "<= 0" test.
    if (!(durationSeconds > 0.0)) {
        return 1.0f;
    }
    if (!(elapsedSeconds > 0.0)) {
        return 0.0f;
    }
    const double progress = elapsedSeconds / durationSeconds;
    return progress >= 1.0 ? 1.0f : static_cast<float>(progress);
}

QYValueAnimation::QYValueAnimation(double durationSeconds)
    : durationSeconds_(durationSeconds), timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] { onFrame(); });
}

QYValueAnimation::~QYValueAnimation() {
    *alive_ = false;
    timer_->stop();
    if (framesInProgress_ > 0) {
        // Destroyed from a callback of the timer's own frame: the timer is
        // still delivering its signal and goes once that has returned.
        timer_->disconnect();
        timer_->deleteLater();
    } else {
        delete timer_;
    }
}

double QYValueAnimation::duration() const {
    return durationSeconds_;
}

void QYValueAnimation::setDuration(double seconds) {
    durationSeconds_ = seconds;
}

float QYValueAnimation::frameRate() const {
    return frameRate_;
}

void QYValueAnimation::setFrameRate(float framesPerSecond) {
    frameRate_ = framesPerSecond > 0.0f ? framesPerSecond : kDefaultFrameRate;
}

void QYValueAnimation::setAction(FrameCallback action) {
    action_ = std::move(action);
}

const QYValueAnimation::FrameCallback& QYValueAnimation::action() const {
    return action_;
}

void QYValueAnimation::setAnimationDidEnd(FrameCallback callback) {
    didEnd_ = std::move(callback);
}

void QYValueAnimation::setAnimationDidStop(FrameCallback callback) {
    didStop_ = std::move(callback);
}

void QYValueAnimation::startAnimation() {
    if (animating_) {
        return;
    }
    ++run_;
    progress_ = 0.0f;
    animating_ = true;
    // At 20 frames per second this is 50 ms; 3000 would round to 0, which the clamp raises to 1,
    // since a zero interval fires on every event loop turn.
    const double intervalMs = std::round(1000.0 / static_cast<double>(frameRate_));
    timer_->setInterval(static_cast<int>(std::clamp(intervalMs, 1.0, 1.0e6)));
    elapsed_.start();
    timer_->start();
}

void QYValueAnimation::stopAnimation() {
    if (!animating_) {
        return;
    }
    // Cleared before the notice, so that a didStop callback can call startAnimation without being
    // ignored as already running.
    animating_ = false;
    timer_->stop();
    send(didStop_);
}

bool QYValueAnimation::isAnimating() const {
    return animating_;
}

float QYValueAnimation::currentProgress() const {
    return progress_;
}

float QYValueAnimation::currentValue() const {
    return progress_;
}

void QYValueAnimation::setCurrentProgress(float progress) {
    // NaN fails the comparison and becomes 0.
    progress_ = progress > 0.0f ? std::min(progress, 1.0f) : 0.0f;
    send(action_);
}

bool QYValueAnimation::send(const FrameCallback& callback) {
    if (!callback) {
        return true;
    }
    // This local share keeps the flag readable after the animation and its own alive_ are gone.
    const std::shared_ptr<bool> alive = alive_;
    // A copy: the callback may replace itself or destroy the animation.
    const FrameCallback call = callback;
    call(*this);
    return *alive;
}

void QYValueAnimation::onFrame() {
    if (!animating_) {
        return;
    }
    // If the action stops and restarts the animation, animating_ is true again but run_ has grown,
    // say from 1 to 2, so this old frame does not end the new run.
    const unsigned run = run_;
    const float progress =
        linearProgress(static_cast<double>(elapsed_.nsecsElapsed()) / 1.0e9, durationSeconds_);
    const std::shared_ptr<bool> alive = alive_;
    ++framesInProgress_;
    setCurrentProgress(progress);
    // The counter is a member, so it must not be decremented once the animation is destroyed.
    if (!*alive) {
        return;
    }
    // Unless the frame callback stopped or restarted it, the last frame ends the run.
    if (progress >= 1.0f && animating_ && run_ == run) {
        animating_ = false;
        timer_->stop();
        if (!send(didEnd_)) {
            return;
        }
    }
    --framesInProgress_;
}

} // namespace tw

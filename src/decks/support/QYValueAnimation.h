#pragma once

// QYValueAnimation: a frame animation that reports every frame to an action.
// The cross-fader and the fat slider glide a value with it: each frame they
// read currentProgress() and set from + (to - from) x progress (glideValue).
//
// Frames come from a timer on the thread that made the animation (the main
// thread, whose event loop must run): at the frame rate, each frame sets the
// progress to the elapsed share of the duration on a linear curve and sends
// the action; the last frame reports exactly 1.0, after which the animation
// has ended and sends animationDidEnd. stopAnimation() halts it early and
// sends animationDidStop instead.
//
// The action and the two notices may stop, restart or destroy the animation;
// once it has been destroyed nothing of it is touched again. An empty action
// is skipped: the frames still run.
//
// Main thread only.

#include <QElapsedTimer>

#include <functional>
#include <memory>

class QTimer;

namespace tw {

// The glided value at `progress` (0 gives `from`, 1 gives `to`).
inline float glideValue(float from, float to, float progress) {
    return from + (to - from) * progress;
}

// Progress of a linear animation `elapsedSeconds` into `durationSeconds`,
// clamped to 0..1; a duration of zero or less (or NaN) is already at its end.
float linearProgress(double elapsedSeconds, double durationSeconds);

class QYValueAnimation {
public:
    using FrameCallback = std::function<void(QYValueAnimation&)>;

    // The frame rate the two gliding controls use.
    static constexpr float kDefaultFrameRate = 20.0f;

    explicit QYValueAnimation(double durationSeconds);
    ~QYValueAnimation();
    QYValueAnimation(const QYValueAnimation&) = delete;
    QYValueAnimation& operator=(const QYValueAnimation&) = delete;

    double duration() const;
    // Takes effect from the next start.
    void setDuration(double seconds);
    float frameRate() const;
    // Frames per second; zero, negative or NaN keeps the default. Takes effect
    // from the next start.
    void setFrameRate(float framesPerSecond);

    // Sent with the animation on every frame, after the progress is set.
    void setAction(FrameCallback action);
    const FrameCallback& action() const;
    // Sent once when the animation has run to its end, after its last frame.
    void setAnimationDidEnd(FrameCallback callback);
    // Sent when stopAnimation() halts a running animation.
    void setAnimationDidStop(FrameCallback callback);

    // Starts from progress 0; the first frame comes one frame interval later.
    // Ignored while running.
    void startAnimation();
    // Halts a running animation; its progress stays where it was.
    void stopAnimation();
    bool isAnimating() const;

    // 0..1. The linear curve makes currentValue() equal to it.
    float currentProgress() const;
    float currentValue() const;
    // Sets the progress (clamped to 0..1) and sends the action; what
    // every frame does.
    void setCurrentProgress(float progress);

private:
    void onFrame();
    // Sends `callback` this animation; false when the animation was
    // destroyed meanwhile.
    bool send(const FrameCallback& callback);

    double durationSeconds_;
    float frameRate_ = kDefaultFrameRate;
    float progress_ = 0.0f;
    bool animating_ = false;
    // Counts starts, so a frame can tell that its callback restarted the animation.
    unsigned run_ = 0;
    FrameCallback action_;
    FrameCallback didEnd_;
    FrameCallback didStop_;
    QElapsedTimer elapsed_;
    QTimer* timer_;
    // Shared with the calls in progress; cleared by the destructor.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Calls in progress from the timer; the timer cannot be deleted under them.
    int framesInProgress_ = 0;
};

} // namespace tw

// The frame animation the gliding controls use: its linear progress, the
// glided value, running to the end, stopping, and callbacks that are missing
// or that destroy the animation.

#include "decks/support/QYValueAnimation.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace tw {
namespace {

// Upper bound for a wait in milliseconds; a passing wait ends as soon as its condition holds, so a
// large value costs time just on failure.
constexpr int kDeadlineMs = 30000;
constexpr double kShortGlideSeconds = 0.2;
// Far longer than the frames these tests wait for, so the glide is still under way when they stop,
// restart or destroy it.
constexpr double kLongGlideSeconds = 60.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs the event loop until `done` holds or the deadline passes; returns `done`.
bool spinUntil(const std::function<bool()>& done) {
    // A condition that already holds returns without entering the event loop, so no timer or frame
    // gets to run in that case.
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    // The poll timer looks at the condition from inside the loop, because the animation's frames
    // need that same loop to run. The captures by reference are fine here: both timers live on
    // this stack frame and end with it.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    deadline.start(kDeadlineMs);
    loop.exec();
    // The loop may have quit through the deadline, so the condition is evaluated once more to tell
    // success from a timeout.
    return done();
}

// Runs the event loop for about `frames` frame intervals at the default rate.
void spinFrames(int frames) {
    bool elapsed = false;
    // At the default rate of 20 frames per second, 4 frames come to 4 * 1000 / 20 = 200 ms. The
    // flag is captured by reference, so this function must stay in spinUntil until the shot has
    // fired.
    QTimer::singleShot(static_cast<int>(frames * 1000 / QYValueAnimation::kDefaultFrameRate), [&] { elapsed = true; });
    spinUntil([&] { return elapsed; });
}

TEST(ValueAnimationFormulas, LinearProgressIsTheElapsedShareClampedToOne) {
    // Ordinary input is elapsed over duration, such as 0.5 of 2.0 giving 0.25, held between 0 and
    // 1. A duration of zero, below zero or NaN counts as finished and gives 1, so a glide can't
    // hang on it; a NaN elapsed time gives 0.
    const struct {
        double elapsed;
        double duration;
        float expected;
    } cases[] = {
        {0.0, 1.0, 0.0f},  {0.5, 2.0, 0.25f}, {1.0, 1.0, 1.0f},  {2.5, 1.0, 1.0f},
        {-1.0, 1.0, 0.0f}, {0.3, 0.0, 1.0f},  {0.3, -2.0, 1.0f}, {0.3, std::nan(""), 1.0f},
        {std::nan(""), 1.0, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linearProgress(c.elapsed, c.duration), c.expected) << c.elapsed << " of " << c.duration;
    }
}

TEST(ValueAnimationFormulas, GlideValueRunsLinearlyFromFromToTo) {
    const struct {
        float from;
        float to;
        float progress;
        float expected;
    } cases[] = {
        {0.0f, 1.0f, 0.25f, 0.25f}, {1.0f, 0.0f, 0.25f, 0.75f}, {0.2f, 0.8f, 0.5f, 0.5f},
        {0.3f, 0.9f, 0.0f, 0.3f},   {0.2f, 0.8f, 1.0f, 0.8f},   {0.5f, 0.5f, 0.7f, 0.5f},
    };
    for (const auto& c : cases) {
        // Points between the ends may differ by float rounding, so this comparison allows a few
        // units in the last place; the checks after the loop demand equality. Going from 1 to 0 at
        // 0.25 gives 0.75.
        EXPECT_FLOAT_EQ(glideValue(c.from, c.to, c.progress), c.expected)
            << c.from << " -> " << c.to << " at " << c.progress;
    }
    // The ends are exact, so a finished glide stands exactly on its target.
    EXPECT_EQ(glideValue(0.2f, 0.8f, 1.0f), 0.8f);
    EXPECT_EQ(glideValue(0.2f, 0.8f, 0.0f), 0.2f);
}

TEST(ValueAnimation, SetCurrentProgressClampsAndReportsEachFrame) {
    QYValueAnimation animation(1.0);
    std::vector<float> reported;
    // The animation is not started in this test: setCurrentProgress itself calls the action, with
    // the progress already clamped when the callback reads it.
    animation.setAction([&](QYValueAnimation& a) {
        EXPECT_EQ(&a, &animation);
        EXPECT_EQ(a.currentValue(), a.currentProgress()) << "linear curve";
        reported.push_back(a.currentProgress());
    });
    const struct {
        float set;
        float expected;
    } cases[] = {{0.3f, 0.3f}, {-0.5f, 0.0f}, {1.7f, 1.0f}, {kNaN, 0.0f}, {1.0f, 1.0f}};
    for (const auto& c : cases) {
        animation.setCurrentProgress(c.set);
        EXPECT_EQ(animation.currentProgress(), c.expected) << c.set;
    }
    // Five settings must give five reports, including those whose input was clamped or NaN; a
    // report per changed timer tick would not satisfy this.
    EXPECT_EQ(reported.size(), std::size(cases));
}

TEST(ValueAnimation, SettingsKeepTheDefaultFrameRateForNonsense) {
    QYValueAnimation animation(0.5);
    EXPECT_EQ(animation.duration(), 0.5);
    EXPECT_EQ(animation.frameRate(), 20.0f);
    const struct {
        float set;
        float expected;
    } cases[] = {{30.0f, 30.0f}, {0.0f, 20.0f}, {-5.0f, 20.0f}, {kNaN, 20.0f}};
    // The order of the cases matters: 0 comes right after 30 and must give 20, which shows a
    // fallback to the default and not to the rate set before.
    for (const auto& c : cases) {
        animation.setFrameRate(c.set);
        EXPECT_EQ(animation.frameRate(), c.expected) << c.set;
    }
    animation.setDuration(1.5);
    EXPECT_EQ(animation.duration(), 1.5);
    EXPECT_FALSE(animation.isAnimating());
}

TEST(ValueAnimation, GlideRunsFramesUpToExactlyOneThenEnds) {
    constexpr float kFrom = 0.2f;
    constexpr float kTo = 0.8f;
    QYValueAnimation animation(kShortGlideSeconds);
    std::vector<float> values;
    std::vector<float> progresses;
    int ends = 0;
    int stops = 0;
    std::size_t framesAtEnd = 0;
    animation.setAction([&](QYValueAnimation& a) {
        progresses.push_back(a.currentProgress());
        values.push_back(glideValue(kFrom, kTo, a.currentProgress()));
    });
    animation.setAnimationDidEnd([&](QYValueAnimation& a) {
        ++ends;
        // Remembers how many frames had been reported when the end came, so that a frame arriving
        // after it would show up as a difference below.
        framesAtEnd = progresses.size();
        EXPECT_FALSE(a.isAnimating());
    });
    animation.setAnimationDidStop([&](QYValueAnimation&) { ++stops; });

    animation.startAnimation();
    EXPECT_TRUE(animation.isAnimating());
    EXPECT_EQ(animation.currentProgress(), 0.0f);
    // Callbacks run from the event loop, so the checks on frames and the end have to wait until
    // this spin has returned.
    ASSERT_TRUE(spinUntil([&] { return ends > 0; }));

    ASSERT_FALSE(progresses.empty());
    EXPECT_EQ(progresses.back(), 1.0f);
    EXPECT_EQ(values.back(), kTo);
    EXPECT_EQ(framesAtEnd, progresses.size()) << "the end comes after the last frame";
    // Progress and value may repeat between frames but must not fall back; since kTo lies above
    // kFrom, the values rise together with the progress.
    for (std::size_t i = 0; i < progresses.size(); ++i) {
        EXPECT_GE(progresses[i], 0.0f);
        EXPECT_LE(progresses[i], 1.0f);
        if (i > 0) {
            EXPECT_GE(progresses[i], progresses[i - 1]);
            EXPECT_GE(values[i], values[i - 1]);
        }
    }
    // Progress is clamped, so a timer left running past the duration would keep reporting 1;
    // counting a single 1 rules that out.
    EXPECT_EQ(std::count(progresses.begin(), progresses.end(), 1.0f), 1) << "one last frame";
    EXPECT_FALSE(animation.isAnimating());
    EXPECT_EQ(animation.currentProgress(), 1.0f);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(stops, 0);

    // It can run again, from the start.
    animation.startAnimation();
    EXPECT_EQ(animation.currentProgress(), 0.0f);
    // The end counter carries over from the first run, hence 2 here and not 1.
    ASSERT_TRUE(spinUntil([&] { return ends == 2; }));
    EXPECT_EQ(progresses.back(), 1.0f);
}

TEST(ValueAnimation, WithoutCallbacksTheFramesStillRun) {
    QYValueAnimation animation(kShortGlideSeconds);
    animation.startAnimation();
    // With no end callback to count, isAnimating turning false is the sign that the glide has
    // finished.
    ASSERT_TRUE(spinUntil([&] { return !animation.isAnimating(); }));
    EXPECT_EQ(animation.currentProgress(), 1.0f);
}

TEST(ValueAnimation, StopHaltsTheFramesWithoutTheEnd) {
    QYValueAnimation animation(kLongGlideSeconds);
    int frames = 0;
    int ends = 0;
    int stops = 0;
    animation.setAction([&](QYValueAnimation&) { ++frames; });
    animation.setAnimationDidEnd([&](QYValueAnimation&) { ++ends; });
    animation.setAnimationDidStop([&](QYValueAnimation& a) {
        ++stops;
        EXPECT_FALSE(a.isAnimating());
    });
    animation.startAnimation();
    // Waiting for two frames makes sure the timer is really repeating before it is stopped.
    ASSERT_TRUE(spinUntil([&] { return frames >= 2; }));

    animation.stopAnimation();
    EXPECT_FALSE(animation.isAnimating());
    // The counts are taken after the stop and before the event loop runs again, so a late frame
    // would change them.
    const int framesAtStop = frames;
    const float progressAtStop = animation.currentProgress();
    EXPECT_LT(progressAtStop, 1.0f);
    // Give a running timer several intervals to show itself; a stopped one
    // stays silent however long this takes.
    spinFrames(4);
    EXPECT_EQ(frames, framesAtStop);
    EXPECT_EQ(animation.currentProgress(), progressAtStop);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(stops, 1);

    animation.stopAnimation();
    EXPECT_EQ(stops, 1) << "stopping a stopped animation tells nobody";
}

TEST(ValueAnimation, StartWhileRunningIsIgnored) {
    QYValueAnimation animation(kLongGlideSeconds);
    int frames = 0;
    animation.setAction([&](QYValueAnimation&) { ++frames; });
    animation.startAnimation();
    ASSERT_TRUE(spinUntil([&] { return frames >= 1; }));
    const float progress = animation.currentProgress();
    animation.startAnimation();
    EXPECT_TRUE(animation.isAnimating());
    // No event loop runs between the two reads, so equality means the second start left the
    // progress alone; a restart would have put it back to 0.
    EXPECT_EQ(animation.currentProgress(), progress);
    animation.stopAnimation();
}

// The gliding controls release their animation from its own callbacks.
TEST(ValueAnimation, CallbackMayDestroyTheAnimation) {
    enum class Where { Frame, End, Stop };
    for (const Where where : {Where::Frame, Where::End, Where::Stop}) {
        SCOPED_TRACE(static_cast<int>(where));
        // The End case has to run to completion and gets the short glide; the other two must still
        // be running when their callback fires.
        auto animation = std::make_unique<QYValueAnimation>(where == Where::End ? kShortGlideSeconds
                                                                                : kLongGlideSeconds);
        // Resetting the pointer destroys the animation while its own callback is on the stack, so
        // its code must not touch its members once the callback returns.
        const auto release = [&](QYValueAnimation&) { animation.reset(); };
        switch (where) {
        case Where::Frame:
            animation->setAction(release);
            break;
        case Where::End:
            animation->setAnimationDidEnd(release);
            break;
        case Where::Stop:
            animation->setAnimationDidStop(release);
            // Stopping from within a frame makes the stop callback destroy the animation two calls
            // deep: both stopAnimation and the frame that called it have to cope with that.
            animation->setAction([](QYValueAnimation& a) { a.stopAnimation(); });
            break;
        }
        animation->startAnimation();
        ASSERT_TRUE(spinUntil([&] { return animation == nullptr; }));
        // Keeps the loop going for about 100 ms more, giving a timer event left over from the
        // destroyed animation a chance to arrive.
        spinFrames(2);
    }
}

} // namespace
} // namespace tw

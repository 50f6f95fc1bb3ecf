// The deck waveform: its gradients, scaling, render and overlay geometry as
// tables; then the view over the real engine — a generated track's loud and
// quiet halves in the grabbed image, click-to-seek, stale renders dropped,
// one refresh timer and notices filtered by the handle shown, one render for
// a live resize, superseded renders skipped, renders off Qt's global pool.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/displays/TWMainWaveform.h"
#include "decks/displays/WaveformDrawing.h"
#include "engine/api/DJCoreNotifications.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tw {
namespace {

// --- gradients and scaling ----------------------------------------------------

TEST(WaveformGradientTest, LoudColumnsKeepTheirBaseColourLongerAndAllFadeOutAtTheTip) {
    const WaveformRGB base = kWaveformBaseColor;
    const WaveformRGB target = kWaveformUpperTargetColor;
    auto blend = [&](float t) {
        WaveformRGB out;
        TWWF_FadeColor(base, target, out, t);
        return out;
    };
    const struct {
        float level;
        WaveformGradient expected;
    } cases[] = {
        {1.0f, {{0.0f, base, 1.0f}, {0.7f / 1.0f, blend(0.7f), 1.0f}, {1.0f, blend(1.0f), 0.0f}}},
        {0.5f,
         {{0.0f, base, 1.0f}, {(0.5f - 0.3f) / 0.5f, blend(0.5f - 0.3f), 1.0f}, {1.0f, blend(0.5f), 0.0f}}},
        {0.3f, {{0.0f, base, 1.0f}, {1.0f, blend(0.3f), 0.0f}}},
        {0.2f, {{0.0f, base, 0.2f - 0.3f + 1.0f}, {1.0f, blend(0.2f), 0.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(TWWF_MakeGradient(base, target, c.level), c.expected);
    }
}

TEST(WaveformGradientTest, FadeBlendsEachChannel) {
    WaveformRGB out;
    TWWF_FadeColor({0.0f, 0.5f, 1.0f}, {1.0f, 0.5f, 0.0f}, out, 0.25f);
    EXPECT_EQ(out, (WaveformRGB{0.25f, 0.5f, 0.75f}));
}

TEST(WaveformScaleTest, TheAverageColumnReachesHalfOfTheHalfHeight) {
    const struct {
        std::vector<float> values;
        float height;
        float mid;
        float scale;
    } cases[] = {
        {{1.0f, 3.0f}, 40.0f, 20.0f, 0.25f},
        {{0.0f, 0.0f}, 41.0f, 20.0f, 1.0f},
        {{}, 10.0f, 5.0f, 1.0f},
    };
    for (const auto& c : cases) {
        const WaveformScale s = waveformScale(c.values, c.height);
        EXPECT_FLOAT_EQ(s.mid, c.mid);
        EXPECT_FLOAT_EQ(s.scale, c.scale);
    }
    const struct {
        float value;
        float scale;
        std::optional<float> level;
    } levels[] = {
        {0.0f, 0.5f, std::nullopt}, {-1.0f, 0.5f, std::nullopt}, {1.0f, 0.5f, 0.5f},
        {2.0f, 0.5f, 1.0f},         {5.0f, 0.5f, 1.0f},          {0.0f, 1.0f, std::nullopt},
    };
    for (const auto& c : levels) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(waveformColumnLevel(c.value, c.scale), c.level);
    }
}

TEST(WaveformRenderTest, EmptyColumnsStayClearAndAColumnAtTwiceTheMeanFillsTheHeight) {
    // Mean 1: the column of 2 reaches level 1 (full half-height each way).
    const QImage image = renderWaveformImage({0.0f, 1.0f, 2.0f, 1.0f}, 40);
    ASSERT_EQ(image.size(), QSize(4, 40));
    EXPECT_EQ(test::paintedRows(image, 0, 0), 0) << "a value of 0 leaves its column empty";
    const int half = test::paintedRows(image, 1, 0x10);
    const int full = test::paintedRows(image, 2, 0x10);
    EXPECT_GT(full, half);
    EXPECT_GT(full, 30) << "the loudest column spans nearly the whole height";
    // Opaque base colour at the centre line, fading towards the tips.
    EXPECT_EQ(qAlpha(image.pixel(2, 19)), 255);
    EXPECT_EQ(qAlpha(image.pixel(2, 21)), 255);
    EXPECT_LT(qAlpha(image.pixel(2, 0)), 40);
    EXPECT_LT(qAlpha(image.pixel(2, 39)), 40);
    const QColor centre = image.pixelColor(2, 19);
    EXPECT_NEAR(centre.blueF(), 1.0, 0.02);
    EXPECT_GT(centre.greenF(), 0.45);

    EXPECT_TRUE(renderWaveformImage({}, 40).isNull()) << "a zero-width view renders an empty image";
    EXPECT_TRUE(renderWaveformImage({1.0f}, 0).isNull());
}

// --- overlay geometry and seeking --------------------------------------------

TEST(WaveformGeometryTest, OverlayRectanglesFollowThePositionsAcrossTheWidth) {
    const Size view{200, 30};
    EXPECT_EQ(waveformPositionStrip(0.5f, view), (Rect{99, 0, 3, 30}));
    EXPECT_EQ(waveformPositionLine(0.5f, view), (Rect{100, 0, 1, 30}));
    EXPECT_EQ(waveformPositionRefreshStrip(0.5f, view), (Rect{97, 0, 7, 30}));
    EXPECT_EQ(waveformCueFlagRect(0.25f, view), (Rect{46, 0, 8, 30}));
    EXPECT_EQ(waveformCueFlagRect(0.0f, view), (Rect{-4, 0, 8, 30})) << "a cue at 0 is half outside";
    EXPECT_EQ(waveformLoopBox(0.25f, 0.5f, view), (Rect{50, 0, 50, 30}));
    TWMainWaveform waveform;
    waveform.resize(200, 30);
    EXPECT_EQ(waveform.drawRectForTrackPosition(0.5f), (Rect{99, 0, 3, 30}));
    EXPECT_EQ(TWMainWaveform::drawRectForCueFlag(0.5f), Rect{});
    EXPECT_EQ(TWMainWaveform::drawRectForLoopFrom(0.2f, 0.4f), Rect{});
    const struct {
        float width;
        float radius;
    } radii[] = {{50, 3}, {6, 3}, {5.9f, 2.95f}, {2, 1}, {0, 0}};
    for (const auto& c : radii) {
        EXPECT_FLOAT_EQ(waveformLoopCornerRadius(c.width), c.radius) << c.width;
    }
}

TEST(WaveformGeometryTest, SeeksAndOverlaysNeedAWidthAndALength) {
    const struct {
        double x;
        double width;
        std::optional<float> fraction;
    } seeks[] = {
        {100, 400, 0.25f},     {-20, 400, 0.0f},       {900, 400, 1.0f},
        {10, 0, std::nullopt}, {10, -5, std::nullopt}, {NAN, 400, std::nullopt},
    };
    for (const auto& c : seeks) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(waveformSeekFraction(c.x, c.width), c.fraction);
    }
    const struct {
        float time;
        float length;
        std::optional<float> fraction;
    } times[] = {
        {30, 120, 0.25f},
        {0, 120, 0.0f},
        {30, 0, std::nullopt},
        {30, -1, std::nullopt},
        {30, NAN, std::nullopt},
        {30, INFINITY, std::nullopt},
        {INFINITY, 10, std::nullopt},
    };
    for (const auto& c : times) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(waveformTimeFraction(c.time, c.length), c.fraction);
    }
}

// --- the view over the engine ---------------------------------------------------

// Holds render jobs until the test runs them, in any order.
class HeldRenders {
public:
    TWMainWaveform::RenderStarter starter() {
        return [this](TWMainWaveform::RenderJob job) {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        };
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }
    // Runs the job at `index` of those still held.
    void run(std::size_t index) {
        TWMainWaveform::RenderJob job;
        {
            std::lock_guard lock(mutex_);
            job = std::move(jobs_.at(index));
            jobs_.erase(jobs_.begin() + std::ptrdiff_t(index));
        }
        job();
    }

private:
    mutable std::mutex mutex_;
    std::deque<TWMainWaveform::RenderJob> jobs_;
};

class WaveformViewTest : public test::DeckDisplaysTest {
protected:
    void SetUp() override {
        DeckDisplaysTest::SetUp();
        view_.resize(400, 60);
        view_.show();
        view_.setDeckController(decks_->left);
    }
    void TearDown() override {
        view_.setAudioRef(nullptr);
        // Renders still running hold their track's handle.
        TWMainWaveform::waitForRenders();
        DeckDisplaysTest::TearDown();
    }

    // The image a render of this handle at the view's size gives.
    QImage expectedRender(const DJAudioRef& handle) {
        return renderWaveformImage(handle.getMeanValues(view_.width()), view_.height());
    }

    TWMainWaveform view_;
};

TEST_F(WaveformViewTest, AGeneratedTracksLoudAndQuietHalvesShowInTheGrabbedImage) {
    const auto handle = loadAnalysed(halvesTrack("loud-then-quiet.wav", true));
    ASSERT_TRUE(handle);
    EXPECT_EQ(view_.audioRef(), handle) << "the deck's new track reached the view";
    // The analysis has ended: its final notice renders the whole waveform.
    NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, handle.get(), {}, handle);
    ASSERT_TRUE(waitUntil([&] { return view_.waveformImage() == expectedRender(*handle); }));

    const QImage image = test::renderOf(view_);
    const int loud = test::paintedRows(image, 100);
    const int quiet = test::paintedRows(image, 300);
    EXPECT_GT(loud, 30) << "the loud first half fills most of the height";
    EXPECT_LT(quiet, 8) << "the quiet second half stays near the centre line";
    EXPECT_GT(quiet, 0);
}

TEST_F(WaveformViewTest, AClickAtAQuarterOfTheWidthSeeksToAQuarterOfTheTrack) {
    const auto handle = loadAnalysed(halvesTrack("seek.wav", true));
    ASSERT_TRUE(handle);
    const float length = handle->timeLength();
    ASSERT_GT(length, 3.9f);
    test::clickAt(view_, QPointF(100, 30));
    mainThread_->pump();
    EXPECT_NEAR(handle->currentTimePos(), 0.25f * length, 0.01f);

    // A horizontal drag seeks along; a purely vertical one does not.
    test::sendMouse(view_, QEvent::MouseButtonPress, QPointF(200, 30));
    EXPECT_NEAR(handle->currentTimePos(), 0.5f * length, 0.01f);
    test::sendMouse(view_, QEvent::MouseMove, QPointF(200, 10));
    test::sendMouse(view_, QEvent::MouseMove, QPointF(300, 10));
    EXPECT_NEAR(handle->currentTimePos(), 0.75f * length, 0.01f);
    handle->setTrackTimePosition(1.0f);
    test::sendMouse(view_, QEvent::MouseMove, QPointF(300, 50));
    EXPECT_NEAR(handle->currentTimePos(), 1.0f, 0.01f) << "vertical motion only";
    test::sendMouse(view_, QEvent::MouseButtonRelease, QPointF(300, 50));

    // Beyond the edges: the start and the end.
    test::clickAt(view_, QPointF(-30, 30));
    EXPECT_NEAR(handle->currentTimePos(), 0.0f, 0.01f);
}

TEST_F(WaveformViewTest, AClickDuringASegmentLoopEndsTheLoopThenSeeks) {
    const auto handle = loadAnalysed(halvesTrack("looped.wav", true));
    ASSERT_TRUE(handle);
    handle->setBeatTimes({0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f});
    handle->setTrackTimePosition(2.0f);
    left().setLoopFraction(2.0f);
    ASSERT_TRUE(handle->isLoopingSegment());
    test::CountingListener loopListener;
    const auto token = left().addValueChangeListener(&loopListener, loopListener.method(),
                                                     TWDeckController::ValueNames{"loopFraction"});

    test::clickAt(view_, QPointF(100, 30));
    EXPECT_FALSE(handle->isLoopingSegment());
    EXPECT_EQ(left().loopFraction(), 0.0f);
    EXPECT_EQ(loopListener.calls, 1) << "the loop's end is announced";
    // The deck keeps the beat phase: the seek lands on the quarter's beat.
    EXPECT_NEAR(handle->currentTimePos(), 0.25f * handle->timeLength(), 0.26f);
}

TEST_F(WaveformViewTest, AViewWithoutWidthOrTrackSeeksNothing) {
    const auto handle = loadAnalysed(halvesTrack("narrow.wav", true));
    ASSERT_TRUE(handle);
    handle->setTrackTimePosition(1.5f);
    view_.resize(0, 60);
    view_.moveToPos(Point{0, 30});
    view_.moveToPos(Point{10, 30});
    EXPECT_NEAR(handle->currentTimePos(), 1.5f, 0.01f);
    EXPECT_TRUE(std::isfinite(handle->currentTimePos()));

    view_.resize(400, 60);
    view_.setAudioRef(nullptr);
    view_.moveToPos(Point{100, 30});
    EXPECT_NEAR(handle->currentTimePos(), 1.5f, 0.01f);
}

TEST_F(WaveformViewTest, ARenderForAReplacedHandleIsDropped) {
    HeldRenders held;
    view_.setRenderStarter(held.starter());
    view_.setDeckController(nullptr);
    const auto first = DJAudioRef::initWithFile(halvesTrack("first.wav", true)->path(), true);
    const auto second = DJAudioRef::initWithFile(halvesTrack("second.wav", false)->path(), true);
    waitForAnalysis(first);
    waitForAnalysis(second);

    view_.setAudioRef(first);
    EXPECT_FALSE(view_.hasWaveformImage());
    view_.setAudioRef(second);
    ASSERT_EQ(held.count(), 2u);
    held.run(1); // the second track's render finishes first...
    held.run(0); // ...and the first track's after it
    EXPECT_TRUE(view_.hasWaveformImage());
    EXPECT_EQ(view_.waveformImage(), expectedRender(*second));
    EXPECT_NE(view_.waveformImage(), expectedRender(*first));

    // Of two renders of one handle, an earlier one finishing late is dropped
    // too (here one made for the size before a resize; each size settles
    // before the next).
    view_.resize(300, 60);
    ASSERT_TRUE(waitUntil([&] { return held.count() == 1u; }));
    view_.resize(200, 60);
    ASSERT_TRUE(waitUntil([&] { return held.count() == 2u; }));
    held.run(1);
    held.run(0);
    EXPECT_EQ(view_.waveformImage().width(), 200);

    // A new handle clears the old image at once, before its render ends.
    view_.setAudioRef(first);
    EXPECT_FALSE(view_.hasWaveformImage());
    EXPECT_TRUE(test::renderOf(view_) == [&] {
        QImage clear(view_.size(), QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        return clear;
    }());
    while (held.count() > 0) {
        held.run(0);
    }
    view_.setAudioRef(nullptr);
}

TEST_F(WaveformViewTest, ALiveResizeRendersOnceForTheSizeItSettlesAt) {
    HeldRenders held;
    view_.setRenderStarter(held.starter());
    view_.setDeckController(nullptr);
    const auto handle = DJAudioRef::initWithFile(halvesTrack("resized.wav", true)->path(), true);
    waitForAnalysis(handle);
    view_.setAudioRef(handle);
    while (held.count() > 0) {
        held.run(0);
    }
    ASSERT_TRUE(view_.hasWaveformImage());
    const int before = view_.renderRequestCount();

    // A window dragged wider step by step: the view is resized many times
    // before the event loop turns.
    for (int width = 300; width <= 390; width += 10) {
        view_.resize(width, 60);
    }
    EXPECT_EQ(held.count(), 0u) << "no render for the sizes passed through";
    EXPECT_EQ(view_.waveformImage().width(), 400) << "the last image is stretched meanwhile";
    ASSERT_TRUE(waitUntil([&] { return held.count() > 0; }));
    held.run(0);
    EXPECT_EQ(view_.renderRequestCount() - before, 1);
    EXPECT_EQ(view_.waveformImage(), expectedRender(*handle));
    EXPECT_EQ(view_.waveformImage().width(), 390);
    view_.setAudioRef(nullptr);
}

TEST_F(WaveformViewTest, ARenderSupersededBeforeItBeganDoesNoWork) {
    HeldRenders held;
    view_.setRenderStarter(held.starter());
    view_.setDeckController(nullptr);
    const auto handle = DJAudioRef::initWithFile(halvesTrack("superseded.wav", true)->path(), true);
    waitForAnalysis(handle);
    view_.setAudioRef(handle);
    // Two analysis notices after the load's own request, before any render
    // thread got to work.
    for (int i = 0; i < 2; ++i) {
        NotificationCenter::defaultCenter().post(DJCore_AudioLoadedNotif, handle.get(), {}, handle);
    }
    ASSERT_EQ(held.count(), 3u);
    const int before = view_.completedRenderCount();
    while (held.count() > 0) {
        held.run(0);
    }
    EXPECT_EQ(view_.completedRenderCount() - before, 1) << "only the newest request rendered";
    EXPECT_EQ(view_.waveformImage(), expectedRender(*handle));
    view_.setAudioRef(nullptr);
}

TEST_F(WaveformViewTest, RendersFinishWhileQtsGlobalThreadPoolIsBusy) {
    // Qt's own image work (smooth scaling elsewhere in the window) can hold
    // every thread of its global pool; the waveform must not wait behind it.
    QThreadPool* global = QThreadPool::globalInstance();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    for (int i = 0; i < global->maxThreadCount(); ++i) {
        global->start([&] {
            std::unique_lock lock(mutex);
            released.wait_for(lock, std::chrono::seconds(120), [&] { return release; });
        });
    }
    const auto handle = loadAnalysed(halvesTrack("busy-pool.wav", true));
    ASSERT_TRUE(handle);
    const bool rendered = waitUntil([&] { return view_.hasWaveformImage(); });
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    global->waitForDone();
    EXPECT_TRUE(rendered);
}

TEST_F(WaveformViewTest, NoticesRenderOnlyForTheHandleShownAndTrackChangesKeepOneTimer) {
    HeldRenders held;
    view_.setRenderStarter(held.starter());
    view_.setDeckController(nullptr);
    const auto first = DJAudioRef::initWithFile(halvesTrack("a.wav", true)->path(), true);
    const auto second = DJAudioRef::initWithFile(halvesTrack("b.wav", false)->path(), true);
    waitForAnalysis(first);
    waitForAnalysis(second);
    NotificationCenter& center = NotificationCenter::defaultCenter();

    view_.setAudioRef(first);
    view_.setAudioRef(second);
    view_.setAudioRef(first);
    EXPECT_EQ(held.count(), 3u);
    EXPECT_EQ(view_.positionTimerCount(), 1);
    EXPECT_TRUE(view_.isPositionRefreshRunning());

    const struct {
        const char* name;
        const DJAudioRef* sender;
        std::size_t newRenders;
    } notices[] = {
        {DJCore_AudioLoadedNotif, first.get(), 1},  {DJCore_AudioSizeFinalNotif, first.get(), 1},
        {DJCore_AudioLoadedNotif, second.get(), 0}, {DJCore_AudioSizeFinalNotif, second.get(), 0},
        {DJCore_AudioStoppedNotif, first.get(), 0}, {DJCore_AudioLoadedNotif, nullptr, 0},
    };
    for (const auto& c : notices) {
        SCOPED_TRACE(std::string(c.name) + (c.sender == first.get() ? " shown" : " other"));
        const std::size_t before = held.count();
        std::thread([&] {
            center.post(c.name, c.sender);
        }).join(); // from another thread, as the engine posts
        EXPECT_EQ(held.count() - before, c.newRenders);
    }

    // The deck emptied: the refresh ends at its next step.
    view_.setAudioRef(nullptr);
    view_.updateTrackPos();
    EXPECT_FALSE(view_.isPositionRefreshRunning());
    EXPECT_EQ(view_.positionTimerCount(), 1);
    while (held.count() > 0) {
        held.run(0);
    }
}

TEST_F(WaveformViewTest, DrawsThePositionTheSetCueFlagsAndTheLoopOverTheWaveform) {
    const auto handle = loadAnalysed(halvesTrack("overlays.wav", false));
    ASSERT_TRUE(handle);
    NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, handle.get(), {}, handle);
    ASSERT_TRUE(waitUntil([&] { return view_.waveformImage() == expectedRender(*handle); }));
    const float length = handle->timeLength();
    left().setCueTime(1, 0.5f * length);
    handle->setTrackTimePosition(0.25f * length);
    const QImage image = test::renderOf(view_);

    // The play-position line: half-transparent white over the quiet half.
    EXPECT_GT(image.pixelColor(100, 2).redF(), 0.4);
    EXPECT_EQ(qAlpha(image.pixel(101, 2)), 0);
    // Cue 1's flag near the top, in its own colour (0, 165, 235).
    const QColor flag = image.pixelColor(200, 4);
    EXPECT_LT(flag.red(), 40);
    EXPECT_NEAR(flag.green(), 165, 30);
    // The loud second half shows beneath; the unset cues draw nothing.
    EXPECT_GT(test::paintedRows(image, 350), 30);
    EXPECT_EQ(qAlpha(image.pixel(0, 4)), 0);

    // A segment loop from 60 % to 80 % (which moves the play position to its start).
    handle->loopFromTime(0.6f * length, 0.8f * length);
    ASSERT_TRUE(handle->isLoopingSegment());
    const QImage looped = test::renderOf(view_);
    const QColor fill = looped.pixelColor(260, 3);
    EXPECT_GT(fill.alpha(), 40);
    EXPECT_GT(fill.redF(), 0.2) << "the box's grey-blue, not the waveform's blue";
    EXPECT_EQ(looped.pixel(330, 3), image.pixel(330, 3)) << "nothing past the loop's end";
    handle->breakLoopSegment();

    // No track length: no flags or loop, and no NaN positions drawn.
    view_.setAudioRef(nullptr);
    EXPECT_EQ(test::renderOf(view_).pixel(200, 4), 0u) << "no track, nothing drawn";
}

} // namespace
} // namespace tw

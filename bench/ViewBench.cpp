// What the views' shared ticker costs the main thread. Every 0.01 s the
// animation thread queues one update pass; the registrations below are the
// running application's set: per turntable a drag poll and a platter redraw
// (the redraw also animates on the ticker thread), per level meter a level
// poll, and the auto-DJ's throttled step. Each stand-in does about what its
// real counterpart does on an idle tick: a little arithmetic and marking a
// shown widget for repainting.
//
// Runs inside a QApplication on the Qt offscreen platform unless the
// environment names another.

#include "decks/support/TWAnimationThread.h"
#include "platform/MainThread.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Stand-in for the turntable: angle advanced on the ticker thread, drawn on the main thread.
struct TurntableStandIn {
    QWidget* platter = nullptr;
    std::atomic<double> angleDegrees{0.0};
    Clock::time_point lastFire = Clock::now();
    bool dragging = false;
    double dragSpeed = 0.0;

    void animate() {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - lastFire).count();
        lastFire = now;
        // One turn per 4 s of track time at normal speed.
        angleDegrees.store(std::fmod(angleDegrees.load() + 90.0 * elapsed, 360.0));
    }
    void pollDrag() {
        if (dragging) {
            dragSpeed = 0.9 * dragSpeed + 0.1;
        }
    }
    void redraw() {
        benchmark::DoNotOptimize(angleDegrees.load());
        platter->update();
    }
};

// Stand-in for the 12-LED level meter: repaints when the lit count changes.
struct LevelMeterStandIn {
    QWidget* meter = nullptr;
    std::atomic<float> level{0.0f};
    int litLeds = -1;
    int poll = 0;

    void pollForValue() {
        // A moving level, as while a track plays.
        level.store(0.5f + 0.5f * std::sin(0.3f * static_cast<float>(++poll)));
        const int lit = static_cast<int>(std::lround(level.load() * 12.0f));
        if (lit != litLeds) {
            litLeds = lit;
            meter->update();
        }
    }
};

// Stand-in for the auto-DJ's step: runs on every pass, works only every 0.25 s.
struct AutoDJStandIn {
    Clock::time_point start = Clock::now();
    double lastStep = 0.0;
    int steps = 0;

    void analyze() {
        const double now = secondsSince(start);
        if (now - lastStep < 0.25) {
            return;
        }
        lastStep = now;
        ++steps;
    }
};

// The window and the registrations of a running application.
class RegisteredViews {
public:
    explicit RegisteredViews(tw::TWAnimationThread& ticker) {
        window_.resize(1280, 800);
        for (std::size_t i = 0; i < turntables_.size(); ++i) {
            turntables_[i] = std::make_shared<TurntableStandIn>();
            turntables_[i]->platter = new QWidget(&window_);
            turntables_[i]->platter->setGeometry(40 + 840 * int(i), 120, 400, 400);
        }
        for (std::size_t i = 0; i < meters_.size(); ++i) {
            meters_[i] = std::make_shared<LevelMeterStandIn>();
            meters_[i]->meter = new QWidget(&window_);
            meters_[i]->meter->setGeometry(600 + 60 * int(i), 120, 20, 240);
        }
        window_.show();

        for (const auto& turntable : turntables_) {
            TurntableStandIn* t = turntable.get();
            ticker.addAnimation(turntable, nullptr, [t] { t->pollDrag(); });
        }
        for (const auto& meter : meters_) {
            LevelMeterStandIn* m = meter.get();
            ticker.addAnimation(meter, nullptr, [m] { m->pollForValue(); });
        }
        AutoDJStandIn* a = autoDJ_.get();
        ticker.addAnimation(autoDJ_, nullptr, [a] { a->analyze(); });
        // The platters' animation starts later, when their layers are set up.
        for (const auto& turntable : turntables_) {
            TurntableStandIn* t = turntable.get();
            ticker.addAnimation(turntable, [t] { t->animate(); }, [t] { t->redraw(); });
        }
    }

private:
    QWidget window_;
    std::array<std::shared_ptr<TurntableStandIn>, 2> turntables_;
    std::array<std::shared_ptr<LevelMeterStandIn>, 2> meters_;
    std::shared_ptr<AutoDJStandIn> autoDJ_ = std::make_shared<AutoDJStandIn>();
};

// The main thread's cost of one animation update pass.
void BM_AnimationUpdatePassOnMainThread(benchmark::State& state) {
    tw::TWAnimationThread ticker(tw::TWAnimationThread::kTickPeriod,
                                 tw::TWAnimationThread::StartMode::ExplicitOnly);
    RegisteredViews views(ticker);
    for (auto _ : state) {
        ticker.updateOnMain();
    }
    QApplication::processEvents();
}
BENCHMARK(BM_AnimationUpdatePassOnMainThread);

// One whole tick run on one thread: the animate pass, queuing the update pass
// through the dispatcher and running it there.
void BM_AnimationTickWithQueuedUpdatePass(benchmark::State& state) {
    auto mainThread = std::make_shared<tw::ManualMainThread>();
    const auto previous = tw::MainThread::dispatcher();
    tw::MainThread::install(mainThread);
    {
        tw::TWAnimationThread ticker(tw::TWAnimationThread::kTickPeriod,
                                     tw::TWAnimationThread::StartMode::ExplicitOnly);
        RegisteredViews views(ticker);
        for (auto _ : state) {
            ticker.tick();
            mainThread->pump();
        }
        QApplication::processEvents();
    }
    tw::MainThread::install(previous);
}
BENCHMARK(BM_AnimationTickWithQueuedUpdatePass);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(argc, argv);
}

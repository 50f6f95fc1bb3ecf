// What two turning platters cost per frame of the ticker: the
// animation thread's pass (the angle of each platter) and the main thread's
// share (taking the new angle and painting both platters, album-art label
// included, at the size of a 1280 × 800 window's decks).
//
// The decks are empty with play on, so the platters spin at the deck speed
// without an engine; the label is a composed picture, as a track with album
// art has. Runs on the Qt offscreen platform unless the environment names another.

#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "model/TWDeckController.h"
#include "platform/MainThread.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// A 600 × 600 stand-in for album art: a gradient with a few shapes.
QImage makeArt() {
    QImage art(600, 600, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&art);
    QLinearGradient g(0, 0, 600, 600);
    g.setColorAt(0, QColor(200, 60, 90));
    g.setColorAt(1, QColor(30, 80, 200));
    p.fillRect(art.rect(), g);
    p.setBrush(QColor(255, 220, 120));
    p.drawEllipse(QPointF(300, 300), 120, 120);
    return art;
}

struct TwoPlatters {
    TwoPlatters() {
        tw::MainThread::setMainThread(std::this_thread::get_id());
        tw::MainThread::install(mainThread);
        left = tw::TWDeckController::initControllerLeft(true);
        right = tw::TWDeckController::initControllerLeft(false);
        panels[0] = std::make_unique<tw::TWMiddleSidePanelVC>(left, true, [this] { return now; });
        panels[1] = std::make_unique<tw::TWMiddleSidePanelVC>(right, false, [this] { return now; });
        const QImage art = makeArt();
        for (auto& panel : panels) {
            panel->view()->resize(514, 385);
            panel->view()->show();
            vinyl(*panel).setupVinylImage(art);
        }
        QApplication::processEvents();
        left->setIsPlayOn(true);
        right->setIsPlayOn(true);
        canvas = QImage(vinyl(*panels[0]).size(), QImage::Format_ARGB32_Premultiplied);
    }
    ~TwoPlatters() {
        left->setIsPlayOn(false);
        right->setIsPlayOn(false);
        panels[0].reset();
        panels[1].reset();
        mainThread->pump();
        tw::MainThread::install(nullptr);
    }
    static tw::TWVinylPanelView& vinyl(tw::TWMiddleSidePanelVC& panel) {
        return *panel.vc_vinylPanelAndSpeed()->view_vinylPanel();
    }
    void animationPass() {
        now += 0.01;
        for (auto& panel : panels) {
            vinyl(*panel).animationTimerFire();
        }
    }
    void mainThreadPass() {
        for (auto& panel : panels) {
            auto& v = vinyl(*panel);
            v.animatedUpdateOnMain();
            v.mouseDragTimerUpdate();
            v.render(&canvas);
        }
    }

    std::shared_ptr<tw::ManualMainThread> mainThread = std::make_shared<tw::ManualMainThread>();
    double now = 0.0;
    tw::TWDeckController::Ptr left, right;
    std::unique_ptr<tw::TWMiddleSidePanelVC> panels[2];
    QImage canvas;
};

// The animation thread's pass over both platters.
void BM_TurntableAnimationPass_TwoPlatters(benchmark::State& state) {
    TwoPlatters platters;
    for (auto _ : state) {
        platters.animationPass();
        benchmark::DoNotOptimize(TwoPlatters::vinyl(*platters.panels[0]).currentAngle());
    }
}
BENCHMARK(BM_TurntableAnimationPass_TwoPlatters);

// The main thread's share of one frame: the new angles taken and both
// platters, with their album-art labels, painted.
void BM_TurntableMainThreadFrame_TwoPlattersWithArt(benchmark::State& state) {
    TwoPlatters platters;
    for (auto _ : state) {
        platters.animationPass();
        platters.mainThreadPass();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurntableMainThreadFrame_TwoPlattersWithArt)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(argc, argv);
}

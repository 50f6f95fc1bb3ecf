// What two turning platters cost per frame of the ticker: the
// animation thread's pass (the angle of each platter) and the main thread's
// share (taking the new angle and painting both platters, album-art label
// included, at the size of a 1280 × 800 window's decks).
//
// The decks are empty with play on, so the platters spin at the deck speed
// without an engine; the label is a composed picture, as a track with album
// art has, or the printed name a track without art gets. Runs on the Qt offscreen platform unless the environment names another.
//
// Loading a track with a 3000 × 3000 JPEG cover onto a deck (the engine on a
// hand-pulled backend): the longest single step the main thread takes, from
// the load (the request, then taking the track the track-loading thread
// opened) through the label's arrival to the first paint with it and the
// unload; the art loader's pass runs on a thread of its own, as the loading
// thread does in the application. Goal: under 50 ms.

#include "BenchSupport.h"

#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/speed/TWVinylAndSpeedPanelVC.h"
#include "decks/turntable/CoreTextArcView.h"
#include "decks/turntable/PlatterRaster.h"
#include "decks/turntable/TWVinylPanelView.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/devices/ManualAudioBackend.h"
#include "model/ITCLoader.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/TrackArtLoader.h"
#include "model/TrackLoadWorker.h"
#include "platform/MainThread.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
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

// The printed label of a track without art.
QImage printedLabel() {
    static const tw::bench::ToneTrack track("Deck Test One", 1, [](double) { return 0.0; });
    const auto item = tw::TWLibraryOutlineItem::itemWithPath(track.path().string());
    return tw::CoreTextArcView::jogDialImageWithLOI(*item);
}

enum class Label { Art, Printed };

struct TwoPlatters {
    explicit TwoPlatters(Label kind = Label::Art) {
        tw::MainThread::setMainThread(std::this_thread::get_id());
        tw::MainThread::install(mainThread);
        left = tw::TWDeckController::initControllerLeft(true);
        right = tw::TWDeckController::initControllerLeft(false);
        panels[0] = std::make_unique<tw::TWMiddleSidePanelVC>(left, true, [this] { return now; });
        panels[1] = std::make_unique<tw::TWMiddleSidePanelVC>(right, false, [this] { return now; });
        const QImage art = kind == Label::Art ? makeArt() : printedLabel();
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

// The same with the printed label a track without art shows.
void BM_TurntableMainThreadFrame_TwoPlattersWithPrintedLabel(benchmark::State& state) {
    TwoPlatters platters(Label::Printed);
    for (auto _ : state) {
        platters.animationPass();
        platters.mainThreadPass();
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TurntableMainThreadFrame_TwoPlattersWithPrintedLabel)->Unit(benchmark::kMicrosecond);

// One turn of a 260-pixel platter's label in motion (the frame a playing deck
// draws), at a turn of the argument's degrees: the printed label (see-through,
// over the bare centre) or album art (opaque).
void platterTurn(benchmark::State& state, const QImage& composed) {
    constexpr int kSide = 260;
    const auto atSide = [](const QImage& image) {
        return image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    // As the platter keeps it: only what the picture adds to the platter.
    QImage label = atSide(composed);
    QImage transparent(1, 1, QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    tw::Platter::keepWhatDiffers(label, atSide(tw::TWVinylPanelView::composeLabel(transparent)));
    const bool opaque = tw::Platter::isOpaqueDisc(label, 99.0 / 250.0 * kSide + 1.0);
    const tw::Platter::Ring ring = tw::Platter::paintedRing(label, 99.0 / 250.0 * kSide + 2.0);
    QImage beneath(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    beneath.fill(QColor(20, 20, 24));
    QImage dest = beneath.copy();
    const double radians = double(state.range(0)) * M_PI / 180.0;
    for (auto _ : state) {
        tw::Platter::blendRotated(dest, label, radians, QPointF(kSide / 2.0, kSide / 2.0),
                                  std::min(99.0 / 250.0 * kSide, ring.outer + 2.0),
                                  tw::Platter::Sampling::Nearest, opaque, opaque ? nullptr : &beneath,
                                  std::max(0.0, ring.inner - 2.0));
        benchmark::DoNotOptimize(dest.constBits());
    }
    state.counters["ring_inner_px"] = ring.inner;
    state.counters["ring_outer_px"] = ring.outer;
}
// Frames of a 60 Hz display at normal speed with the printed label, as a
// playing platter draws them: only the directions its letters take.
void BM_PlatterTurnsInMotion_PrintedLabelByDirection(benchmark::State& state) {
    constexpr int kSide = 260;
    const auto atSide = [](const QImage& image) {
        return image.scaled(kSide, kSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    };
    QImage label = atSide(tw::TWVinylPanelView::composeLabel(printedLabel()));
    QImage transparent(1, 1, QImage::Format_ARGB32_Premultiplied);
    transparent.fill(Qt::transparent);
    tw::Platter::keepWhatDiffers(label, atSide(tw::TWVinylPanelView::composeLabel(transparent)));
    const tw::Platter::Ring ring = tw::Platter::paintedRing(label, 99.0 / 250.0 * kSide + 2.0);
    QImage beneath(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    beneath.fill(QColor(20, 20, 24));
    QImage dest = beneath.copy();
    const QPointF centre(kSide / 2.0, kSide / 2.0);
    const auto runs = tw::Platter::sectorRuns(dest, centre, std::min(99.0 / 250.0 * kSide, ring.outer + 2.0),
                                              std::max(0.0, ring.inner - 2.0));
    const tw::Platter::Sectors painted = tw::Platter::paintedSectors(label);
    tw::Platter::Sectors shown;
    double radians = 0.0;
    for (auto _ : state) {
        radians += 2.0 * M_PI / 4.0 / 60.0;
        const tw::Platter::Sectors now = tw::Platter::turnedSectors(painted, radians);
        tw::Platter::blendRotatedSectors(dest, label, radians, centre, runs, now, shown, beneath);
        shown = now;
        benchmark::DoNotOptimize(dest.constBits());
    }
    state.counters["painted_directions"] = double(painted.count()) / double(painted.size());
}
BENCHMARK(BM_PlatterTurnsInMotion_PrintedLabelByDirection)->Unit(benchmark::kMicrosecond);

void BM_PlatterTurnInMotion_PrintedLabel(benchmark::State& state) {
    platterTurn(state, tw::TWVinylPanelView::composeLabel(printedLabel()));
}
BENCHMARK(BM_PlatterTurnInMotion_PrintedLabel)->Arg(0)->Arg(10)->Arg(45)->Unit(benchmark::kMicrosecond);
void BM_PlatterTurnInMotion_Art(benchmark::State& state) {
    platterTurn(state, tw::TWVinylPanelView::composeLabel(makeArt()));
}
BENCHMARK(BM_PlatterTurnInMotion_Art)->Arg(0)->Arg(10)->Arg(45)->Unit(benchmark::kMicrosecond);

// A 3000 × 3000 cover as JPEG bytes: a gradient and rings, so the encoder
// has real detail to code.
std::shared_ptr<const tw::ArtworkImage> largeJpegCover() {
    constexpr int kSide = 3000;
    QImage picture(kSide, kSide, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient g(0, 0, kSide, kSide);
    g.setColorAt(0, QColor(30, 120, 200));
    g.setColorAt(1, QColor(220, 80, 40));
    p.fillRect(picture.rect(), g);
    p.setPen(QPen(QColor(250, 240, 200), 9));
    for (int r = 100; r < kSide / 2; r += 60) {
        p.drawEllipse(QPointF(kSide / 2.0, kSide / 2.0), r, r);
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    picture.save(&buffer, "JPEG", 90);
    auto art = std::make_shared<tw::ArtworkImage>();
    art->encoded.assign(bytes.begin(), bytes.end());
    return art;
}

// The longest main-thread step of loading a track, with the given cover
// (none: the deck shows the printed label).
void longestMainThreadStepOfLoads(benchmark::State& state, std::shared_ptr<const tw::ArtworkImage> cover) {
    static const tw::bench::ToneTrack track("turntable-cover-load", 20, [](double t) {
        return 20000.0 * std::sin(2.0 * M_PI * 220.0 * t);
    });
    auto backend = std::make_unique<tw::ManualAudioBackend>(std::vector<tw::ManualAudioBackend::Device>{{"Speakers", 0, 2}});
    backend->SetDefaultOutputDevice(0);
    tw::DJAudioEngine::startEngine(tw::DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    tw::MainThread::setMainThread(std::this_thread::get_id());
    auto mainThread = std::make_shared<tw::ManualMainThread>();
    tw::MainThread::install(mainThread);
    double longestMs = 0.0;
    {
        auto deck = tw::TWDeckController::initControllerLeft(true);
        tw::TWMiddleSidePanelVC panel(deck, true);
        panel.view()->resize(514, 385);
        panel.view()->show();
        QApplication::processEvents();
        auto& vinyl = *panel.vc_vinylPanelAndSpeed()->view_vinylPanel();
        QImage canvas(vinyl.size(), QImage::Format_ARGB32_Premultiplied);
        using Clock = std::chrono::steady_clock;
        const auto timed = [](auto&& step) {
            const auto start = Clock::now();
            step();
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        for (auto _ : state) {
            // A fresh item each time: nothing decoded earlier is reused.
            auto item = tw::TWLibraryOutlineItem::itemWithPath(track.path().string());
            if (cover) {
                item->setAlbumArt(cover);
            }
            double longest = timed([&] { panel.setActiveLOI(item); });
            // The file work runs on the track-loading thread; the main thread
            // then takes the opened track.
            tw::TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60));
            longest = std::max(longest, timed([&] { mainThread->pump(); }));
            std::thread loading([] {
                while (tw::TrackArtLoader::loader().pendingCount() > 0) {
                    tw::TrackArtLoader::loader().process();
                }
            });
            loading.join();
            longest = std::max(longest, timed([&] {
                mainThread->pump();
                vinyl.render(&canvas);
            }));
            longest = std::max(longest, timed([&] { panel.setActiveLOI(nullptr); }));
            longest = std::max(longest, timed([&] { mainThread->pump(); }));
            state.SetIterationTime(longest / 1000.0);
            longestMs = std::max(longestMs, longest);
        }
    }
    mainThread->pump();
    state.counters["longest_main_step_ms"] = longestMs;
    tw::DJAudioEngine::shutdownForTesting();
    tw::MainThread::install(nullptr);
}
void BM_TurntableLoadWithLargeCover_LongestMainThreadStep(benchmark::State& state) {
    longestMainThreadStepOfLoads(state, largeJpegCover());
}
BENCHMARK(BM_TurntableLoadWithLargeCover_LongestMainThreadStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A track without art: the platter gets the printed label. Goal: under 50 ms.
void BM_TurntableLoadWithoutArt_LongestMainThreadStep(benchmark::State& state) {
    longestMainThreadStepOfLoads(state, nullptr);
}
BENCHMARK(BM_TurntableLoadWithoutArt_LongestMainThreadStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(argc, argv);
}

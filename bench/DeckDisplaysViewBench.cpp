// What the deck displays cost. The waveform render (on its own thread in
// the application): the track's means for one deck's strip, 630 columns
// wide, and the columns drawn into a 40-point high image, for a six-minute
// track whose loudness changes every few seconds. The main thread's share of
// one animation tick for the displays: one level-meter poll and one time
// display refresh of a loaded deck.
//
// Runs inside a QApplication on the Qt offscreen platform unless the
// environment names another; the engine runs on a hand-pulled backend.

#include "BenchSupport.h"

#include "decks/displays/TWTrackTimeView.h"
#include "decks/displays/TWVolumeLevel.h"
#include "decks/displays/WaveformDrawing.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/ManualAudioBackend.h"
#include "model/MainWindowService.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

constexpr int kSixMinutes = 360;
constexpr int kStripColumns = 630; // one deck's waveform at a 1280-point window
constexpr int kStripHeight = 40;

// Six minutes of a tone whose level steps every 3.7 s.
const tw::bench::ToneTrack& sixMinuteTrack() {
    static const tw::bench::ToneTrack track("waveform-six-minutes", kSixMinutes, [](double t) {
        const double level = 0.15 + 0.8 * std::fabs(std::sin(std::floor(t / 3.7) * 1.3));
        return 30000.0 * level * std::sin(2.0 * M_PI * 110.0 * t);
    });
    return track;
}

class EngineOnManualBackend {
public:
    EngineOnManualBackend() {
        auto backend = std::make_unique<tw::ManualAudioBackend>(
            std::vector<tw::ManualAudioBackend::Device>{{"Speakers", 0, 2}});
        backend->SetDefaultOutputDevice(0);
        tw::DJAudioEngine::startEngine(tw::DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
    }
    ~EngineOnManualBackend() { tw::DJAudioEngine::shutdownForTesting(); }
};

void waitForAnalysis(const tw::DJAudioRef& handle) {
    while (handle.isParsingTrackData()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BM_WaveformRenderSixMinuteTrack630Columns(benchmark::State& state) {
    EngineOnManualBackend engine;
    {
        const auto handle = tw::DJAudioRef::initWithFile(sixMinuteTrack().path().string(), true);
        waitForAnalysis(*handle);
        for (auto _ : state) {
            const QImage image = tw::renderWaveformImage(handle->getMeanValues(kStripColumns), kStripHeight);
            benchmark::DoNotOptimize(image.constBits());
        }
    }
}
BENCHMARK(BM_WaveformRenderSixMinuteTrack630Columns)->Unit(benchmark::kMillisecond);

class OneDeckWindow : public tw::MainWindowService {
public:
    std::shared_ptr<tw::TWDeckController> leftDeckController() const override { return left; }
    std::shared_ptr<tw::TWDeckController> rightDeckController() const override { return right; }
    std::shared_ptr<tw::CrossFader> crossFadeSlider() const override { return nullptr; }
    std::shared_ptr<tw::UpNextQueueView> artQueueView() const override { return nullptr; }
    std::shared_ptr<tw::TWDeckController> left;
    std::shared_ptr<tw::TWDeckController> right;
};

void BM_MeterPollAndTimeRefreshOneTick(benchmark::State& state) {
    EngineOnManualBackend engine;
    tw::MainThread::setMainThread(std::this_thread::get_id());
    auto mainThread = std::make_shared<tw::ManualMainThread>();
    tw::MainThread::install(mainThread);
    tw::FakeClock clock;
    tw::Clock::install(&clock);
    auto window = std::make_shared<OneDeckWindow>();
    window->left = tw::TWDeckController::initControllerLeft(true);
    window->right = tw::TWDeckController::initControllerLeft(false);
    tw::MainWindowService::install(window);
    window->left->setLoi(tw::TWLibraryOutlineItem::itemWithPath(sixMinuteTrack().path().string()));
    {
        tw::TWVolumeLevel meter;
        meter.setIsLeft(true);
        meter.resize(31, 120);
        tw::TWTrackTimeView time(true);
        time.resize(55, 26);
        for (auto _ : state) {
            clock.advance(0.01);
            meter.pollForValue();
            time.updateTime();
            benchmark::DoNotOptimize(time.text().size());
        }
    }
    window->left->replaceLOI(nullptr, true);
    mainThread->pump();
    tw::MainWindowService::install(nullptr);
    window.reset();
    mainThread->pump();
    tw::Clock::install(nullptr);
    tw::MainThread::install(nullptr);
}
BENCHMARK(BM_MeterPollAndTimeRefreshOneTick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(argc, argv);
}

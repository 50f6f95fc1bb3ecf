// What one full repaint of the main window costs the main thread at the
// design screen size (1280 × 800): every panel, the chrome and the mixer,
// rendered into an image as the window system would ask for them.
//
// Runs inside a QApplication on the Qt offscreen platform unless the
// environment names another.

#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "platform/UserDefaults.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdlib>

namespace {

void BM_MainWindowFullRepaint1280x800(benchmark::State& state) {
    tw::TWMainWindowWC::showMainWindow();
    tw::TWMainWindowWindow* window = tw::TWMainWindowWC::sharedInstance()->window();
    window->resize(1280, 800);
    QApplication::processEvents();
    QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&image);
        window->render(&painter);
        benchmark::DoNotOptimize(image.constBits());
    }
    tw::TWMainWindowWC::releaseSharedInstance();
    tw::TWRecordButtonVC::releaseSharedInstance();
}
BENCHMARK(BM_MainWindowFullRepaint1280x800)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(argc, argv);
}

// The library browser over a 20 000-track music library: the time from the
// main window's start to the listed library and of a reload, the longest
// single step the main thread took meanwhile (it must stay responsive: under
// 50 ms), and the cost of one search keystroke in the track list.
//
// Runs inside a QApplication on the Qt offscreen platform unless the
// environment names another.

#include "decks/support/QtMainThreadDispatcher.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "model/TWITunesLibrary.h"
#include "platform/UserDefaults.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/library/TWLibraryActiveListVC.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"

#include "ViewBenchMain.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kTracks = 20000;

// A library of kTracks tracks (hard links of one small file), made once.
const fs::path& largeLibrary() {
    static const fs::path file = [] {
        const fs::path dir = fs::temp_directory_path() / ("tarnwave-browser-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "Music");
        const fs::path audio = dir / "tone.wav";
        std::ofstream(audio) << std::string(4096, '\1');
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "<key>Tracks</key>\n<dict>\n";
        static const char* const kArtists[] = {"Émile", "beta", "Álvaro", "Gamma", "delta", "Zoë", "Ärzte"};
        for (int id = 1; id <= kTracks; ++id) {
            char name[64];
            std::snprintf(name, sizeof name, "track%d.wav", id);
            const fs::path path = dir / "Music" / name;
            fs::create_hard_link(audio, path);
            char entry[1024];
            std::snprintf(entry, sizeof entry,
                          "<key>%d</key><dict><key>Track ID</key><integer>%d</integer><key>Name</key><string>Song %d"
                          "</string><key>Artist</key><string>%s %d</string><key>Album</key><string>Album %d</string>"
                          "<key>Genre</key><string>Genre %d</string><key>Total Time</key><integer>%d</integer>"
                          "<key>Location</key><string>file://%s</string></dict>\n",
                          id, id, id, kArtists[id % 7], id % 500, id % 1500, id % 40, 120000 + id, path.c_str());
            xml += entry;
        }
        xml += "</dict>\n<key>Playlists</key>\n<array/>\n</dict>\n</plist>\n";
        const fs::path library = dir / "iTunes Music Library.xml";
        std::ofstream(library) << xml;
        return library;
    }();
    return file;
}

tw::TWPlaylistAndQueuePanel& panel() {
    return tw::TWMainWindowWC::sharedInstance()->vc_bottomPanel().vc_playlistAndQueueManager();
}

// Start to a listed library, with the longest main-thread step while the
// library loads and is listed, and the time to make the window, as counters.
void BM_LibraryBrowserStartToListed20000Tracks(benchmark::State& state) {
    tw::UserDefaults::standard().set(tw::TWITunesLibrary::kLibraryPathDefaultsKey.name, largeLibrary().string());
    double longestStepMs = 0;
    double showWindowMs = 0;
    for (auto _ : state) {
        tw::TWITunesLibrary::sharedInstance().nilAllArrays();
        QElapsedTimer step;
        step.start();
        tw::TWMainWindowWC::showMainWindow();
        tw::TWMainWindowWC::sharedInstance()->window()->resize(1280, 800);
        // Making the window is measured on its own: the library's steps come after it.
        showWindowMs = std::max(showWindowMs, double(step.nsecsElapsed()) / 1e6);
        while (panel().vc_activeList().model()->rowCount() < kTracks) {
            step.restart();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            longestStepMs = std::max(longestStepMs, double(step.nsecsElapsed()) / 1e6);
        }
        state.PauseTiming();
        tw::TWMainWindowWC::releaseSharedInstance();
        state.ResumeTiming();
    }
    state.counters["longestLibraryStepMs"] = longestStepMs;
    state.counters["showWindowMs"] = showWindowMs;
}
BENCHMARK(BM_LibraryBrowserStartToListed20000Tracks)->Unit(benchmark::kMillisecond)->Iterations(3);

// Library > Reload over a listed library: the time from the request to the
// library listed again, and the longest main-thread step meanwhile (the read
// runs on the panel's loading thread; the main thread only lists the new
// snapshot), as a counter that must stay under 50 ms.
void BM_LibraryBrowserReload20000Tracks(benchmark::State& state) {
    tw::UserDefaults::standard().set(tw::TWITunesLibrary::kLibraryPathDefaultsKey.name, largeLibrary().string());
    tw::TWMainWindowWC::showMainWindow();
    tw::TWMainWindowWC::sharedInstance()->window()->resize(1280, 800);
    while (panel().vc_activeList().model()->rowCount() < kTracks) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    double longestStepMs = 0;
    for (auto _ : state) {
        const auto before = tw::TWITunesLibrary::sharedInstance().contents();
        QElapsedTimer step;
        step.start();
        panel().refreshITunesLibrary();
        longestStepMs = std::max(longestStepMs, double(step.nsecsElapsed()) / 1e6);
        // Listed again: the track list shows the new snapshot's library row.
        while (tw::TWITunesLibrary::sharedInstance().contents() == before ||
               panel().vc_activeList().model()->rowCount() < kTracks ||
               panel().vc_activeList().trackList().front().index->contents !=
                   tw::TWITunesLibrary::sharedInstance().contents()) {
            step.restart();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            longestStepMs = std::max(longestStepMs, double(step.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["longestMainThreadStepMs"] = longestStepMs;
    tw::TWMainWindowWC::releaseSharedInstance();
}
BENCHMARK(BM_LibraryBrowserReload20000Tracks)->Unit(benchmark::kMillisecond)->Iterations(3);

// One keystroke in the search field over the whole library, repaint included.
void BM_LibraryBrowserSearchKeystroke20000Tracks(benchmark::State& state) {
    tw::UserDefaults::standard().set(tw::TWITunesLibrary::kLibraryPathDefaultsKey.name, largeLibrary().string());
    tw::TWMainWindowWC::showMainWindow();
    tw::TWMainWindowWC::sharedInstance()->window()->resize(1280, 800);
    while (panel().vc_activeList().model()->rowCount() < kTracks) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QLineEdit* search = panel().vc_activeList().searchField();
    const char* const texts[] = {"e", "em", "emi", "emil", "emile", "emil", "emi", "em", "e", ""};
    std::size_t i = 0;
    for (auto _ : state) {
        search->setText(QString::fromUtf8(texts[i++ % std::size(texts)]));
        QApplication::processEvents();
    }
    tw::TWMainWindowWC::releaseSharedInstance();
}
BENCHMARK(BM_LibraryBrowserSearchKeystroke20000Tracks)->Unit(benchmark::kMillisecond);

// One click on a column header over the whole library, repaint included.
void BM_LibraryBrowserSortClick20000Tracks(benchmark::State& state) {
    tw::UserDefaults::standard().set(tw::TWITunesLibrary::kLibraryPathDefaultsKey.name, largeLibrary().string());
    tw::TWMainWindowWC::showMainWindow();
    tw::TWMainWindowWC::sharedInstance()->window()->resize(1280, 800);
    while (panel().vc_activeList().model()->rowCount() < kTracks) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    bool ascending = true;
    for (auto _ : state) {
        panel().vc_activeList().sortByColumnKey("artist", ascending);
        ascending = !ascending;
        QApplication::processEvents();
    }
    tw::TWMainWindowWC::releaseSharedInstance();
}
BENCHMARK(BM_LibraryBrowserSortClick20000Tracks)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return tw::bench::runViewBenchmarks(
        argc, argv, [] { tw::QtMainThreadDispatcher::installForApplication(); },
        [] {
            tw::TWRecordButtonVC::releaseSharedInstance();
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("tarnwave-browser-bench-" + std::to_string(getpid())),
                           ignored);
        });
}

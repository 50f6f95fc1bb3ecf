#pragma once

// The shell tests' fixture: the engine on a hand-pulled backend, a
// hand-pumped main thread, settings in memory, every XDG folder in a
// temporary folder, and the main window released after each test.

#include "model/ModelTestSupport.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"
#include "decks/displays/TWMainWaveform.h"
#include "decks/mixer/TWMasterVolumeVC.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "support/AudioFixtures.h"
#include "support/EnvOverride.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <filesystem>
#include <functional>

namespace tw::test {

class ShellTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        MainThread::setMainThread(std::this_thread::get_id());
    }
    void TearDown() override {
        if (TWMainWindowWC* window = TWMainWindowWC::sharedInstance()) {
            window->leftDeckController()->replaceLOI(nullptr, true);
            window->rightDeckController()->replaceLOI(nullptr, true);
        }
        TWMainWindowWC::releaseSharedInstance();
        TWRecordButtonVC::releaseSharedInstance();
        TWMicrophonePanelVC::releaseSharedInstance();
        // Waveform renders still running hold their track's handle.
        TWMainWaveform::waitForRenders();
        QThreadPool::globalInstance()->waitForDone();
        QApplication::processEvents();
        EngineTest::TearDown();
    }

    // Pumps Qt and the manual main thread until `done` or a generous deadline.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return true;
    }

    // Shows the main window at `size` and lets it lay itself out.
    static TWMainWindowWC& showMainWindowAt(QSize size) {
        TWMainWindowWC::showMainWindow();
        TWMainWindowWC& wc = *TWMainWindowWC::sharedInstance();
        wc.window()->resize(size);
        QApplication::processEvents();
        QApplication::processEvents();
        return wc;
    }

    // A library item of its own copy of a two-second sine.
    std::shared_ptr<TWLibraryOutlineItem> item(const char* name) {
        static const TempDir sourceDir{"tarnwave-shell-source"};
        static const std::filesystem::path source = makeSineWav(sourceDir.path(), {}, "two-seconds.wav");
        const std::filesystem::path file = tmp_.path() / name;
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        return TWLibraryOutlineItem::itemWithPath(file.string());
    }

    // Loads a track on the deck and switches play on (or only play).
    void play(TWDeckController& deck, bool withTrack, const char* name) {
        if (withTrack) {
            deck.setLoi(item(name));
            mainThread_->pump();
        }
        deck.setIsPlayOn(true);
        mainThread_->pump();
    }

    TempDir tmp_{"tarnwave-shell"};
    TempDir xdg_{"tarnwave-shell-xdg"};
    EnvOverride state_{"XDG_STATE_HOME", (xdg_.path() / "state").string()};
    EnvOverride data_{"XDG_DATA_HOME", (xdg_.path() / "data").string()};
    EnvOverride config_{"XDG_CONFIG_HOME", (xdg_.path() / "config").string()};
};

} // namespace tw::test

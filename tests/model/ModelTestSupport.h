#pragma once

// Shared pieces of the library-item tests: the process-wide analysis cache
// kept in a temporary data folder, and the engine started on a
// ManualAudioBackend (no sound card) with a hand-pumped main thread.

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/devices/ManualAudioBackend.h"
#include "engine/util/EngineNoticeQueue.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include "support/AnalysisWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tw::test {

// Points $XDG_DATA_HOME at a temporary folder before the first test, so that
// TrackInfoCache::cache() (made on first use, for the whole program) never
// reads or writes the user's own cache. Every test uses files of its own, so
// the entries of one test never meet another's.
class TemporaryDataHome : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("tarnwave-model-data");
        ::setenv("XDG_DATA_HOME", dir_->path().c_str(), 1);
    }

private:
    std::unique_ptr<TempDir> dir_;
};

inline const bool kTemporaryDataHomeRegistered =
    (::testing::AddGlobalTestEnvironment(new TemporaryDataHome), true);

// The engine started through the facade on a ManualAudioBackend, settings in
// memory, and a hand-pumped main thread. Every test ends with no handle alive
// and the engine shut down.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (DJAudioEngine::isEngineStarted()) {
            ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        UserDefaults::resetStandard({});
        mainThread_ = std::make_shared<ManualMainThread>();
        MainThread::install(mainThread_);
        ASSERT_TRUE(DJAudioEngine::startEngine(DJPlaybackMgr::Parts{speakersAndPhones(), nullptr, nullptr}));
    }
    void TearDown() override {
        // Queued main-thread work may hold handles (change notifications).
        mainThread_->pump();
        DJAudioRef::setHooks(nullptr);
        EXPECT_TRUE(DJAudioRef::allAudioRefs().empty()) << "a test left a handle alive";
        EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        MainThread::install(nullptr);
        UserDefaults::resetStandard({});
        EngineNotice drop;
        while (EngineNoticeQueue::Shared().Take(drop)) {
        }
    }

    static void waitForAnalysis(const std::shared_ptr<DJAudioRef>& handle) { test::waitForAnalysis(*handle); }

    // Two stereo outputs, the first the default.
    static std::unique_ptr<ManualAudioBackend> speakersAndPhones() {
        auto backend = std::make_unique<ManualAudioBackend>(
            std::vector<ManualAudioBackend::Device>{{"Speakers", 0, 2}, {"Phones", 0, 2}});
        backend->SetDefaultOutputDevice(0);
        return backend;
    }

    // Starts the engine again on a backend the test keeps, so it can pull
    // output by hand. Returns: that backend, or null when the restart failed
    // (a failure is recorded).
    static ManualAudioBackend* restartOnKeptBackend() {
        EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        auto backend = speakersAndPhones();
        ManualAudioBackend* kept = backend.get();
        const bool started = DJAudioEngine::startEngine(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr});
        EXPECT_TRUE(started);
        return started ? kept : nullptr;
    }

    std::shared_ptr<ManualMainThread> mainThread_;
};

} // namespace tw::test

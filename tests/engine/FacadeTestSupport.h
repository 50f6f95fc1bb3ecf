#pragma once

// Shared pieces of the track-handle and engine-facade tests: the engine
// started through DJAudioEngine on a ManualAudioBackend (no sound card), a
// hand-pumped main thread, and hooks that record every call.

#include "PlaybackTestSupport.h"

#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJAudioRefHooks.h"
#include "platform/MainThread.h"
#include "support/AnalysisWait.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Reaches what no application may: a handle that wraps no sound.
struct DJAudioRefTestAccess {
    static std::shared_ptr<DJAudioRef> withoutSound(std::shared_ptr<DJAudioRefHooks> hooks) {
        return std::make_shared<DJAudioRef>(DJAudioRef::PrivateTag{}, std::string(), std::move(hooks));
    }
};

namespace test {

// Hooks that log each call (with what the handle looked like then) and
// answer the cache look-ups from their fields.
class RecordingHooks : public DJAudioRefHooks {
public:
    struct Call {
        std::string name;
        bool hadSound = false;
        bool registered = false;
        bool soundInManager = false;
        std::string path;
    };

    void setup(DJAudioRef& ref) override { record("setup", ref); }
    void tearDown(DJAudioRef& ref) override { record("tearDown", ref); }
    void saveCueTimes(DJAudioRef& ref) override { record("saveCueTimes", ref); }
    void saveBeatTimes(DJAudioRef& ref, const BeatList&) override { record("saveBeatTimes", ref); }
    void notifyPlaycountChanged(DJAudioRef& ref) override { record("notifyPlaycountChanged", ref); }
    void notifyDataChanged(DJAudioRef& ref) override { record("notifyDataChanged", ref); }
    void notifySpeedChanged(DJAudioRef& ref) override { record("notifySpeedChanged", ref); }
    std::shared_ptr<const BeatList> cachedBeatTimesForPath(DJAudioRef& ref,
                                                           const std::string& path) override {
        record("cachedBeatTimesForPath", ref, path);
        return cachedBeats;
    }
    std::optional<std::vector<float>> cachedCueTimesForPath(DJAudioRef& ref,
                                                            const std::string& path) override {
        record("cachedCueTimesForPath", ref, path);
        return cachedCues;
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const Call& call : calls()) {
            out.push_back(call.name);
        }
        return out;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const Call& call : calls()) {
            n += call.name == name ? 1 : 0;
        }
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::shared_ptr<const BeatList> cachedBeats;
    std::optional<std::vector<float>> cachedCues;

private:
    void record(const char* name, DJAudioRef& ref, std::string path = {}) {
        Call call{name, ref.soundRef() != nullptr, false, false, std::move(path)};
        if (call.hadSound) {
            DJPlaybackMgr* mgr = DJPlaybackMgr::Instance();
            call.soundInManager = mgr->GetSound(ref.UID()) == ref.soundRef();
            // Registry snapshots are not taken here: tearDown runs when the
            // handle can no longer be shared.
            if (std::string_view(name) != "tearDown") {
                for (const auto& handle : DJAudioRef::allAudioRefs()) {
                    call.registered = call.registered || handle.get() == &ref;
                }
            }
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// The engine started through the facade on a ManualAudioBackend, with a
// hand-pumped main thread and the settings store in memory. Every test ends
// with no handle alive and the engine shut down.
class FacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (DJAudioEngine::isEngineStarted()) {
            ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        UserDefaults::resetStandard({});
        mainThread_ = std::make_shared<ManualMainThread>();
        MainThread::install(mainThread_);
        EngineNotice drop;
        while (EngineNoticeQueue::Shared().Take(drop)) {
        }
    }
    void TearDown() override {
        DJAudioRef::setHooks(nullptr);
        EXPECT_TRUE(DJAudioRef::allAudioRefs().empty()) << "a test left a handle alive";
        EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        mainThread_->pump();
        MainThread::install(nullptr);
        UserDefaults::resetStandard({});
    }

    // Starts the engine; the backend stays reachable through backend_.
    void startEngine(Devices devices = twoOutputs(), std::unique_ptr<RealtimeRecorder> recorder = nullptr,
                     std::unique_ptr<AudioDeviceMgr> deviceMgr = nullptr) {
        auto backend = std::make_unique<ManualAudioBackend>(std::move(devices));
        backend->SetDefaultOutputDevice(0);
        backend_ = backend.get();
        ASSERT_TRUE(DJAudioEngine::startEngine(
            DJPlaybackMgr::Parts{std::move(backend), std::move(deviceMgr), std::move(recorder)}));
    }

    std::shared_ptr<RecordingHooks> installHooks() {
        auto hooks = std::make_shared<RecordingHooks>();
        DJAudioRef::setHooks(hooks);
        return hooks;
    }

    static DJPlaybackMgr& mgr() { return *DJPlaybackMgr::Instance(); }

    int primaryStream() const { return test::openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds); }
    std::vector<float> pullPrimary(unsigned long frames) { return backend_->Pull(primaryStream(), frames); }
    // Pulls `seconds` of output in 512-frame blocks.
    void playFor(double seconds) {
        const auto blocks = static_cast<long>(seconds * 44100.0 / 512.0);
        for (long i = 0; i < blocks; ++i) {
            pullPrimary(512);
        }
    }

    // A whole-file handle on the ten-second ramp.
    static std::shared_ptr<DJAudioRef> rampHandle() {
        return DJAudioRef::initWithFile(RampFiles::get().tenSeconds().string(), false);
    }

    ManualAudioBackend* backend_ = nullptr;
    std::shared_ptr<ManualMainThread> mainThread_;
};

} // namespace test
} // namespace tw

#pragma once

// Shared pieces of the playback tests: a manager on a ManualAudioBackend with
// the settings store in memory, ramp files whose samples spell out their own
// frame index, a capture of the engine's log lines and of its notices.

#include "engine/devices/AudioDeviceMgr.h"
#include "engine/devices/ManualAudioBackend.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/recording/RealtimeRecorder.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineLog.h"
#include "engine/util/EngineNoticeQueue.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include "EngineLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tw::test {

// Empties the shared notice queue and answers how many notices named `name`
// carried `info`.
inline int takeNotices(const char* name, const void* info) {
    int count = 0;
    EngineNotice notice;
    while (EngineNoticeQueue::Shared().Take(notice)) {
        if (std::string_view(notice.name) == name && notice.info == info) {
            ++count;
        }
    }
    return count;
}

// Ramp files made once per test program.
class RampFiles {
public:
    static constexpr std::int64_t kTenSecondsFrames = 441000;
    static constexpr std::int64_t kOneSecondFrames = 44100;

    static RampFiles& get() {
        static RampFiles files;
        return files;
    }
    const std::filesystem::path& tenSeconds() const { return tenSeconds_; }
    const std::filesystem::path& oneSecond() const { return oneSecond_; }

private:
    RampFiles()
        : tenSeconds_(makeRampWav(dir_.path(), kTenSecondsFrames, "ramp10.wav")),
          oneSecond_(makeRampWav(dir_.path(), kOneSecondFrames, "ramp1.wav")) {}
    TempDir dir_{"tarnwave-playback"};
    std::filesystem::path tenSeconds_;
    std::filesystem::path oneSecond_;
};

// The ramp's left float at `frame` (its frame index spelled out; 0 past the end).
inline float rampAt(std::int64_t frame, std::int64_t frames) {
    return frame >= 0 && frame < frames ? rampLeft(frame) : 0.0f;
}

using Devices = std::vector<ManualAudioBackend::Device>;

inline Devices twoOutputs() {
    return {{"Speakers", 0, 2}, {"Phones", 0, 2}};
}

// The open stream of `backend` with that suggested latency (the primary and
// the monitor stream differ in it), on `deviceIndex` when one is given; 0
// when there is none.
inline int openStreamId(const ManualAudioBackend& backend, double latencySeconds,
                        std::optional<int> deviceIndex = std::nullopt) {
    for (const auto& s : backend.OpenStreams()) {
        if (s.params.suggestedLatencySeconds == latencySeconds &&
            (!deviceIndex || s.params.deviceIndex == *deviceIndex)) {
            return s.id;
        }
    }
    return 0;
}

// A manager on a ManualAudioBackend; the settings store lives in memory.
class PlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetStandard({});
        EngineNotice drop;
        while (EngineNoticeQueue::Shared().Take(drop)) {
        }
    }
    void TearDown() override {
        mgr_.reset();
        UserDefaults::resetStandard({});
    }

    DJPlaybackMgr& start(Devices devices = twoOutputs(), int defaultDevice = 0,
                         std::unique_ptr<RealtimeRecorder> recorder = nullptr,
                         std::unique_ptr<AudioDeviceMgr> deviceMgr = nullptr) {
        auto backend = std::make_unique<ManualAudioBackend>(std::move(devices));
        backend->SetDefaultOutputDevice(defaultDevice);
        backend_ = backend.get();
        mgr_ = std::make_unique<DJPlaybackMgr>(
            DJPlaybackMgr::Parts{std::move(backend), std::move(deviceMgr), std::move(recorder)});
        return *mgr_;
    }

    // The open stream on `deviceIndex` with the given latency, or 0.
    int streamOn(int deviceIndex, double latencySeconds) const {
        return openStreamId(*backend_, latencySeconds, deviceIndex);
    }
    int primaryStream() const { return openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds); }
    int monitorStream() const { return openStreamId(*backend_, DJPlaybackMgr::kMonitorLatencySeconds); }
    std::vector<float> pullPrimary(unsigned long frames) { return backend_->Pull(primaryStream(), frames); }

    DJSound* rampSound(float startSeconds = 0.0f, bool play = true);

    std::unique_ptr<DJPlaybackMgr> mgr_;
    ManualAudioBackend* backend_ = nullptr;
};

// A whole-file sound on the ten-second ramp, moved to `startSeconds`.
inline DJSound* PlaybackTest::rampSound(float startSeconds, bool play) {
    DJSound* sound = mgr_->CreateSound(RampFiles::get().tenSeconds().c_str(), true, false, -1.0f, true);
    if (startSeconds > 0.0f) {
        sound->SetTrackTimePos(startSeconds);
    }
    if (play) {
        sound->Play();
    }
    return sound;
}

} // namespace tw::test

#pragma once

#include "platform/SettingsKeys.h"

// The engine's preferences: the names it uses for its keys (spelled in
// platform/SettingsKeys.h, with their types and defaults), the two settings that real-time
// paths read, kept in memory by DJQuickPreferences and refreshed once a
// second, and the remembered device names read when devices are chosen.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tw {

class UserDefaults;

inline constexpr const auto& pref_syncSnapSpeed = Settings::syncSnapSpeed;
inline constexpr const auto& pref_beatDetectionLevel = Settings::beatDetectionLevel;
inline constexpr const auto& pref_recentSelectedPrimaryOut = Settings::recentSelectedPrimaryOut;
inline constexpr const auto& pref_recentSelectedMonitorOut = Settings::recentSelectedMonitorOut;
inline constexpr const auto& pref_recentSelectedInput = Settings::recentSelectedInput;
inline constexpr const auto& pref_lastSelectedPrimaryOut = Settings::lastSelectedPrimaryOut;
inline constexpr const auto& pref_lastSelectedMonitorOut = Settings::lastSelectedMonitorOut;
inline constexpr const auto& pref_lastSelectedInput = Settings::lastSelectedInput;
inline constexpr const auto& pref_audioVolumeCap = Settings::audioVolumeCap;
inline constexpr const auto& pref_audioVolumeDoSmoothCap = Settings::audioVolumeDoSmoothCap;

// The level beat detection runs at when none (or 0) is stored: onsets and the
// BPM estimate.
inline constexpr int kDefaultBeatDetectionLevel = int(Settings::beatDetectionLevel.fallback.integerValue);
// The snap speed read before the first refresh: 0 selects the jump mode.
inline constexpr float kDefaultSyncSnapSpeed = float(Settings::syncSnapSpeed.fallback.realValue);

// The stored detection level as the engine uses it: 0 means "not chosen" and
// reads as the default level.
int EffectiveBeatDetectionLevel(std::int64_t stored);

// DJQuickPreferences: the sync snap speed and the beat detection level, read
// from the user defaults and held in memory, so that the output callback and
// the analysis thread never wait for the settings store.
//
// Threads: the constructor, Start, Stop and RefreshOnce run on control
// threads (engine start, tests); the refresh thread calls RefreshOnce once per
// interval. The getters are called from any thread, the output callback
// included: they read atomics and never lock, allocate or touch the store.
// The mutex guards only the refresh thread's start, stop and wake-up.
class DJQuickPreferences {
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{1000};

    // Reads the settings now and, with startThread, starts the refresh
    // thread. It never writes them (a launch fills in the snap speed). `defaults`
    // null means UserDefaults::standard() looked up at every read, so that a
    // store swapped by tests is followed.
    explicit DJQuickPreferences(UserDefaults* defaults = nullptr,
                                std::chrono::milliseconds refreshInterval = kRefreshInterval,
                                bool startThread = true);
    ~DJQuickPreferences();
    DJQuickPreferences(const DJQuickPreferences&) = delete;
    DJQuickPreferences& operator=(const DJQuickPreferences&) = delete;

    // The process-wide instance on the standard store, created with its
    // refresh thread on the first call (safe against two first callers).
    // Engine start calls it first; never call it first from an audio callback.
    static DJQuickPreferences& Singleton();
    // The process-wide instance if it exists yet, else null. Real-time safe.
    static DJQuickPreferences* Existing();

    float GetSyncSnapSpeed() const { return syncSnapSpeed_.load(std::memory_order_relaxed); }
    int GetBeatDetectionLevel() const { return beatDetectionLevel_.load(std::memory_order_relaxed); }

    // One refresh: reads both settings from the store and publishes them.
    void RefreshOnce();
    // Completed refreshes since construction (the constructor's read counts).
    std::uint64_t RefreshCount() const { return refreshCount_.load(std::memory_order_acquire); }

    // Starts the refresh thread unless it runs.
    void Start();
    // Stops the refresh thread and waits for it to end; the cached values stay.
    void Stop();
    bool IsRunning() const;

private:
    UserDefaults& store() const;
    void threadMain();

    UserDefaults* const defaults_;
    const std::chrono::milliseconds refreshInterval_;

    std::atomic<float> syncSnapSpeed_{kDefaultSyncSnapSpeed};
    std::atomic<int> beatDetectionLevel_{kDefaultBeatDetectionLevel};
    std::atomic<std::uint64_t> refreshCount_{0};

    mutable std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

// The sync snap speed, for the sound's beat-master sync in the output
// callback (0 selects the jump mode, anything else the smooth mode).
// Real-time safe: never creates the process-wide instance; before engine start
// made it, answers the default (0).
float DJPrefs_SyncSnapSpeed();
// The beat detection level, for the analysis thread (below 0 no detection;
// above 1 the BPM estimate is fed too). Creates the process-wide instance on
// first use, so never call it from an audio callback.
int DJPrefs_BeatDetectLevel();

// Three slots of remembered device names, most recent first; an empty string
// is an empty slot (the stored array had fewer entries, or a non-text entry).
using RecentDeviceNames = std::array<std::string, 3>;

// Read from UserDefaults::standard() when devices are chosen; never call from
// an audio callback.
RecentDeviceNames DJPrefs_RecentPrimaryAudioOutputName();
RecentDeviceNames DJPrefs_RecentMonitorAudioOutputName();
RecentDeviceNames DJPrefs_RecentAudioInputName();

// The device names last chosen in the output chooser, if stored as text.
std::optional<std::string> primaryAudioOutputName();
std::optional<std::string> monitorAudioOutputName();

// Prints the engine's test banner (four lines).
void BeginTest();

} // namespace tw

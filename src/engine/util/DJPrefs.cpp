/*
 * Keeps two settings in atomics for readers that must not wait for the settings store, and reads
 * remembered device names straight from the store on request. RefreshOnce copies the settings into
 * the atomics, first from the constructor and then from the thread's loop, which sleeps between
 * rounds until the interval passes or Stop wakes it. threadMutex_ covers the thread handle and the
 * stop flag, not the cached values. The process-wide instance is published through g_singleton, so
 * Existing can find it without creating it.
 */
#include "engine/util/DJPrefs.h"

#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace tw {
namespace {

// Set once the process-wide instance is complete; it is never destroyed, so
// the pointer stays valid for the rest of the process.
std::atomic<DJQuickPreferences*> g_singleton{nullptr};

RecentDeviceNames recentNames(const Settings::StringListSetting& setting) {
    RecentDeviceNames names;
    const Value::Array stored = setting.get();
    // Stops at the shorter of the two: further stored names are ignored, and slots without a
    // stored entry stay empty strings.
    for (std::size_t i = 0; i < names.size() && i < stored.size(); ++i) {
        names[i] = stored[i].toString();
    }
    return names;
}

// A name stored as something other than text reads as none.
std::optional<std::string> storedName(const Settings::StringSetting& setting) {
    // Fetches the raw object by key, because the stored type has to be tested before the text is
    // used.
    const Value value = UserDefaults::standard().object(setting.name);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.asString();
}

} // namespace

// Limits the value instead of just casting it, so 5000000000 becomes 2147483647 rather than
// wrapping to an unrelated level. Negative levels keep their sign, which matters because below 0
// means no detection.
int EffectiveBeatDetectionLevel(std::int64_t stored) {
    if (stored == 0) {
        return kDefaultBeatDetectionLevel;
    }
    return int(
        std::clamp<std::int64_t>(stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

DJQuickPreferences::DJQuickPreferences(UserDefaults* defaults, std::chrono::milliseconds refreshInterval,
                                       bool startThread)
    : defaults_(defaults), refreshInterval_(refreshInterval) {
    // Runs before the thread exists, so the getters answer stored values as soon as the
    // constructor returns, even without a refresh thread.
    RefreshOnce();
    if (startThread) {
        Start();
    }
}

DJQuickPreferences::~DJQuickPreferences() {
    // The thread works on this object, and destroying a std::thread that is still joinable would
    // terminate the process.
    Stop();
}

DJQuickPreferences& DJQuickPreferences::Singleton() {
    static DJQuickPreferences* const instance = [] {
        auto* created = new DJQuickPreferences();
        // The release store comes after construction and pairs with the acquire load in Existing,
        // so a thread that sees the pointer also sees the finished object.
        g_singleton.store(created, std::memory_order_release);
        // The instance outlives everything, but its thread must not read the
        // settings store while static destruction takes the store down.
        std::atexit([] { g_singleton.load(std::memory_order_acquire)->Stop(); });
        return created;
    }();
    return *instance;
}

DJQuickPreferences* DJQuickPreferences::Existing() {
    return g_singleton.load(std::memory_order_acquire);
}

UserDefaults& DJQuickPreferences::store() const {
    return defaults_ != nullptr ? *defaults_ : UserDefaults::standard();
}

void DJQuickPreferences::RefreshOnce() {
    UserDefaults& defaults = store();
    const float snapSpeed = float(pref_syncSnapSpeed.get(defaults));
    const int level = EffectiveBeatDetectionLevel(pref_beatDetectionLevel.get(defaults));
    syncSnapSpeed_.store(snapSpeed, std::memory_order_relaxed);
    beatDetectionLevel_.store(level, std::memory_order_relaxed);
    // Counted last and with release order: whoever reads the new count through RefreshCount also
    // sees values at least that recent. The two settings are still separate atomics, so a reader
    // may catch one from before a refresh and the other from after it.
    refreshCount_.fetch_add(1, std::memory_order_release);
}

void DJQuickPreferences::Start() {
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable()) {
        return;
    }
    // Cleared before the thread is made; a flag left over from an earlier Stop would end
    // threadMain at once.
    stopRequested_ = false;
    thread_ = std::thread([this] { threadMain(); });
}

void DJQuickPreferences::Stop() {
    std::thread ending;
    {
        std::lock_guard lock(threadMutex_);
        stopRequested_ = true;
        // The handle is moved out under the lock but joined after its release, because threadMain
        // needs the same mutex to see the flag and leave; joining while holding it would deadlock.
        // A repeated Stop finds an empty handle and does not join.
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) {
        ending.join();
    }
}

bool DJQuickPreferences::IsRunning() const {
    std::lock_guard lock(threadMutex_);
    return thread_.joinable();
}

void DJQuickPreferences::threadMain() {
    std::unique_lock lock(threadMutex_);
    while (!stopRequested_) {
        // The store is read without the lock, so Stop and IsRunning need not wait for it.
        lock.unlock();
        RefreshOnce();
        lock.lock();
        // The predicate is tested before sleeping, so a stop requested during the refresh is not
        // missed, and a spurious wake-up does not cut the interval short.
        wake_.wait_for(lock, refreshInterval_, [this] { return stopRequested_; });
    }
}

float DJPrefs_SyncSnapSpeed() {
    const DJQuickPreferences* prefs = DJQuickPreferences::Existing();
    return prefs != nullptr ? prefs->GetSyncSnapSpeed() : kDefaultSyncSnapSpeed;
}

int DJPrefs_BeatDetectLevel() {
    return DJQuickPreferences::Singleton().GetBeatDetectionLevel();
}

RecentDeviceNames DJPrefs_RecentPrimaryAudioOutputName() {
    return recentNames(pref_recentSelectedPrimaryOut);
}

RecentDeviceNames DJPrefs_RecentMonitorAudioOutputName() {
    return recentNames(pref_recentSelectedMonitorOut);
}

RecentDeviceNames DJPrefs_RecentAudioInputName() {
    return recentNames(pref_recentSelectedInput);
}

std::optional<std::string> primaryAudioOutputName() {
    return storedName(pref_lastSelectedPrimaryOut);
}

std::optional<std::string> monitorAudioOutputName() {
    return storedName(pref_lastSelectedMonitorOut);
}

void BeginTest() {
    engineDebugLog("------------------------------");
    engineDebugLog("----------TEST BEGIN----------");
    engineDebugLog("-----------TEST END-----------");
    engineDebugLog("------------------------------");
}

} // namespace tw

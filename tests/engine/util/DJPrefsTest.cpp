// The engine's preference keys, the cached real-time settings and their
// refresh thread, and the remembered device names.

#include "engine/util/DJPrefs.h"

#include "engine/util/EngineLog.h"
#include "platform/UserDefaults.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using namespace std::chrono_literals;

// Waits (without a time limit the test depends on) until `prefs` has finished
// `count` refreshes; gives up after a generous bound so a broken thread fails
// the test instead of hanging it.
bool waitForRefreshes(const DJQuickPreferences& prefs, std::uint64_t count) {
    // The refresh thread may run on between two polls, so the count is tested for having reached
    // `count`, not for being equal to it.
    return test::waitUntil([&] { return prefs.RefreshCount() >= count; }, 30s);
}

// Two stores are in play. Tests that build their own DJQuickPreferences pass it `store_`, while
// the free functions are tested through the process-wide standard store.
class DJPrefsTest : public ::testing::Test {
protected:
    // The standard store outlives each test, so it is emptied before and after: a value left
    // behind by one test would otherwise turn up in the "absent" checks of another.
    void SetUp() override { UserDefaults::resetStandard({}); }
    void TearDown() override { UserDefaults::resetStandard({}); }

    UserDefaults store_; // in memory
};

// The strings are spelled out because stored settings are found by them: changing one would orphan
// the value saved under the old name. The three last-selected keys have no "pref_" prefix although
// their constants do.
TEST_F(DJPrefsTest, KeysAreTheStoredNames) {
    const struct {
        const char* constant;
        const char* key;
    } cases[] = {
        {pref_syncSnapSpeed.name, "pref_syncSnapSpeed"},
        {pref_beatDetectionLevel.name, "pref_beatDetectionLevel"},
        {pref_recentSelectedPrimaryOut.name, "pref_recentSelectedPrimaryOut"},
        {pref_recentSelectedMonitorOut.name, "pref_recentSelectedMonitorOut"},
        {pref_recentSelectedInput.name, "pref_recentSelectedInput"},
        {pref_lastSelectedPrimaryOut.name, "lastSelectedPrimaryOut"},
        {pref_lastSelectedMonitorOut.name, "lastSelectedMonitorOut"},
        {pref_lastSelectedInput.name, "lastSelectedInput"},
        {pref_audioVolumeCap.name, "pref_audioVolumeCap"},
        {pref_audioVolumeDoSmoothCap.name, "pref_audioVolumeDoSmoothCap"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.constant, c.key);
    }
}

TEST_F(DJPrefsTest, FirstReadMapsStoredValuesAndDefaults) {
    // Level 0 reads as the default 2, but a negative level is kept, so -1 stays distinct from
    // "nothing stored". An integer too large for int is clamped: 2^40 has 32 zero low bits, so
    // plain truncation would give 0 and then read as level 2.
    const struct {
        const char* what;
        Value snapSpeed; // null: not stored
        Value level;
        float wantSnapSpeed;
        int wantLevel;
    } cases[] = {
        {"nothing stored", {}, {}, 0.0f, 2},
        {"level 0 is the default level", 0.5f, 0, 0.5f, 2},
        {"level 1", 0.25f, 1, 0.25f, 1},
        {"level 3", 1.0f, 3, 1.0f, 3},
        {"negative level: no detection", {}, -1, 0.0f, -1},
        {"snap speed stored as an integer", 2, {}, 2.0f, 2},
        {"level stored as a real", {}, 1.0, 0.0f, 1},
        {"level of the wrong type", {}, "three", 0.0f, 2},
        {"level beyond int", {}, std::int64_t(1) << 40, 0.0f, std::numeric_limits<int>::max()},
    };
    // A new store for each case keeps one row's values out of the next.
    for (const auto& c : cases) {
        UserDefaults store;
        store.set(pref_syncSnapSpeed.name, c.snapSpeed);
        store.set(pref_beatDetectionLevel.name, c.level);
        // The last argument, false, leaves the refresh thread unstarted, so the getters below show
        // what the constructor itself read.
        DJQuickPreferences prefs(&store, DJQuickPreferences::kRefreshInterval, false);
        EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), c.wantSnapSpeed) << c.what;
        EXPECT_EQ(prefs.GetBeatDetectionLevel(), c.wantLevel) << c.what;
    }
}

// A launch fills in the snap speed (the settings policy); the engine only reads.
TEST_F(DJPrefsTest, MissingSnapSpeedReadsAsZeroAndAStoredOneIsKept) {
    {
        DJQuickPreferences prefs(&store_, DJQuickPreferences::kRefreshInterval, false);
        EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), 0.0f);
        // Constructing and reading must not write the 0.0 back: a stored zero could no longer be
        // told from a setting that was never made.
        EXPECT_TRUE(store_.object(pref_syncSnapSpeed.name).isNull());
    }
    store_.set(pref_syncSnapSpeed.name, Value(0.75));
    // This second instance reads the store in its constructor, so 0.75 is there without a refresh.
    // 0.75 is exact in binary, so the stored double can be compared with plain equality.
    DJQuickPreferences prefs(&store_, DJQuickPreferences::kRefreshInterval, false);
    EXPECT_EQ(store_.doubleForKey(pref_syncSnapSpeed.name), 0.75);
    EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), 0.75f);
    // The level is never written, only read.
    EXPECT_TRUE(store_.object(pref_beatDetectionLevel.name).isNull());
}

TEST_F(DJPrefsTest, RefreshPicksUpChangedDefaults) {
    DJQuickPreferences prefs(&store_, DJQuickPreferences::kRefreshInterval, false);
    store_.set(pref_syncSnapSpeed.name, Value(0.3));
    store_.set(pref_beatDetectionLevel.name, Value(1));
    // The store has changed, but the getters answer from the cached copy until a refresh runs.
    EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), 0.0f);
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), 2);

    prefs.RefreshOnce();
    EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), 0.3f);
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), 1);

    // A removed key must bring back the default 2, not leave the last cached value, 1, in place.
    store_.remove(pref_beatDetectionLevel.name);
    prefs.RefreshOnce();
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), 2);
}

TEST_F(DJPrefsTest, RefreshThreadPicksUpAChangeAndStops) {
    DJQuickPreferences prefs(&store_, 1ms, true);
    EXPECT_TRUE(prefs.IsRunning());
    store_.set(pref_syncSnapSpeed.name, Value(0.6));
    store_.set(pref_beatDetectionLevel.name, Value(-1));
    // Two more refreshes: at least one began after the change.
    ASSERT_TRUE(waitForRefreshes(prefs, prefs.RefreshCount() + 2));
    EXPECT_FLOAT_EQ(prefs.GetSyncSnapSpeed(), 0.6f);
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), -1);

    prefs.Stop();
    EXPECT_FALSE(prefs.IsRunning());
    // The count is taken after Stop has returned, so any later increase would mean that a refresh
    // still ran.
    const std::uint64_t stoppedAt = prefs.RefreshCount();
    store_.set(pref_beatDetectionLevel.name, Value(3));
    prefs.Stop(); // twice is harmless
    EXPECT_EQ(prefs.RefreshCount(), stoppedAt);
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), -1);

    prefs.Start();
    // One more refresh is enough here, unlike above: the level was set to 3 before Start, so
    // whatever pass comes next sees it. The count carries on across the restart instead of going
    // back to zero.
    ASSERT_TRUE(waitForRefreshes(prefs, stoppedAt + 1));
    EXPECT_EQ(prefs.GetBeatDetectionLevel(), 3);
}

TEST_F(DJPrefsTest, StopWakesAThreadInItsLongSleep) {
    // With the real one-second interval, Stop must not wait out the sleep; a
    // hang here is the failure.
    DJQuickPreferences prefs(&store_);
    // Waiting for the count to reach two lets the thread get going, so that Stop is likely to find
    // it in its sleep.
    ASSERT_TRUE(waitForRefreshes(prefs, 2));
    prefs.Stop();
    EXPECT_FALSE(prefs.IsRunning());
}

TEST_F(DJPrefsTest, ReadersSeeOnlyStoredValuesWhileTheThreadRefreshes) {
    // A zero interval makes the refreshes follow each other as fast as they can, for the most
    // overlap with the reader.
    DJQuickPreferences prefs(&store_, 0ms, true);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // What an output callback does: plain reads, any number of times.
        while (!done.load()) {
            const float speed = prefs.GetSyncSnapSpeed();
            const int level = prefs.GetBeatDetectionLevel();
            // Speed and level are checked separately because they are stored one after the other:
            // 0.5 together with level 2 is a legitimate mix. A failed ASSERT_TRUE returns from
            // this lambda only, so the thread ends and can still be joined.
            ASSERT_TRUE(speed == 0.0f || speed == 0.5f) << speed;
            ASSERT_TRUE(level == 2 || level == 1) << level;
        }
    });
    for (int i = 0; i < 200; ++i) {
        store_.set(pref_syncSnapSpeed.name, Value(i % 2 == 0 ? 0.5 : 0.0));
        // The stored levels 1 and 0 read as 1 and 2, which are the two values the reader accepts;
        // 2 is also the answer before anything is stored.
        store_.set(pref_beatDetectionLevel.name, Value(i % 2 == 0 ? 1 : 0));
    }
    // The reader loops until it sees this flag, so it must be set before the join.
    done = true;
    reader.join();
    prefs.Stop();
}

TEST_F(DJPrefsTest, ProcessWideValuesFollowTheSingleton) {
    // The singleton lasts for the whole process, so a test that ran earlier may have made it
    // already. The checks on its creation run only if it does not exist yet.
    const bool notMadeYet = DJQuickPreferences::Existing() == nullptr;
    // Stored before anything can create the instance here, so that its first read already finds
    // level 1.
    UserDefaults::standard().set(pref_syncSnapSpeed.name, Value(0.4));
    UserDefaults::standard().set(pref_beatDetectionLevel.name, Value(1));
    if (notMadeYet) {
        // Before engine start the real-time reader answers the default
        // without making anything ...
        EXPECT_FLOAT_EQ(DJPrefs_SyncSnapSpeed(), 0.0f);
        EXPECT_EQ(DJQuickPreferences::Existing(), nullptr);
        // ... while the analysis thread's reader makes the instance.
        EXPECT_EQ(DJPrefs_BeatDetectLevel(), 1);
        EXPECT_NE(DJQuickPreferences::Existing(), nullptr);
    }
    DJQuickPreferences& prefs = DJQuickPreferences::Singleton();
    EXPECT_EQ(&prefs, DJQuickPreferences::Existing());
    EXPECT_EQ(&prefs, &DJQuickPreferences::Singleton());
    // An instance made earlier may still hold older values; one explicit refresh brings it up to
    // date without waiting for its thread.
    prefs.RefreshOnce();
    EXPECT_FLOAT_EQ(DJPrefs_SyncSnapSpeed(), 0.4f);
    EXPECT_EQ(DJPrefs_BeatDetectLevel(), 1);
    // The singleton outlives this test, so its refresh thread is stopped here and does not run on
    // into the tests that follow.
    prefs.Stop();
    EXPECT_FALSE(prefs.IsRunning());
}

TEST_F(DJPrefsTest, RecentNamesOfferTheFirstThree) {
    using Reader = RecentDeviceNames (*)();
    // Each key is paired with the function that reads it, so the same cases run against all three
    // lists.
    const struct {
        const char* key;
        Reader read;
    } lists[] = {
        {pref_recentSelectedPrimaryOut.name, &DJPrefs_RecentPrimaryAudioOutputName},
        {pref_recentSelectedMonitorOut.name, &DJPrefs_RecentMonitorAudioOutputName},
        {pref_recentSelectedInput.name, &DJPrefs_RecentAudioInputName},
    };
    // Missing entries are padded with empty strings and names past the third are ignored. An entry
    // that is not text keeps its place: "A", 7, "C" gives "A", "", "C", so the later names do not
    // move up.
    const struct {
        const char* what;
        Value stored;
        RecentDeviceNames want;
    } cases[] = {
        {"absent", {}, {"", "", ""}},
        {"five names", Value::Array{"E", "D", "C", "B", "A"}, {"E", "D", "C"}},
        {"one name", Value::Array{"Speakers"}, {"Speakers", "", ""}},
        {"empty list", Value::Array{}, {"", "", ""}},
        {"a non-text entry is an empty slot", Value::Array{"A", 7, "C"}, {"A", "", "C"}},
        {"not a list", Value("Speakers"), {"", "", ""}},
        {"unicode kept", Value::Array{"Kopfhörer", "スピーカー"}, {"Kopfhörer", "スピーカー", ""}},
    };
    for (const auto& list : lists) {
        for (const auto& c : cases) {
            UserDefaults::standard().set(list.key, c.stored);
            EXPECT_EQ(list.read(), c.want) << list.key << ": " << c.what;
        }
        // With the key removed, the next list runs with only its own key stored, so a reader tied
        // to the wrong key would return empty names and fail.
        UserDefaults::standard().remove(list.key);
    }
}

TEST_F(DJPrefsTest, LastSelectedOutputNames) {
    EXPECT_EQ(primaryAudioOutputName(), std::nullopt);
    EXPECT_EQ(monitorAudioOutputName(), std::nullopt);
    UserDefaults::standard().set(pref_lastSelectedPrimaryOut.name, Value("Speakers"));
    UserDefaults::standard().set(pref_lastSelectedMonitorOut.name, Value("Phones"));
    EXPECT_EQ(primaryAudioOutputName(), "Speakers");
    EXPECT_EQ(monitorAudioOutputName(), "Phones");
    // A stored number is not converted to the text "3"; it counts as no name at all.
    UserDefaults::standard().set(pref_lastSelectedMonitorOut.name, Value(3));
    EXPECT_EQ(monitorAudioOutputName(), std::nullopt);
}

TEST_F(DJPrefsTest, BeginTestPrintsTheBanner) {
    std::mutex mutex;
    std::vector<std::string> lines;
    // The sink appends under a mutex, so the list stays whole even if lines arrive from several
    // threads.
    setEngineLogSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    BeginTest();
    // The sink holds references to `mutex` and `lines`, so it is removed before these locals go
    // out of scope.
    setEngineLogSink(nullptr);
    const std::vector<std::string> want = {
        "------------------------------",
        "----------TEST BEGIN----------",
        "-----------TEST END-----------",
        "------------------------------",
    };
    EXPECT_EQ(lines, want);
}

} // namespace
} // namespace tw

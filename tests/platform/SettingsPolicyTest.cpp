// The settings policy: what a launch, the first run, Reset Preferences and
// loading the preferences window write, read off the table's entries; the
// whole table is compared, so a write to any other key shows too.

#include "platform/SettingsKeys.h"
#include "platform/SettingsPolicy.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace tw {
namespace {

using Stored = std::map<std::string, Value>;

// Puts a starting state in through set(). Keys that are not in `values` stay as they are, so the
// start is exact only on a fresh store.
void store(UserDefaults& defaults, const Stored& values) {
    for (const auto& [key, value] : values) {
        defaults.set(key, value);
    }
}

// Every table key the store holds.
Stored tableContents(const UserDefaults& defaults) {
    Stored held;
    for (const Settings::Key* key : Settings::kAll) {
        // object() is used because a typed getter answers 0 or false for an unset key too. Here
        // only null counts as unset, so a stored 0.0 such as pref_syncSnapSpeed stays in the
        // result.
        if (Value value = defaults.object(key->name); !value.isNull()) {
            held[key->name] = std::move(value);
        }
    }
    return held;
}

// Where a key here also has a default, the value differs from it, so an overwrite shows: the cap
// is 4.5 against 3.0 at launch and 2.0 on reset. Gestures, the linear vinyl setting, the recent
// input and the iTunes path have no first-run default, which shows what a reset removes and what
// it leaves.
const Stored kUserChoices{
    {"pref_audioVolumeCap", Value(4.5)},
    {"pref_audioVolumeDoSmoothCap", Value(false)},
    {"pref_doEnableGestures", Value(true)},
    {"pref_maxTurntableTrackLength", Value(300.0)},
    {"pref_ScratchVinylLinear", Value(true)},
    {"pref_recentSelectedInput", Value(Value::Array{Value("Mic")})},
    {"pref_iTunesPath", Value("/music/library.xml")},
};

// What a launch writes on a fresh store.
const Stored kLaunchStandards{
    {"pref_doEnableGestures", Value(false)},
    {"pref_audioVolumeCap", Value(3.0)},
    {"pref_audioVolumeDoSmoothCap", Value(true)},
    {"pref_DraggingTurntableScratches", Value(true)},
    {"pref_syncSnapSpeed", Value(0.0)},
};

// What the first run writes on a fresh store, and Reset Preferences brings back.
const Stored kFirstRunDefaults{
    {"isAfterFirstRun", Value(true)},
    {"pref_DraggingTurntableScratches", Value(true)},
    {"pref_beatDetectionLevel", Value(2)},
    {"pref_syncSnapSpeed", Value(0.0)},
    {"pref_maxTurntableTrackLength", Value(1200.0)},
    {"pref_maxBeatPlayerTrackLength", Value(60.0)},
    {"pref_maxSFXPlayerTrackLength", Value(60.0)},
    {"pref_audioVolumeDoSmoothCap", Value(true)},
    {"pref_audioVolumeCap", Value(2.0)},
    {"pref_autoDJMode", Value("pref_autoDJMode_QuickFade")},
};

// `under` with the entries of `over` put over it.
Stored with(Stored under, const Stored& over) {
    for (const auto& [key, value] : over) {
        // insert() would keep the value already there; insert_or_assign() lets `over` win. `under`
        // is a copy, so the shared constant tables stay unchanged.
        under.insert_or_assign(key, value);
    }
    return under;
}

TEST(SettingsPolicyTest, EachOccasionWritesItsDefaultsFromTheTable) {
    // The order of the arguments to with() carries the rule. On the first run the user's choices
    // lie over the defaults, so the cap stays 4.5. On Reset Preferences the defaults win and the
    // cap becomes 2.0, while the linear vinyl setting and the recent input are absent from the
    // expected table and so must be gone.
    const struct {
        const char* what;
        Stored before;
        // A function per row, so a row can also check a return value. repairZeroLengths() is true
        // when the turntable limit is 0.0, and then the sound effect limit of 12.0 goes to 60.0 as
        // well; a limit of -1.0 does not count as zero.
        std::function<void(SettingsPolicy&)> run;
        Stored after;
    } cases[] = {
        {"a launch on a fresh store", {}, [](SettingsPolicy& p) { p.applyLaunchStandards(); }, kLaunchStandards},
        {"a launch keeps the user's choices, but gestures go off",
         kUserChoices,
         [](SettingsPolicy& p) { p.applyLaunchStandards(); },
         with(kUserChoices,
              {{"pref_doEnableGestures", Value(false)},
               {"pref_DraggingTurntableScratches", Value(true)},
               {"pref_syncSnapSpeed", Value(0.0)}})},
        {"the first run on a fresh store",
         {},
         [](SettingsPolicy& p) { p.reset(SettingsPolicy::Reset::FirstRun); },
         kFirstRunDefaults},
        {"the first run fills in only what is unset",
         kUserChoices,
         [](SettingsPolicy& p) { p.reset(SettingsPolicy::Reset::FirstRun); },
         with(kFirstRunDefaults, kUserChoices)},
        {"Reset Preferences: the window's settings to their defaults, the paths and gestures stay",
         kUserChoices,
         [](SettingsPolicy& p) { p.reset(SettingsPolicy::Reset::Everything); },
         with(kFirstRunDefaults,
              {{"pref_doEnableGestures", Value(true)}, {"pref_iTunesPath", Value("/music/library.xml")}})},
        {"a zero turntable limit brings back all three",
         {{"pref_maxTurntableTrackLength", Value(0.0)}, {"pref_maxSFXPlayerTrackLength", Value(12.0)}},
         [](SettingsPolicy& p) { EXPECT_TRUE(p.repairZeroLengths()); },
         {{"pref_maxTurntableTrackLength", Value(1200.0)},
          {"pref_maxBeatPlayerTrackLength", Value(60.0)},
          {"pref_maxSFXPlayerTrackLength", Value(60.0)}}},
        {"a set turntable limit is left alone",
         {{"pref_maxTurntableTrackLength", Value(-1.0)}},
         [](SettingsPolicy& p) { EXPECT_FALSE(p.repairZeroLengths()); },
         {{"pref_maxTurntableTrackLength", Value(-1.0)}}},
    };
    for (const auto& c : cases) {
        UserDefaults defaults; // in memory
        store(defaults, c.before);
        SettingsPolicy policy(defaults);
        c.run(policy);
        // Whole maps are compared, so a missing key, an extra key and a wrong value each fail the
        // row.
        EXPECT_EQ(tableContents(defaults), c.after) << c.what;
    }
}

TEST(SettingsPolicyTest, TheFirstRunIsDueUntilItRan) {
    UserDefaults defaults;
    SettingsPolicy policy(defaults);
    EXPECT_TRUE(policy.firstRunIsDue());
    // The first-run reset stores isAfterFirstRun as true among its defaults, and afterwards the
    // same policy object no longer reports the run as due.
    policy.reset(SettingsPolicy::Reset::FirstRun);
    EXPECT_FALSE(policy.firstRunIsDue());
}

} // namespace
} // namespace tw

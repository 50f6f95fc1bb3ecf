#pragma once

// The user-defaults keys of the whole application, each spelled once: its
// name in the settings file, the type stored under it, the one value it takes
// when the user has not set it, when the settings policy writes that value
// (platform/SettingsPolicy.h: the first run, Reset Preferences, every
// launch), and the part of the program that reads it. Every other file names
// a key through this table and reads and writes it through its typed entry
// (`Settings::maxSFXPlayerTrackLength.get()` answers a double), so a key
// cannot be read as another type, and the engine, the model, the decks and
// the shell cannot drift apart; the crash and update library keeps the two
// keys of its own.
//
// An unset setting reads as its type's neutral value (false, 0, empty), as
// the store answers; its default reaches the store when the policy writes
// it. The table itself is plain constants (any thread); get() and set() are
// UserDefaults' own calls and hold its thread rules.

#include "platform/Value.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tw {
class UserDefaults;
}

namespace tw::Settings {

enum class Type { Bool, Integer, Real, String, StringList, Array, Dictionary, Date };

// The value a setting takes when the user has not chosen one. `None`: the
// setting stays unset (the reader's absent value, or one it works out, such
// as a folder under the user's Music folder).
struct Default {
    enum class Kind { None, Bool, Integer, Real, String };
    Kind kind = Kind::None;
    bool boolValue = false;
    long long integerValue = 0;
    double realValue = 0.0;
    const char* stringValue = "";

    static constexpr Default none() { return {}; }
    static constexpr Default of(bool v) { return {Kind::Bool, v, 0, 0.0, ""}; }
    static constexpr Default of(int v) { return {Kind::Integer, false, v, 0.0, ""}; }
    static constexpr Default of(double v) { return {Kind::Real, false, 0, v, ""}; }
    static constexpr Default of(const char* v) { return {Kind::String, false, 0, 0.0, v}; }
    // As stored (a null Value for none).
    Value value() const;
};

// When the settings policy writes a setting's default (flags).
enum Applied : unsigned {
    kNotApplied = 0,
    // Reset Preferences writes the default (a setting without one is removed);
    // the first run writes it when the user has not set the setting. The
    // settings the preferences window shows.
    kAtReset = 1u << 0,
    // Every launch writes the launch value.
    kAtEveryLaunch = 1u << 1,
    // Every launch writes the launch value when the setting is unset.
    kAtLaunchWhenUnset = 1u << 2,
    // Loading the preferences window writes the default when the setting
    // reads 0 (the three track-length limits, together).
    kWhenZeroOnLoad = 1u << 3,
};

// One row of the table, whatever its type: for the code that walks the
// whole table (the policy, the preferences window, the tests). It has no
// conversion to a key string: a row is read through its typed entry, or
// type-erased through read() below.
struct Key {
    const char* name;
    Type type;
    Default fallback;
    const char* readBy;
    unsigned applied = kNotApplied;
    // What a launch writes, when it is not the default (kept apart on purpose).
    Default launchValue = Default::none();

    bool appliedAt(Applied when) const { return (applied & when) != 0; }
    // What a launch writes: the launch value, else the default.
    Value launchStandard() const { return launchValue.kind != Default::Kind::None ? launchValue.value() : fallback.value(); }
    // The stored value read as the key's type, as its typed entry reads it
    // (an unset setting reads as false, 0 or empty; a list or dictionary
    // type as the stored value, null when unset).
    Value read(const UserDefaults& store) const;
    // Stores `value` (null removes the key); `save`: written to the file at once.
    void write(UserDefaults& store, Value value, bool save) const;
    // True when the store holds a value of any type under the key.
    bool isStored(const UserDefaults& store) const;
};

// The C++ type a table type reads as, and the type its default is written in.
template <Type K>
struct TypeTraits;
template <>
struct TypeTraits<Type::Bool> {
    using Read = bool;
    using DefaultIn = bool;
};
template <>
struct TypeTraits<Type::Integer> {
    using Read = std::int64_t;
    using DefaultIn = int;
};
template <>
struct TypeTraits<Type::Real> {
    using Read = double;
    using DefaultIn = double;
};
template <>
struct TypeTraits<Type::String> {
    using Read = std::string;
    using DefaultIn = const char*;
};
// Lists and dictionaries have no default: they start empty.
template <>
struct TypeTraits<Type::StringList> {
    using Read = Value::Array;
    using DefaultIn = std::nullptr_t;
};
template <>
struct TypeTraits<Type::Array> {
    using Read = Value::Array;
    using DefaultIn = std::nullptr_t;
};
template <>
struct TypeTraits<Type::Dictionary> {
    using Read = Value::Dictionary;
    using DefaultIn = std::nullptr_t;
};

// A table entry of a known type. get() and set() read and write it in the
// process-wide store, or in the store given; each is the store's reader of
// that type, so an unset setting (or one stored as another type) reads as
// the neutral value.
template <Type K>
struct Setting : Key {
    using Read = typename TypeTraits<K>::Read;
    using DefaultIn = typename TypeTraits<K>::DefaultIn;

    constexpr Setting(const char* name, std::optional<DefaultIn> fallback, const char* readBy,
                      unsigned applied = kNotApplied, std::optional<DefaultIn> launch = std::nullopt)
        : Key{name, K, defaultOf(fallback), readBy, applied, defaultOf(launch)} {}

    Read get() const;
    Read get(const UserDefaults& store) const;
    // Stores the value and writes the file.
    void set(const Read& value) const;
    void set(UserDefaults& store, const Read& value) const;
    // Stores the value; the next save writes it.
    void setWithoutSaving(UserDefaults& store, const Read& value) const;
    void remove(UserDefaults& store) const;

private:
    static constexpr Default defaultOf(std::optional<DefaultIn> v) {
        if constexpr (std::is_same_v<DefaultIn, std::nullptr_t>) {
            return Default::none();
        } else {
            return v ? Default::of(*v) : Default::none();
        }
    }
};

using BoolSetting = Setting<Type::Bool>;
using IntegerSetting = Setting<Type::Integer>;
using RealSetting = Setting<Type::Real>;
using StringSetting = Setting<Type::String>;
using StringListSetting = Setting<Type::StringList>;
using ArraySetting = Setting<Type::Array>;
using DictionarySetting = Setting<Type::Dictionary>;

inline constexpr std::nullopt_t kNone = std::nullopt;

// --- decks and turntable -----------------------------------------------------------
inline constexpr BoolSetting newTrackChangeEffects{"pref_newTrackChangeEffects", kNone,
                                                   "deck controller: a new track gets flat EQ and effects off",
                                                   kAtReset};
inline constexpr BoolSetting scratchVinylLinear{"pref_ScratchVinylLinear", kNone,
                                                "turntable view: linear scratching instead of by rotation", kAtReset};
inline constexpr BoolSetting draggingTurntableScratches{"pref_DraggingTurntableScratches", true,
                                                        "turntable view: dragging the record scratches it",
                                                        kAtReset | kAtLaunchWhenUnset};
// No control in the preferences window: off at every launch.
inline constexpr BoolSetting doEnableGestures{"pref_doEnableGestures", false,
                                              "deck panel: trackpad gestures (set off at every launch)",
                                              kAtEveryLaunch};
// Track-length limits in seconds; the sliders' maximum means no limit.
inline constexpr RealSetting maxTurntableTrackLength{"pref_maxTurntableTrackLength", 1200.0,
                                                     "deck panel: the longest track a deck loads",
                                                     kAtReset | kWhenZeroOnLoad};
inline constexpr RealSetting maxBeatPlayerTrackLength{"pref_maxBeatPlayerTrackLength", 60.0,
                                                      "preferences window: the beat player's longest track",
                                                      kAtReset | kWhenZeroOnLoad};
inline constexpr RealSetting maxSFXPlayerTrackLength{"pref_maxSFXPlayerTrackLength", 60.0,
                                                     "sample pads: the longest sample", kAtReset | kWhenZeroOnLoad};
inline constexpr StringSetting savedSamplePathBase{"pref_savedSamplePathBase", kNone,
                                                   "sample pads: each pad's file (the pad's number appended)"};
inline constexpr StringSetting savedSampleNameBase{"pref_savedSampleNameBase", kNone,
                                                   "sample pads: each pad's name (the pad's number appended)"};
inline constexpr StringSetting recordFolderPath{"pref_recordFolderPath", kNone,
                                                "recording panel: the folder (Music/Tarnwave/Recordings when unset)"};
// The recording panel writes these two when it finds them blank.
inline constexpr StringSetting recordFileName{"pref_recordFileName", "Tarnwave Recording",
                                              "recording panel: the next file's name"};
inline constexpr StringSetting recordFileExtension{"pref_recordFileExtension", ".m4a",
                                                   "recording panel: the next file's format"};

// --- engine ----------------------------------------------------------------------------
inline constexpr RealSetting syncSnapSpeed{"pref_syncSnapSpeed", 0.0, "engine: how fast sync snaps (0 jumps)",
                                           kAtReset | kAtLaunchWhenUnset};
// The engine reads a stored 0 as this default too.
inline constexpr IntegerSetting beatDetectionLevel{"pref_beatDetectionLevel", 2,
                                                   "engine analysis: onsets and BPM (0 reads as the default)",
                                                   kAtReset};
// Two values kept apart on purpose: a launch fills in 3.0 when the cap is
// unset, while the first run and Reset Preferences write the default 2.0.
inline constexpr RealSetting audioVolumeCap{"pref_audioVolumeCap", 2.0,
                                            "engine output: the volume cap (3.0 filled in at launch when unset)",
                                            kAtReset | kAtLaunchWhenUnset, 3.0};
inline constexpr BoolSetting audioVolumeDoSmoothCap{"pref_audioVolumeDoSmoothCap", true,
                                                    "engine output: smooth capping", kAtReset | kAtLaunchWhenUnset};
inline constexpr StringListSetting recentSelectedPrimaryOut{"pref_recentSelectedPrimaryOut", kNone,
                                                            "engine devices: recently chosen primary outputs",
                                                            kAtReset};
inline constexpr StringListSetting recentSelectedMonitorOut{"pref_recentSelectedMonitorOut", kNone,
                                                            "engine devices: recently chosen monitor outputs",
                                                            kAtReset};
inline constexpr StringListSetting recentSelectedInput{"pref_recentSelectedInput", kNone,
                                                       "engine devices: recently chosen inputs", kAtReset};
inline constexpr StringSetting lastSelectedPrimaryOut{"lastSelectedPrimaryOut", kNone,
                                                      "engine devices: the primary output last opened"};
inline constexpr StringSetting lastSelectedMonitorOut{"lastSelectedMonitorOut", kNone,
                                                      "engine devices: the monitor output last opened"};
inline constexpr StringSetting lastSelectedInput{"lastSelectedInput", kNone, "engine devices: the input last opened"};

// --- auto-DJ, library, controllers -------------------------------------------------------
// The auto-DJ mode is stored as the name of one of the three modes below.
inline constexpr const char* kAutoDJModeSpeedSet = "pref_autoDJMode_SpeedSet";
inline constexpr const char* kAutoDJModeQuickFade = "pref_autoDJMode_QuickFade";
inline constexpr const char* kAutoDJModeSpeedShift = "pref_autoDJMode_SpeedShift";
inline constexpr StringSetting autoDJMode{"pref_autoDJMode", kAutoDJModeQuickFade,
                                          "preferences window: the auto-DJ's transition mode", kAtReset};
inline constexpr StringSetting iTunesPath{"pref_iTunesPath", kNone,
                                          "music library: the library file (the XDG Music folder's when unset)"};
inline constexpr StringSetting previouslySelectedPlaylist{"previouslySelectedPlaylist", kNone,
                                                          "library category column: the list shown at launch"};
inline constexpr BoolSetting midiAutoConnect{"pref_midiAutoConnect", kNone,
                                             "MIDI manager: connects new devices by itself", kAtReset};
inline constexpr StringListSetting libraryRecentItems{"TWLibraryRecentItemsSave", kNone,
                                                      "library track list: the recently loaded tracks' paths"};
inline constexpr ArraySetting libraryLastSorts{"TWLibraryLastSortsSave", kNone,
                                               "library track list: the sort of each list"};
inline constexpr DictionarySetting fxSetupList{"FXSetupList", kNone, "application menus: the saved effect setups"};

// --- application -----------------------------------------------------------------------------
inline constexpr BoolSetting isAfterFirstRun{"isAfterFirstRun", kNone, "preferences: the first-run reset has run"};
inline constexpr StringSetting tarnwaveSnippitPath{"pref_tarnwaveSnippitPath", kNone,
                                                   "preferences window: the snippets folder"};
inline constexpr StringSetting tarnwaveRecordedPath{"pref_tarnwaveRecordedPath", kNone,
                                                    "preferences window: the recordings folder"};
inline constexpr StringSetting logLevel{"pref_logLevel", kNone,
                                        "application start-up: the log level unless the environment sets one"};
inline constexpr StringSetting lastVersionNumberUsed{"pref_lastVersionNumberUsed", kNone,
                                                     "review window: the version seen at the latest query"};
inline constexpr StringSetting firstRunDateForThisVersion{
    "pref_firstRunDateForThisVersion", kNone, "review window: when that version was first seen (ISO 8601, UTC)"};
inline constexpr BoolSetting hasShownReviewScren{"pref_hasShownReviewScren", kNone,
                                                 "review window: shown for this version"};

// Every key above, in table order.
inline constexpr std::array<const Key*, 36> kAll{
    &newTrackChangeEffects,    &scratchVinylLinear,       &draggingTurntableScratches, &doEnableGestures,
    &maxTurntableTrackLength,  &maxBeatPlayerTrackLength, &maxSFXPlayerTrackLength,    &savedSamplePathBase,
    &savedSampleNameBase,      &recordFolderPath,         &recordFileName,             &recordFileExtension,
    &syncSnapSpeed,            &beatDetectionLevel,       &audioVolumeCap,             &audioVolumeDoSmoothCap,
    &recentSelectedPrimaryOut, &recentSelectedMonitorOut, &recentSelectedInput,        &lastSelectedPrimaryOut,
    &lastSelectedMonitorOut,   &lastSelectedInput,        &autoDJMode,                 &iTunesPath,
    &previouslySelectedPlaylist, &midiAutoConnect,        &libraryRecentItems,         &libraryLastSorts,
    &fxSetupList,              &isAfterFirstRun,          &tarnwaveSnippitPath,        &tarnwaveRecordedPath,
    &logLevel,                 &lastVersionNumberUsed,    &firstRunDateForThisVersion, &hasShownReviewScren,
};

// The table's entry for `name`; null for a key it does not hold.
const Key* find(std::string_view name);

} // namespace tw::Settings

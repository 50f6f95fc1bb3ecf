#pragma once

// The user-defaults keys of the whole application, each spelled once: its
// name in the settings file, the type stored under it, the value it takes
// when the user has not set it (after the first run, a launch or Reset
// Preferences, as the entry says), and the part of the program that reads it.
// Every other file names a key through this table, so the engine, the model,
// the decks and the shell cannot drift apart; the crash and update library
// keeps the two keys of its own.
//
// Plain constants: any thread.

#include "platform/Value.h"

#include <array>
#include <string_view>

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

struct Key {
    const char* name;
    Type type;
    Default fallback;
    const char* readBy;
    constexpr operator const char*() const { return name; }
};

// --- decks and turntable -----------------------------------------------------------
inline constexpr Key newTrackChangeEffects{"pref_newTrackChangeEffects", Type::Bool, Default::none(),
                                           "deck controller: a new track gets flat EQ and effects off"};
inline constexpr Key scratchVinylLinear{"pref_ScratchVinylLinear", Type::Bool, Default::none(),
                                        "turntable view: linear scratching instead of by rotation"};
inline constexpr Key draggingTurntableScratches{"pref_DraggingTurntableScratches", Type::Bool,
                                                Default::of(true),
                                                "turntable view: dragging the record scratches it"};
inline constexpr Key doEnableGestures{"pref_doEnableGestures", Type::Bool, Default::of(false),
                                      "deck panel: trackpad gestures (set off at every launch)"};
// Track-length limits in seconds; the sliders' maximum means no limit.
inline constexpr Key maxTurntableTrackLength{"pref_maxTurntableTrackLength", Type::Real, Default::of(1200.0),
                                             "deck panel: the longest track a deck loads"};
inline constexpr Key maxBeatPlayerTrackLength{"pref_maxBeatPlayerTrackLength", Type::Real, Default::of(60.0),
                                              "preferences window: the beat player's longest track"};
inline constexpr Key maxSFXPlayerTrackLength{"pref_maxSFXPlayerTrackLength", Type::Real, Default::of(60.0),
                                             "sample pads: the longest sample"};
inline constexpr Key savedSamplePathBase{"pref_savedSamplePathBase", Type::String, Default::none(),
                                         "sample pads: each pad's file (the pad's number appended)"};
inline constexpr Key savedSampleNameBase{"pref_savedSampleNameBase", Type::String, Default::none(),
                                         "sample pads: each pad's name (the pad's number appended)"};
inline constexpr Key recordFolderPath{"pref_recordFolderPath", Type::String, Default::none(),
                                      "recording panel: the folder (Music/Tarnwave/Recordings when unset)"};
inline constexpr Key recordFileName{"pref_recordFileName", Type::String, Default::of("Tarnwave Recording"),
                                    "recording panel: the next file's name"};
inline constexpr Key recordFileExtension{"pref_recordFileExtension", Type::String, Default::of(".m4a"),
                                         "recording panel: the next file's format"};

// --- engine ----------------------------------------------------------------------------
inline constexpr Key syncSnapSpeed{"pref_syncSnapSpeed", Type::Real, Default::of(0.0),
                                   "engine: how fast sync snaps (0 jumps)"};
inline constexpr Key beatDetectionLevel{"pref_beatDetectionLevel", Type::Integer, Default::of(2),
                                        "engine analysis: onsets and BPM (0 reads as the default)"};
inline constexpr Key audioVolumeCap{"pref_audioVolumeCap", Type::Real, Default::of(2.0),
                                    "engine output: the volume cap (3.0 filled in at launch when unset)"};
inline constexpr Key audioVolumeDoSmoothCap{"pref_audioVolumeDoSmoothCap", Type::Bool, Default::of(true),
                                            "engine output: smooth capping"};
inline constexpr Key recentSelectedPrimaryOut{"pref_recentSelectedPrimaryOut", Type::StringList, Default::none(),
                                              "engine devices: recently chosen primary outputs"};
inline constexpr Key recentSelectedMonitorOut{"pref_recentSelectedMonitorOut", Type::StringList, Default::none(),
                                              "engine devices: recently chosen monitor outputs"};
inline constexpr Key recentSelectedInput{"pref_recentSelectedInput", Type::StringList, Default::none(),
                                         "engine devices: recently chosen inputs"};
inline constexpr Key lastSelectedPrimaryOut{"lastSelectedPrimaryOut", Type::String, Default::none(),
                                            "engine devices: the primary output last opened"};
inline constexpr Key lastSelectedMonitorOut{"lastSelectedMonitorOut", Type::String, Default::none(),
                                            "engine devices: the monitor output last opened"};
inline constexpr Key lastSelectedInput{"lastSelectedInput", Type::String, Default::none(),
                                       "engine devices: the input last opened"};

// --- auto-DJ, library, controllers -------------------------------------------------------
// The auto-DJ mode is stored as the name of one of the three modes below.
inline constexpr const char* kAutoDJModeSpeedSet = "pref_autoDJMode_SpeedSet";
inline constexpr const char* kAutoDJModeQuickFade = "pref_autoDJMode_QuickFade";
inline constexpr const char* kAutoDJModeSpeedShift = "pref_autoDJMode_SpeedShift";
inline constexpr Key autoDJMode{"pref_autoDJMode", Type::String, Default::of(kAutoDJModeQuickFade),
                                "preferences window: the auto-DJ's transition mode"};
inline constexpr Key iTunesPath{"pref_iTunesPath", Type::String, Default::none(),
                                "music library: the library file (the XDG Music folder's when unset)"};
inline constexpr Key previouslySelectedPlaylist{"previouslySelectedPlaylist", Type::String, Default::none(),
                                                "library category column: the list shown at launch"};
inline constexpr Key midiAutoConnect{"pref_midiAutoConnect", Type::Bool, Default::none(),
                                     "MIDI manager: connects new devices by itself"};
inline constexpr Key libraryRecentItems{"TWLibraryRecentItemsSave", Type::StringList, Default::none(),
                                        "library track list: the recently loaded tracks' paths"};
inline constexpr Key libraryLastSorts{"TWLibraryLastSortsSave", Type::Array, Default::none(),
                                      "library track list: the sort of each list"};
inline constexpr Key fxSetupList{"FXSetupList", Type::Dictionary, Default::none(),
                                 "application menus: the saved effect setups"};

// --- application -----------------------------------------------------------------------------
inline constexpr Key isAfterFirstRun{"isAfterFirstRun", Type::Bool, Default::none(),
                                     "preferences: the first-run reset has run"};
inline constexpr Key tarnwaveSnippitPath{"pref_tarnwaveSnippitPath", Type::String, Default::none(),
                                         "preferences window: the snippets folder"};
inline constexpr Key tarnwaveRecordedPath{"pref_tarnwaveRecordedPath", Type::String, Default::none(),
                                          "preferences window: the recordings folder"};
inline constexpr Key logLevel{"pref_logLevel", Type::String, Default::none(),
                              "application start-up: the log level unless the environment sets one"};
inline constexpr Key lastVersionNumberUsed{"pref_lastVersionNumberUsed", Type::String, Default::none(),
                                           "review window: the version seen at the latest query"};
inline constexpr Key firstRunDateForThisVersion{"pref_firstRunDateForThisVersion", Type::String, Default::none(),
                                                "review window: when that version was first seen (ISO 8601, UTC)"};
inline constexpr Key hasShownReviewScren{"pref_hasShownReviewScren", Type::Bool, Default::none(),
                                         "review window: shown for this version"};

// Every key above, in table order.
inline constexpr std::array kAll{
    newTrackChangeEffects,    scratchVinylLinear,     draggingTurntableScratches, doEnableGestures,
    maxTurntableTrackLength,  maxBeatPlayerTrackLength, maxSFXPlayerTrackLength,  savedSamplePathBase,
    savedSampleNameBase,      recordFolderPath,       recordFileName,             recordFileExtension,
    syncSnapSpeed,            beatDetectionLevel,     audioVolumeCap,             audioVolumeDoSmoothCap,
    recentSelectedPrimaryOut, recentSelectedMonitorOut, recentSelectedInput,      lastSelectedPrimaryOut,
    lastSelectedMonitorOut,   lastSelectedInput,      autoDJMode,                 iTunesPath,
    previouslySelectedPlaylist, midiAutoConnect,      libraryRecentItems,         libraryLastSorts,
    fxSetupList,              isAfterFirstRun,        tarnwaveSnippitPath,        tarnwaveRecordedPath,
    logLevel,                 lastVersionNumberUsed,  firstRunDateForThisVersion, hasShownReviewScren,
};

// The table's entry for `name`; null for a key it does not hold.
const Key* find(std::string_view name);

} // namespace tw::Settings

#pragma once

// SettingsPolicy: when the settings table's defaults reach the settings
// store. Each setting's default, and when it is written, is its entry in
// platform/SettingsKeys.h; this object walks the table:
//   - every launch: the settings marked kAtEveryLaunch get their launch
//     value, those marked kAtLaunchWhenUnset get it when the user has never
//     set them;
//   - the first run (the first time the preferences window loads): every
//     kAtReset setting that has a default and is unset gets it, and the run
//     is remembered (isAfterFirstRun);
//   - Reset Preferences: every kAtReset setting gets its default (one
//     without a default is removed);
//   - loading the preferences window: when the longest turntable track reads
//     0, the three kWhenZeroOnLoad limits get their defaults.
// Nothing here saves: the caller saves once its changes are made (and says
// so when the save fails).
//
// Threads: any thread but the audio callbacks, as UserDefaults.

namespace tw {

class UserDefaults;

class SettingsPolicy {
public:
    explicit SettingsPolicy(UserDefaults& store) : store_(store) {}

    void applyLaunchStandards();
    bool firstRunIsDue() const;
    enum class Reset { FirstRun, Everything };
    void reset(Reset kind);
    // True when it wrote the limits.
    bool repairZeroLengths();

private:
    UserDefaults& store_;
};

} // namespace tw

#pragma once

// The preference keys the engine defines, and the remembered device names the
// engine reads when it chooses its devices. Read from UserDefaults::standard();
// never call from an audio callback.

#include <array>
#include <string>

namespace tw {

inline constexpr const char* pref_syncSnapSpeed = "pref_syncSnapSpeed";
inline constexpr const char* pref_beatDetectionLevel = "pref_beatDetectionLevel";
inline constexpr const char* pref_recentSelectedPrimaryOut = "pref_recentSelectedPrimaryOut";
inline constexpr const char* pref_recentSelectedMonitorOut = "pref_recentSelectedMonitorOut";
inline constexpr const char* pref_recentSelectedInput = "pref_recentSelectedInput";
inline constexpr const char* pref_lastSelectedPrimaryOut = "lastSelectedPrimaryOut";
inline constexpr const char* pref_lastSelectedMonitorOut = "lastSelectedMonitorOut";
inline constexpr const char* pref_lastSelectedInput = "lastSelectedInput";
inline constexpr const char* pref_audioVolumeCap = "pref_audioVolumeCap";
inline constexpr const char* pref_audioVolumeDoSmoothCap = "pref_audioVolumeDoSmoothCap";

// Three slots of remembered device names, most recent first; an empty string
// is an empty slot (the stored array had fewer entries, or a non-text entry).
using RecentDeviceNames = std::array<std::string, 3>;

RecentDeviceNames DJPrefs_RecentPrimaryAudioOutputName();
RecentDeviceNames DJPrefs_RecentMonitorAudioOutputName();
RecentDeviceNames DJPrefs_RecentAudioInputName();

} // namespace tw

#pragma once

// PreferencesController: the owner of the application's settings. At every
// launch, after the engine has started, ensureStandards forces four of them.
//
// Threads: main thread.

namespace tw {

inline constexpr const char* pref_doEnableGestures = "pref_doEnableGestures";
inline constexpr const char* pref_audioVolumeCap = "pref_audioVolumeCap";
inline constexpr const char* pref_audioVolumeDoSmoothCap = "pref_audioVolumeDoSmoothCap";
inline constexpr const char* pref_DraggingTurntableScratches = "pref_DraggingTurntableScratches";

class PreferencesController {
public:
    static constexpr double kLaunchAudioVolumeCap = 3.0;

    // Gestures off, volume cap 3.0 with smoothing, dragging the turntable
    // scratches; then the store is saved. The engine is not told: it starts
    // with the same cap and smoothing by itself.
    static void ensureStandards();
};

} // namespace tw

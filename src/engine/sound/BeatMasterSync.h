#pragma once

// Beat-master sync: how a sound bound to the playback manager's master beat
// clock follows its tempo and phase, as pure functions. The sound applies the
// result in its per-block pipeline (DJSound::GetData). Times are seconds,
// speeds are factors.

#include <cstddef>

namespace tw {

// A sound this far from its target position is "far" (jump mode).
inline constexpr double kSyncFarSeconds = 0.05;
// A speed this far from the tempo ratio is "off" (jump mode).
inline constexpr double kSyncOffSpeed = 0.05;
// Jump mode catches up at the ratio times these when only far.
inline constexpr double kSyncCatchUpFactor = 1.1;
inline constexpr double kSyncHoldBackFactor = 0.9;
// Smooth mode: a sound within this of its target plays at the ratio.
inline constexpr double kSyncSmoothWindowSeconds = 0.01;
// Smooth mode: behind, the ratio × (kSyncSmoothCatchUpBase + kSyncSmoothCatchUpSlope × (1 − snap));
// ahead, the ratio × (kSyncSmoothHoldBackBase − kSyncSmoothHoldBackSlope × (1 − snap)).
inline constexpr double kSyncSmoothCatchUpBase = 1.05;
inline constexpr double kSyncSmoothCatchUpSlope = 0.2;
inline constexpr double kSyncSmoothHoldBackBase = 0.95;
inline constexpr double kSyncSmoothHoldBackSlope = 0.1;
// Smooth mode changes the speed only by more than this.
inline constexpr double kSyncSmoothMinChange = 0.01;

// The binding end time `end` (seconds) snapped to the sound's beats: the first
// beat when it lies at or after `end`; otherwise the nearer of the beats around
// `end` (the later one on a tie); past the last beat, that beat or the track's
// length, whichever is nearer (the length on a tie). No beats: `end`.
float SnapBindingEnd(float end, const float* beats, std::size_t count, float lengthSeconds);

struct BeatMasterSyncInput {
    double timeSeconds = 0.0; // the sound's position
    const float* beats = nullptr;
    std::size_t beatCount = 0;
    double masterBpm = 0.0;
    double masterPhase = 0.0; // fraction of the current master beat
    double syncOffsetSeconds = 0.0;
    double speed = 1.0;     // the sound's speed
    double snapSpeed = 0.0; // the sync snap speed preference (0: jump mode)
};

struct BeatMasterSyncStep {
    enum class Action {
        None,     // nothing to change
        SetSpeed, // speed := newSpeed
        Jump,     // position := targetSeconds, speed := newSpeed
    };
    Action action = Action::None;
    double newSpeed = 0.0;
    double targetSeconds = 0.0;
};

// One block's decision. Needs two beats and a master tempo above 0;
// otherwise nothing changes.
BeatMasterSyncStep ComputeBeatMasterSync(const BeatMasterSyncInput& in);

} // namespace tw

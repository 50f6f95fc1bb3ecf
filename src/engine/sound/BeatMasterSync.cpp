/*
 * Works out where a sound bound to the master clock should be and how its speed or position should
 * change to get there. ComputeBeatMasterSync takes a snapshot and hands back a step that the
 * caller must apply; SnapBindingEnd moves an end time onto a beat. Both search the beats from the
 * front for the first one late enough, so the beat times must ascend.
 */
#include "engine/sound/BeatMasterSync.h"

#include <cmath>

namespace tw {

float SnapBindingEnd(float end, const float* beats, std::size_t count, float lengthSeconds) {
    if (beats == nullptr || count == 0) {
        return end;
    }
    if (beats[0] >= end) {
        return beats[0];
    }
    for (std::size_t i = 1; i < count; ++i) {
        if (beats[i] >= end) {
            const float before = beats[i - 1];
            // With beats at 1.0 and 2.0, an end of 1.4 gives 1.0, and the tie at 1.5 gives 2.0.
            return beats[i] - end > end - before ? before : beats[i];
        }
    }
    const float last = beats[count - 1];
    return lengthSeconds - end > end - last ? last : lengthSeconds;
}

BeatMasterSyncStep ComputeBeatMasterSync(const BeatMasterSyncInput& in) {
    BeatMasterSyncStep step;
    if (in.beatCount < 2 || in.beats == nullptr || !(in.masterBpm > 0.0) || !std::isfinite(in.masterBpm)) {
        return step;
    }
    const double t = in.timeSeconds;
    // The beats around t: the first at or after t and the one before it.
    std::size_t next = in.beatCount;
    for (std::size_t i = 0; i < in.beatCount; ++i) {
        if (double(in.beats[i]) >= t) {
            next = i;
            break;
        }
    }
    double previous = 0.0;
    double following = 0.0;
    if (next == 0) {
        previous = following = in.beats[0];
    } else if (next == in.beatCount) {
        previous = in.beats[in.beatCount - 2];
        following = in.beats[in.beatCount - 1];
    } else {
        previous = in.beats[next - 1];
        following = in.beats[next];
    }
    // At or before the first beat both times are equal, so there is no beat length to divide by
    // and nothing changes.
    if (!(following > previous)) {
        return step;
    }
    const double d = following - previous;
    const double masterBeat = 60.0 / in.masterBpm;
    // Beats 0.5 s apart under a 100 BPM master (0.6 s a beat) give 0.833, the speed that stretches
    // one onto the other.
    const double ratio = d / masterBeat;
    double target = previous + d * in.masterPhase + in.syncOffsetSeconds;
    if (!std::isfinite(target)) {
        return step;
    }
    // Into t − d/2 … t + d/2 by whole beats.
    if (target > t + d / 2) {
        // Only the phase has to match, so the target may shift by whole beats. With t = 10, d =
        // 0.5 and a target of 11.1, ceil(0.85 / 0.5) = 2 beats give 10.1.
        target -= std::ceil((target - (t + d / 2)) / d) * d;
    }
    if (target < t - d / 2) {
        target += std::ceil(((t - d / 2) - target) / d) * d;
    }

    if (in.snapSpeed == 0.0) {
        const bool far = std::fabs(t - target) > kSyncFarSeconds;
        const bool off = std::fabs(ratio - in.speed) > kSyncOffSpeed;
        if (far && off) {
            step.action = BeatMasterSyncStep::Action::Jump;
            step.newSpeed = ratio;
            step.targetSeconds = target;
        } else if (far) {
            step.action = BeatMasterSyncStep::Action::SetSpeed;
            step.newSpeed = t > target ? ratio * kSyncHoldBackFactor : ratio * kSyncCatchUpFactor;
        } else if (off) {
            step.action = BeatMasterSyncStep::Action::SetSpeed;
            step.newSpeed = ratio;
        }
        return step;
    }
    // A snap speed of 1 gives the factors 1.05 and 0.95, one of 0.5 gives 1.15 and 0.9: the lower
    // it is, the harder the correction.
    const double k = 1.0 - in.snapSpeed;
    double wanted = ratio;
    if (target - kSyncSmoothWindowSeconds > t) {
        wanted = ratio * (kSyncSmoothCatchUpBase + kSyncSmoothCatchUpSlope * k);
    } else if (t > target + kSyncSmoothWindowSeconds) {
        wanted = ratio * (kSyncSmoothHoldBackBase - kSyncSmoothHoldBackSlope * k);
    }
    if (std::fabs(wanted - in.speed) > kSyncSmoothMinChange) {
        step.action = BeatMasterSyncStep::Action::SetSpeed;
        step.newSpeed = wanted;
    }
    return step;
}

} // namespace tw

// DJSound's binding to a master beat clock (the playback manager's): a bound
// sound follows the master tempo and beat phase block by block (jumping or
// bending its speed, as the sync snap speed preference says). Nothing in the
// application binds a sound; the decks sync by speed ratio instead.
//
// Threads: binding and unbinding come from the application's threads under the
// state lock; the sync runs in GetData on the output callback, which holds the
// state lock and reads the master clock under its clock lock (a leaf).

#include "engine/sound/DJSound.h"

#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/sound/BeatMasterClock.h"
#include "engine/sound/BeatMasterSync.h"
#include "engine/util/DJPrefs.h"

#include <cmath>

namespace tw {
namespace {

// Binding fractions outside (kMinBindingFraction, 1] mean the whole track.
constexpr float kMinBindingFraction = 0.01f;

// `t` brought into [start, start + length) by whole lengths.
double wrapInto(double t, double start, double length) {
    if (!(length > 0.0)) {
        return t;
    }
    const double k = std::floor((t - start) / length);
    return t - k * length;
}

} // namespace

void DJSound::BindToBeatMaster(BeatMasterClock& master, float offsetSeconds, float fraction) {
    Lock_Write state(stateLock_);
    beatMaster_ = &master;
    everBound_ = true;
    syncOffsetSeconds_ = offsetSeconds;
    bindingFraction_ = fraction > kMinBindingFraction && fraction <= 1.0f ? fraction : 1.0f;
    nolock_updateBindingEnd();
    lastMasterTempo_ = master.GetMasterBPM();
    masterPhaseAtBinding_ = master.GetCurrentBeatPos();
    bound_.store(true, std::memory_order_relaxed);
}

void DJSound::UnbindFromBeatMaster() {
    Lock_Write state(stateLock_);
    bound_.store(false, std::memory_order_relaxed);
}

float DJSound::GetBindingEndTime() {
    Lock_Read state(stateLock_);
    return bindingEndSeconds_;
}

void DJSound::nolock_updateBindingEnd() {
    const float length = lengthSeconds_.load(std::memory_order_relaxed);
    bindingEndSeconds_ = SnapBindingEnd(bindingFraction_ * length, beats_.data(), beats_.size(), length);
}

bool DJSound::nolock_syncToBeatMaster() {
    if (beatMaster_ == nullptr) {
        return false;
    }
    BeatMasterSyncInput in;
    in.masterBpm = beatMaster_->GetMasterBPM();
    in.masterPhase = beatMaster_->GetCurrentBeatPos();
    in.timeSeconds = exactPosition_.load(std::memory_order_relaxed) / kFloatsPerSecond;
    in.beats = beats_.data();
    in.beatCount = beats_.size();
    in.syncOffsetSeconds = syncOffsetSeconds_;
    in.speed = speed_.load(std::memory_order_relaxed);
    in.snapSpeed = DJPrefs_SyncSnapSpeed();
    const BeatMasterSyncStep step = ComputeBeatMasterSync(in);
    lastMasterTempo_ = in.masterBpm;

    LongBufferProcessor* proc = processor();
    const auto newSpeed = float(step.newSpeed);
    switch (step.action) {
    case BeatMasterSyncStep::Action::None:
        return false;
    case BeatMasterSyncStep::Action::SetSpeed:
        speed_.store(newSpeed, std::memory_order_relaxed);
        if (proc != nullptr) {
            proc->SetSpeed(newSpeed);
        }
        return false;
    case BeatMasterSyncStep::Action::Jump:
        break;
    }

    double t = step.targetSeconds;
    if (segmentOn_.load(std::memory_order_relaxed)) {
        const double start = segmentStart_.load(std::memory_order_relaxed);
        const double end = segmentEnd_.load(std::memory_order_relaxed);
        t = wrapInto(t, start, end - start);
    }
    const double lengthSeconds = lengthSeconds_.load(std::memory_order_relaxed);
    const std::uint32_t lengthFloats = lengthFloats_.load(std::memory_order_relaxed);
    speed_.store(newSpeed, std::memory_order_relaxed);
    if (looping_.load(std::memory_order_relaxed)) {
        t = wrapInto(t, 0.0, lengthSeconds);
    } else {
        t = std::max(t, 0.0);
        if (t >= lengthSeconds) {
            exactPosition_.store(double(lengthFloats), std::memory_order_relaxed);
            position_.store(lengthFloats, std::memory_order_relaxed);
            if (proc != nullptr) {
                proc->SetSpeedAndPosition(newSpeed, lengthFloats);
            }
            return true;
        }
    }
    const double exact = t * kFloatsPerSecond;
    exactPosition_.store(exact, std::memory_order_relaxed);
    position_.store(EvenFloats(exact), std::memory_order_relaxed);
    if (proc != nullptr) {
        proc->SetSpeedAndPosition(newSpeed, position_.load(std::memory_order_relaxed));
    }
    return false;
}

} // namespace tw

// DJAudioRef: speed, pitch lock, pitch shift, the master tempo and scratch.
//
// Thin forwarders to the sound, which guards its own state. Values that are
// not finite numbers are refused here, so none reaches the sound.

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJAudioRefRegistry.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace tw {
namespace {

// setSpeed clamps to the handle's limit, so the two constants must move together; changing only
// one stops the build here.
static_assert(DJAudioRef::kMaxSpeed == kMaxRenderSpeed, "the handle passes on what the renderer can play");
static_assert(DJAudioRef::kMaxScratchSpeed == LongBufferProcessor::kMaxScratchSpeed);

// Nothing reads it but isSmoothingOn.
std::atomic<bool> g_smoothingOn{false};

} // namespace

// --- speed and pitch ----------------------------------------------------------

float DJAudioRef::speed() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetSpeed() : 0.0f;
}

void DJAudioRef::setSpeed(float speed) {
    DJSound* sound = soundRef();
    // The finite test has to come before the clamp, because std::clamp hands NaN back unchanged.
    // The clamp range is symmetric, so negative speeds pass.
    if (sound == nullptr || !std::isfinite(speed)) {
        return;
    }
    sound->SetSpeed(std::clamp(speed, -kMaxSpeed, kMaxSpeed));
    // Called after the sound was given the speed and on the caller's thread, so a slow hook delays
    // the caller.
    hooks_->notifySpeedChanged(*this);
    sendMsgSpeed(speed, UID());
}

void DJAudioRef::setSpeedForAll(float speed) {
    // The registry's read lock is held through every setSpeed, including the notifySpeedChanged
    // hook of each handle. Such a hook must therefore not create or register a handle, nor clear
    // the registry.
    DJAudioRefRegistry::shared().forEach([speed](DJAudioRef& handle) { handle.setSpeed(speed); });
}

bool DJAudioRef::isSpeedPitchLocked() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->DoLockSpeedPitch();
}

void DJAudioRef::setSpeedPitchLocked(bool locked) {
    if (DJSound* sound = soundRef()) {
        sound->SetLockSpeedPitch(locked);
    }
}

float DJAudioRef::pitchShift() const {
    const DJSound* sound = soundRef();
    // A missing sound answers 1, the factor that leaves pitch unchanged, where the speed getters
    // answer 0.
    return sound != nullptr ? sound->GetPitchShift() : 1.0f;
}

void DJAudioRef::setPitchShift(float factor) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !std::isfinite(factor)) {
        return;
    }
    engineDebugLog("Changing pitch by %.4f", double(factor));
    sound->SetPitchShift(factor);
}

// --- beat-master sync ---------------------------------------------------------

double DJAudioRef::masterBPM() {
    // The tempo is held by the single playback manager, so it is shared by all handles and does
    // not depend on one having a sound.
    return DJPlaybackMgr::Instance()->GetMasterBPM();
}

void DJAudioRef::setMasterBPM(double bpm) {
    if (!std::isfinite(bpm)) {
        return;
    }
    DJPlaybackMgr::Instance()->SetMasterBPM(bpm);
}

float DJAudioRef::getMasterBeatPos() {
    return float(DJPlaybackMgr::Instance()->GetCurrentBeatPos());
}

// --- scratch ------------------------------------------------------------------

void DJAudioRef::setDoScratch(bool on) {
    if (DJSound* sound = soundRef()) {
        sound->SetDoScratch(on);
        // Inside the branch, so a handle without a sound announces nothing.
        announceMove();
    }
}

void DJAudioRef::setScratchSpeed(float speed) {
    DJSound* sound = soundRef();
    if (sound == nullptr || !std::isfinite(speed)) {
        return;
    }
    sound->SetScratchSpeed(std::clamp(speed, -kMaxScratchSpeed, kMaxScratchSpeed));
}

float DJAudioRef::scratchSpeed() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetScratchSpeed() : 0.0f;
}

void DJAudioRef::toggleSmoothing() {
    bool on = g_smoothingOn.load(std::memory_order_relaxed);
    // A failed exchange reloads `on` with the current value, so the retry flips the fresh state.
    // Two toggles at once from false therefore end at false again, where a plain load and store
    // could lose one. The weak form may also fail for no reason, which the loop absorbs. Relaxed
    // order is enough because the flag guards no other data.
    while (!g_smoothingOn.compare_exchange_weak(on, !on, std::memory_order_relaxed)) {
    }
}

bool DJAudioRef::isSmoothingOn() {
    return g_smoothingOn.load(std::memory_order_relaxed);
}

} // namespace tw

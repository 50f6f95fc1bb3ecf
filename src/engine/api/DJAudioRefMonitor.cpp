// DJAudioRef: routing to the monitor output through the sound's monitor copy.
//
// The monitor handle wraps the copy, which the main handle's sound owns. The
// main handle keeps the monitor handle; callers get it through an aliasing
// pointer that shares the main handle's ownership, so while anyone holds the
// monitor handle the main handle, its sound and the copy stay alive. A
// monitor handle is never registered, deletes no sound and has no monitor of
// its own: the routing operations do nothing on it.

#include "engine/api/DJAudioRef.h"
#include "engine/sound/DJSound.h"

namespace tw {

std::shared_ptr<DJAudioRef> DJAudioRef::initMonitor(DJAudioRef& main) {
    DJSound* mainSound = main.soundRef();
    if (mainSound == nullptr) {
        return nullptr;
    }
    mainSound->SetupMonitor();
    DJSound* copy = mainSound->GetMonitor();
    if (copy == nullptr) {
        return nullptr;
    }
    auto monitor = std::make_shared<DJAudioRef>(PrivateTag{}, main.filePath_, main.hooks_);
    monitor->isMonitorHandle_ = true;
    monitor->uid_.store(std::uint32_t(copy->GetUID()), std::memory_order_relaxed);
    monitor->sound_.store(copy, std::memory_order_release);
    monitor->cueTimes_.Store(main.cueTimes_.Load());
    monitor->hooks_->setup(*monitor);
    return monitor;
}

std::shared_ptr<DJAudioRef> DJAudioRef::monitorRef() {
    if (isMonitorHandle_ || soundRef() == nullptr) {
        return nullptr;
    }
    std::lock_guard lock(monitorMutex_);
    if (!monitorHandle_) {
        monitorHandle_ = initMonitor(*this);
        if (!monitorHandle_) {
            return nullptr;
        }
    }
    return std::shared_ptr<DJAudioRef>(shared_from_this(), monitorHandle_.get());
}

void DJAudioRef::releaseMonitorHandle() {
    std::shared_ptr<DJAudioRef> monitor;
    {
        std::lock_guard lock(monitorMutex_);
        monitor.swap(monitorHandle_);
    }
    if (!monitor) {
        return;
    }
    // Only a hook can still hold it (through its own shared_from_this): it
    // then outlives the copy and must answer as a handle without a sound.
    std::weak_ptr<DJAudioRef> left = monitor;
    monitor.reset();
    if (const std::shared_ptr<DJAudioRef> survivor = left.lock()) {
        survivor->sound_.store(nullptr, std::memory_order_release);
    }
}

void DJAudioRef::copyValuesFromAudioRef(DJAudioRef& other) {
    DJSound* sound = soundRef();
    DJSound* from = other.soundRef();
    if (sound == nullptr || from == nullptr || sound == from) {
        return;
    }
    sound->CopyFromSound(*from);
}

void DJAudioRef::applyChangesToMonitor() {
    DJSound* sound = soundRef();
    if (sound == nullptr || isMonitorHandle_) {
        return;
    }
    sound->SetupMonitor();
    if (DJSound* copy = sound->GetMonitor()) {
        copy->ResetMonitorChanges();
    }
}

void DJAudioRef::applyChangesFromMonitor() {
    DJSound* sound = soundRef();
    if (sound == nullptr || isMonitorHandle_) {
        return;
    }
    sound->SetupMonitor();
    if (DJSound* copy = sound->GetMonitor()) {
        copy->ApplyMonitorChanges(0);
    }
}

void DJAudioRef::togglePlayToMonitor() {
    DJSound* sound = soundRef();
    if (sound != nullptr && !isMonitorHandle_) {
        sound->TogglePlayToMonitor();
    }
}

void DJAudioRef::togglePlayFromMonitor() {
    DJSound* sound = soundRef();
    if (sound != nullptr && !isMonitorHandle_) {
        sound->TogglePlayFromMonitor();
    }
}

} // namespace tw

// DJSound's monitor copy: a second sound on the same file, owned by this one,
// that plays on the monitor output (the monitor callback pulls only copies).
// Playback can be handed to the copy and back; effect settings follow.
// Nothing in the application makes a copy.
//
// Locks: a copy's locks come before its owner's (the copy's locks carry the
// monitor-copy ranks). ApplyMonitorChanges(0) runs on the primary callback
// from the owner's GetData before the owner takes its own locks; it only
// updates effects that exist, so it never allocates there.

#include "engine/sound/DJSound.h"

#include "engine/longbuffer/LongBufferProcessor.h"

namespace tw {

// Matches effects by type, not by place in the chain, and leaves alone effects that only `to` has.
// The caller holds both effect-list locks, the one of `to` for writing: its settings change, and
// createMissing can also insert into its chain.
void DJSound::nolock_copyEffects(DJSound& from, DJSound& to, bool createMissing) {
    for (const std::unique_ptr<Effect>& effect : from.effects_) {
        const EffectType type = effect->GetType();
        Effect* target = nullptr;
        if (createMissing) {
            target = to.GetEffect_nolock(type);
        } else {
            for (const std::unique_ptr<Effect>& candidate : to.effects_) {
                if (candidate->GetType() == type) {
                    target = candidate.get();
                    break;
                }
            }
        }
        // Null when `to` has no effect of this type and none was asked for, or when creating one
        // failed. That type is skipped and the rest are still copied.
        if (target != nullptr) {
            target->SetFromEffect(*effect);
        }
    }
}

void DJSound::SetupMonitor() {
    if (!hasFile_ || GetMonitor() != nullptr) {
        return;
    }
    auto copy = std::make_unique<DJSound>(path_.c_str(), false, true, -1.0f, true);
    copy->monitorOwner_ = this;
    // The ranks are set before ResetMonitorChanges below takes this lock, and before another
    // thread can reach the copy.
    copy->effectListLock_.SetRank(LockRank::MonitorCopyEffectList);
    copy->stateLock_.SetRank(LockRank::MonitorCopyState);
    auto proc = std::make_unique<LongBufferProcessor>();
    proc->SetFilePath(path_.c_str(), threaded_);
    copy->lengthFloats_.store(lengthFloats_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->lengthSeconds_.store(lengthSeconds_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Release ordering publishes the finished processor setup along with the pointer, which the
    // unique_ptr gives up here.
    copy->processor_.store(proc.release(), std::memory_order_release);
    // Fills the copy's chain while the copy is still private, so whoever finds it through
    // monitorCopy_ sees the effects already there.
    copy->ResetMonitorChanges();

    DJSound* none = nullptr;
    // Two threads can both pass the check at the top and each build a copy. Only one exchange
    // finds null; the loser's copy is destroyed on return, and monitor_ is written by the winner
    // alone.
    if (monitorCopy_.compare_exchange_strong(none, copy.get(), std::memory_order_acq_rel)) {
        monitor_ = std::move(copy);
    }
}

// Called on the copy: pulls the owner's effect settings over its own, creating what it lacks.
// Hence the copy's chain is locked for writing and the owner's only for reading. Does nothing on a
// sound without an owner.
void DJSound::ResetMonitorChanges() {
    DJSound* owner = monitorOwner_;
    if (owner == nullptr) {
        return;
    }
    Lock_Write mine(effectListLock_);
    Lock_Read theirs(owner->effectListLock_);
    nolock_copyEffects(*owner, *this, true);
}

// Called on the copy, in two ways. A nonzero `pending` only records the count and raises a flag on
// the owner; zero carries the settings over. The owner's GetData makes the zero call when it finds
// the flag raised.
void DJSound::ApplyMonitorChanges(unsigned pending) {
    DJSound* owner = monitorOwner_;
    if (owner == nullptr) {
        return;
    }
    if (pending != 0) {
        // Stored before the flag's release, so a thread that acquires the raised flag also sees
        // this count.
        owner->monitorChangeCount_.store(pending, std::memory_order_relaxed);
        owner->monitorChangesPending_.store(true, std::memory_order_release);
        return;
    }
    if (IsAudioThread()) {
        // The output callback only tries: while another thread holds either
        // chain the changes stay pending and the next block takes them.
        Lock_TryRead mine(effectListLock_);
        if (!mine.IsLocked()) {
            return;
        }
        Lock_TryWrite theirs(owner->effectListLock_);
        if (!theirs.IsLocked()) {
            return;
        }
        // Lowered only once both locks are held, so a failed try leaves the flag up for the next
        // block. Lowering it before the copying means a change announced meanwhile raises it again
        // instead of being wiped out.
        owner->monitorChangesPending_.store(false, std::memory_order_relaxed);
        nolock_copyEffects(*this, *owner, false);
        return;
    }
    owner->monitorChangesPending_.store(false, std::memory_order_relaxed);
    Lock_Read mine(effectListLock_);
    Lock_Write theirs(owner->effectListLock_);
    nolock_copyEffects(*this, *owner, false);
}

// Hands playback to the copy with all four locks held, so neither sound's GetData can render a
// block from a half-moved state.
void DJSound::TogglePlayToMonitor() {
    DJSound* copy = GetMonitor();
    if (copy == nullptr) {
        return;
    }
    // Changes still waiting from the copy are dropped, because this sound's settings are about to
    // overwrite them.
    monitorChangesPending_.store(false, std::memory_order_relaxed);
    Lock_Write copyEffects(copy->effectListLock_);
    Lock_Write copyState(copy->stateLock_);
    Lock_Read myEffects(effectListLock_);
    Lock_Write myState(stateLock_);

    nolock_copyEffects(*this, *copy, true);
    // The play flag moves rather than being duplicated: the copy takes its value and this sound
    // stops, so the two don't both play on.
    copy->playing_.store(playing_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    playing_.store(false, std::memory_order_relaxed);
    copy->looping_.store(looping_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->exactPosition_.store(exactPosition_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->position_.store(position_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->segmentOn_.store(segmentOn_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->segmentLoops_.store(segmentLoops_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A plain field among atomics, protected only by the state locks.
    copy->segmentPartial_ = segmentPartial_;
    copy->segmentStart_.store(segmentStart_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->segmentEnd_.store(segmentEnd_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    segmentOn_.store(false, std::memory_order_relaxed);
    const float speed = speed_.load(std::memory_order_relaxed);
    copy->speed_.store(speed, std::memory_order_relaxed);
    copy->pitchShift_.store(pitchShift_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The processor keeps its own read position, and GetData stores back what it returns. Without
    // this seek the copy would render from its old place and overwrite the position just handed
    // over.
    if (LongBufferProcessor* proc = copy->processor()) {
        proc->SetSpeedAndPosition(speed, copy->position_.load(std::memory_order_relaxed));
    }
}

// The way back, with the effect-lock modes swapped: the copy's chain is only read, while this one
// may gain effects first added on the copy.
void DJSound::TogglePlayFromMonitor() {
    DJSound* copy = GetMonitor();
    if (copy == nullptr) {
        return;
    }
    Lock_Read copyEffects(copy->effectListLock_);
    Lock_Write copyState(copy->stateLock_);
    Lock_Write myEffects(effectListLock_);
    Lock_Write myState(stateLock_);

    nolock_copyEffects(*copy, *this, true);
    // Taken over even when false, so calling this while the copy is stopped also stops this sound.
    playing_.store(copy->playing_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->playing_.store(false, std::memory_order_relaxed);
    looping_.store(copy->looping_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    exactPosition_.store(copy->exactPosition_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    position_.store(copy->position_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    segmentOn_.store(copy->segmentOn_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    segmentLoops_.store(copy->segmentLoops_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    segmentPartial_ = copy->segmentPartial_;
    segmentStart_.store(copy->segmentStart_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    segmentEnd_.store(copy->segmentEnd_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->segmentOn_.store(false, std::memory_order_relaxed);
    const float speed = copy->speed_.load(std::memory_order_relaxed);
    speed_.store(speed, std::memory_order_relaxed);
    pitchShift_.store(copy->pitchShift_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (LongBufferProcessor* proc = processor()) {
        proc->SetSpeedAndPosition(speed, position_.load(std::memory_order_relaxed));
    }
}

// Carries over effect settings only, not playback. Effects that `other` lacks keep their settings
// here, and changes made to `other` after its lock is dropped are not picked up.
void DJSound::CopyFromSound(DJSound& other) {
    // Two sounds' effect-list locks are never nested: the settings go through
    // idle stand-in effects, taken under `other`'s lock and handed on under ours.
    std::vector<std::unique_ptr<Effect>> settings;
    {
        Lock_Read theirs(other.effectListLock_);
        for (const std::unique_ptr<Effect>& effect : other.effects_) {
            if (std::unique_ptr<Effect> standIn = Effect::CreateEffect(effect->GetType())) {
                standIn->SetFromEffect(*effect);
                settings.push_back(std::move(standIn));
            }
        }
    }
    Lock_Write mine(effectListLock_);
    for (const std::unique_ptr<Effect>& standIn : settings) {
        if (Effect* target = GetEffect_nolock(standIn->GetType())) {
            target->SetFromEffect(*standIn);
        }
    }
}

} // namespace tw

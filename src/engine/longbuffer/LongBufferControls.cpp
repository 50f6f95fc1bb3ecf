/*
 * Gathers the changes that setters make in one record under a lock and passes the producer a whole
 * copy of it. A setter first applies whatever an audio thread handed over, or leaves it for a
 * later call that does, then edits the record and wakes the producer. TakeSnapshot copies the
 * record and clears its flags, so several changes made between two snapshots arrive as one, the
 * last value winning. Speed, position, pitch lock and loop are also copied into atomics, which
 * lock-free readers use instead of the record.
 */
#include "engine/longbuffer/LongBufferControls.h"

#include <algorithm>

namespace tw {

// A speed equal to the recorded one raises no flag, so repeating a value gives the producer
// nothing new to take.
void LongBufferControls::nolock_setSpeed(float speed) {
    if (speed != info_.speed) {
        info_.speed = speed;
        info_.changed = true;
        info_.speedChanged = true;
        speedMirror_.store(speed, std::memory_order_release);
    }
}

void LongBufferControls::nolock_skipTo(std::uint32_t positionFloats, bool fromScratch) {
    info_.changed = true;
    // The flag stays raised until a snapshot clears it, so two jumps before one snapshot leave
    // only the later position but count as two requests.
    info_.positionChanged = true;
    // A later request does not undo a scratch's end: its audio is still to be discarded.
    info_.positionFromScratch = info_.positionFromScratch || fromScratch;
    info_.newPosition = positionFloats;
    nolock_publishPositionRequest();
}

void LongBufferControls::nolock_wakeIfChanged() {
    // Under the lock, so the producer cannot have taken the change yet; a
    // change it has not taken already woke it, and this wake adds no post.
    if (info_.changed) {
        changeSignal_.Wake();
    }
}

// Each flag is cleared before its value is read. A hand-over arriving in between raises the flag
// again and is applied next time, so the newest value is not lost. The acquire pairs with the
// release that set the flag, which makes the relaxed value reads sufficient. Several hand-overs
// before one call merge into a single change.
void LongBufferControls::nolock_applyHandedOver() {
    if (speedHandedOver_.exchange(false, std::memory_order_acquire)) {
        nolock_setSpeed(handedSpeed_.load(std::memory_order_relaxed));
    }
    if (positionHandedOver_.exchange(false, std::memory_order_acquire)) {
        nolock_skipTo(handedPosition_.load(std::memory_order_relaxed),
                      handedFromScratch_.exchange(false, std::memory_order_relaxed));
    }
}

void LongBufferControls::SetSpeed(float speed) {
    speed = ClampSpeed(speed);
    if (IsAudioThread()) {
        // No wake for a step: a smooth move's steps come every block, and the
        // producer takes them up at its follow-up pace instead of once per
        // block. A step that starts or stops the render does wake it, as a
        // stopped producer rests until woken.
        const bool startsOrStops = (PendingSpeed() == 0.0f) != (speed == 0.0f);
        Lock_TryWrite pending(lock_);
        if (!pending.IsLocked()) {
            handedSpeed_.store(speed, std::memory_order_relaxed);
            speedHandedOver_.store(true, std::memory_order_release);
            // The mirror is updated even though the record is not, so lock-free readers see the
            // new speed without waiting for the next lock holder.
            speedMirror_.store(speed, std::memory_order_release);
        } else {
            nolock_applyHandedOver();
            nolock_setSpeed(speed);
        }
        if (startsOrStops) {
            changeSignal_.Wake();
        }
        return;
    }
    Lock_Write pending(lock_);
    nolock_applyHandedOver();
    nolock_setSpeed(speed);
    nolock_wakeIfChanged();
}

void LongBufferControls::SetSpeedAndPosition(float speed, std::uint32_t positionFloats) {
    speed = ClampSpeed(speed);
    positionFloats &= ~1u; // positions point at a left sample
    Lock_Write pending(lock_);
    // Older hand-overs go in first; applied later, they would overwrite the speed and position set
    // here.
    nolock_applyHandedOver();
    info_.speed = speed;
    info_.changed = true;
    info_.speedChanged = true;
    info_.positionChanged = true;
    info_.positionFromScratch = false;
    info_.newPosition = positionFloats;
    speedMirror_.store(speed, std::memory_order_release);
    nolock_publishPositionRequest();
    nolock_wakeIfChanged();
}

void LongBufferControls::TrackPosSkipped(std::uint32_t positionFloats, bool fromScratch) {
    positionFloats &= ~1u; // positions point at a left sample
    if (IsAudioThread()) {
        Lock_TryWrite pending(lock_);
        if (!pending.IsLocked()) {
            handedPosition_.store(positionFloats, std::memory_order_relaxed);
            // Only ever set here, not cleared, so a later plain jump handed over before the lock
            // is free keeps the mark of the scratch.
            if (fromScratch) {
                handedFromScratch_.store(true, std::memory_order_relaxed);
            }
            // Stored last: whoever sees this flag also sees the position and the scratch mark
            // written before it.
            positionHandedOver_.store(true, std::memory_order_release);
            changeSignal_.Wake();
            return;
        }
        nolock_applyHandedOver();
        nolock_skipTo(positionFloats, fromScratch);
        nolock_wakeIfChanged();
        return;
    }
    Lock_Write pending(lock_);
    nolock_applyHandedOver();
    nolock_skipTo(positionFloats, fromScratch);
    nolock_wakeIfChanged();
}

// Sequence and position share one 64-bit word, so a reader cannot pair a new sequence with an old
// position. Request 3 to position 88200 stores 3 in the high half and 88200 in the low half; a
// repeated jump to the same place still changes the word.
void LongBufferControls::nolock_publishPositionRequest() {
    ++info_.positionSequence;
    positionMirror_.store(std::uint64_t(info_.positionSequence) << 32 | info_.newPosition,
                          std::memory_order_release);
}

void LongBufferControls::SetSpeedPitchLock(bool on) {
    Lock_Write pending(lock_);
    if (on != info_.pitchLocked) {
        info_.pitchLocked = on;
        info_.changed = true;
        // Shares the flag of a speed change, which is why OnlyATempoStepPending compares the pitch
        // lock separately.
        info_.speedChanged = true;
        pitchLockMirror_.store(on, std::memory_order_release);
    }
    nolock_wakeIfChanged();
}

void LongBufferControls::SetBeats(const float* times, std::uint32_t count) {
    // Built before the lock is taken: the lock is never held across an allocation.
    auto beats = std::make_shared<const std::vector<float>>(times, times + (times != nullptr ? count : 0));
    Lock_Write pending(lock_);
    info_.pendingBeats = std::move(beats);
    info_.changed = true;
    info_.beatsChanged = true;
    nolock_wakeIfChanged();
}

void LongBufferControls::SetBeatRemixEnabled(bool on) {
    Lock_Write pending(lock_);
    info_.remixEnabled = on;
    info_.changed = true;
    info_.remixChanged = true;
    nolock_wakeIfChanged();
}

void LongBufferControls::SetBeatRemixSize(int size) {
    Lock_Write pending(lock_);
    // Refusing unknown sizes here keeps remixSize valid, so the table of the current size is never
    // empty for the methods that index it.
    if (info_.RemixTable(size).empty()) {
        return;
    }
    info_.remixSize = size;
    // While the remix is off the new size is only stored; switching it on raises the flags itself.
    if (info_.remixEnabled) {
        info_.changed = true;
        info_.remixChanged = true;
    }
    nolock_wakeIfChanged();
}

void LongBufferControls::SetBeatRemixTime(int piece, int toPiece) {
    Lock_Write pending(lock_);
    const std::span<int> order = info_.RemixTable(info_.remixSize);
    const int last = int(order.size()) - 1;
    // Both numbers are pulled into the table: with size 8, piece 9 writes entry 7.
    // GetBeatRemixTime instead answers 0 for a piece outside it.
    order[std::size_t(std::clamp(piece, 0, last))] = std::clamp(toPiece, 0, last);
    if (info_.remixEnabled) {
        info_.changed = true;
        info_.remixChanged = true;
    }
    nolock_wakeIfChanged();
}

int LongBufferControls::GetBeatRemixTime(int piece) {
    Lock_Read pending(lock_);
    const std::span<const int> order = info_.RemixOrder();
    if (piece < 0 || piece >= int(order.size())) {
        return 0;
    }
    return order[std::size_t(piece)];
}

void LongBufferControls::SetBeatRemixData(const int* order, int size) {
    Lock_Write pending(lock_);
    const std::span<int> table = info_.RemixTable(size);
    if (table.empty() || order == nullptr) {
        return;
    }
    // Entries are kept within the table so that a remix never reads outside the beat.
    for (int i = 0; i < size; ++i) {
        table[std::size_t(i)] = std::clamp(order[i], 0, size - 1);
    }
    // A table of another size is stored without a flag and comes into use once that size is
    // chosen.
    if (info_.remixEnabled && size == info_.remixSize) {
        info_.changed = true;
        info_.remixChanged = true;
    }
    nolock_wakeIfChanged();
}

void LongBufferControls::SetSegmentLoopOn(float startSeconds, float lengthSeconds) {
    // Seconds become even float counts before the lock is taken: 1.5 s gives 132300, and a
    // negative time gives 0.
    const std::uint32_t start = EvenFloats(double(startSeconds) * kLongBufferFloatsPerSecond);
    const std::uint32_t length = EvenFloats(double(lengthSeconds) * kLongBufferFloatsPerSecond);
    Lock_Write pending(lock_);
    info_.changed = true;
    info_.loopChanged = true;
    info_.loopOn = true;
    info_.loopStart = start;
    info_.loopLength = length;
    nolock_setLoopMirror();
    nolock_wakeIfChanged();
}

void LongBufferControls::SetSegmentLoopOff() {
    Lock_Write pending(lock_);
    info_.loopOn = false;
    nolock_setLoopMirror();
    // No change flag is raised here, so the wake cannot depend on one as in nolock_wakeIfChanged.
    changeSignal_.Wake(); // the producer stops wrapping at once
}

void LongBufferControls::nolock_setLoopMirror() {
    loopMirror_.store(std::uint64_t(info_.loopStart) << 32 | info_.loopLength, std::memory_order_release);
    loopOnMirror_.store(info_.loopOn, std::memory_order_release);
}

bool LongBufferControls::RestUntilChange(unsigned milliseconds) {
    if (milliseconds == kNoDeadline) {
        changeSignal_.RestUntilWoken();
        return true;
    }
    return changeSignal_.Rest(milliseconds);
}

void LongBufferControls::TakeSnapshot(LongBufferInfo& snapshot) {
    // Lists that may be freed by this call are released outside the lock.
    LongBufferInfo::Beats retired;
    // Emptying the snapshot's lists first means the copy under the lock has no old list to
    // release; these locals free them after the lock is gone.
    LongBufferInfo::Beats previous = std::move(snapshot.beats);
    LongBufferInfo::Beats previousPending = std::move(snapshot.pendingBeats);
    {
        Lock_Write pending(lock_);
        nolock_applyHandedOver();
        if (info_.beatsChanged) {
            // With list A in use and B pending, A moves to `retired`, B becomes the list in use,
            // and the snapshot receives B.
            retired = std::move(info_.beats);
            info_.beats = std::move(info_.pendingBeats);
            info_.pendingBeats.reset();
        }
        snapshot = info_;
        // Cleared only after the copy, so the snapshot still tells the producer what changed.
        info_.changed = false;
        info_.speedChanged = false;
        info_.positionChanged = false;
        info_.positionFromScratch = false;
        info_.beatsChanged = false;
        info_.remixChanged = false;
        info_.loopChanged = false;
    }
}

LongBufferInfo LongBufferControls::Peek() {
    // Takes the write lock although it returns a copy, because applying hand-overs edits the
    // record.
    Lock_Write pending(lock_);
    nolock_applyHandedOver();
    return info_;
}

bool LongBufferControls::OnlyATempoStepPending(float speed, bool pitchLocked) {
    Lock_Write pending(lock_);
    nolock_applyHandedOver();
    const LongBufferInfo& i = info_;
    if (!i.changed || !i.speedChanged || i.positionChanged || i.beatsChanged || i.remixChanged ||
        i.loopChanged) {
        return false;
    }
    // Zero on either side fails both tests, so 1.0 to 1.02 counts as a step, while 1.0 to 0 or to
    // -1.0 does not.
    const bool sameDirection = (i.speed > 0.0f && speed > 0.0f) || (i.speed < 0.0f && speed < 0.0f);
    return sameDirection && i.pitchLocked == pitchLocked;
}

LongBufferControls::PositionRequest LongBufferControls::LatestPositionRequest() const {
    const std::uint64_t packed = positionMirror_.load(std::memory_order_acquire);
    return PositionRequest{std::uint32_t(packed >> 32), std::uint32_t(packed)};
}

LongBufferControls::LoopSettings LongBufferControls::Loop() const {
    LoopSettings loop;
    // The flag is read first, the reverse of the writing order, so seeing a loop switched on
    // guarantees bounds at least as new as that switch.
    loop.on = loopOnMirror_.load(std::memory_order_acquire);
    const std::uint64_t packed = loopMirror_.load(std::memory_order_acquire);
    loop.start = std::uint32_t(packed >> 32);
    loop.length = std::uint32_t(packed);
    return loop;
}

} // namespace tw

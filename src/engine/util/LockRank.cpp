/*
 * Keeps a per-thread record of held locks and judges whether taking another would break the rank
 * order. checkTake only reports and changes nothing; push and pop maintain the record. The check
 * belongs before the push, since a lock already recorded conflicts with itself.
 */
#include "engine/util/LockRank.h"

namespace tw {

const char* lockRankName(LockRank rank) {
    switch (rank) {
    case LockRank::None:
        return "None";
    case LockRank::AudioRefRegistry:
        return "AudioRefRegistry";
    case LockRank::SoundList:
        return "SoundList";
    case LockRank::MonitorCopyEffectList:
        return "MonitorCopyEffectList";
    case LockRank::MonitorCopyState:
        return "MonitorCopyState";
    case LockRank::SoundEffectList:
        return "SoundEffectList";
    case LockRank::SoundState:
        return "SoundState";
    case LockRank::SoundMeans:
        return "SoundMeans";
    case LockRank::ProcessorBuffer:
        return "ProcessorBuffer";
    case LockRank::ProcessorPending:
        return "ProcessorPending";
    case LockRank::InputDevices:
        return "InputDevices";
    case LockRank::RecorderState:
        return "RecorderState";
    case LockRank::RecorderQueue:
        return "RecorderQueue";
    case LockRank::PlaybackClock:
        return "PlaybackClock";
    case LockRank::EnginePreferences:
        return "EnginePreferences";
    case LockRank::NotificationQueue:
        return "NotificationQueue";
    case LockRank::SoundDebug:
        return "SoundDebug";
    }
    // Reached by a value without a case above, such as an arbitrary integer cast to LockRank.
    return "?";
}

HeldLockRanks::Conflict HeldLockRanks::checkTake(const void* lock, LockRank rank) const {
    for (std::size_t i = 0; i < m_count; ++i) {
        const Entry& held = m_entries[i];
        // Tested before the ranks, so taking the same lock again is reported even when its rank is
        // None.
        if (held.lock == lock) {
            return {true, true, held.rank};
        }
        if (rank == LockRank::None || held.rank == LockRank::None) {
            continue;
        }
        // Ranks must strictly rise: holding rank 5 rules out 4 and 5 but allows 6. If 5 is at or
        // above kFirstLeafRank, it rules out 6 as well.
        if (held.rank >= rank || held.rank >= kFirstLeafRank) {
            return {true, false, held.rank};
        }
    }
    return {};
}

bool HeldLockRanks::push(const void* lock, LockRank rank) {
    // A lock refused here goes unrecorded, so checkTake does not take it into account.
    if (m_count == kCapacity) {
        return false;
    }
    m_entries[m_count++] = {lock, rank};
    return true;
}

bool HeldLockRanks::pop(const void* lock) {
    // Searches from the newest entry and closes the gap, so locks may be released in any order:
    // popping A from A, B, C leaves B, C. With no entries the loop does not run.
    for (std::size_t i = m_count; i-- > 0;) {
        if (m_entries[i].lock == lock) {
            for (std::size_t j = i + 1; j < m_count; ++j) {
                m_entries[j - 1] = m_entries[j];
            }
            --m_count;
            return true;
        }
    }
    return false;
}

HeldLockRanks& HeldLockRanks::forThisThread() {
    // One record per thread needs no locking, but a lock must be popped on the thread that pushed
    // it.
    thread_local HeldLockRanks held;
    return held;
}

} // namespace tw

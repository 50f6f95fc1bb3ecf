#pragma once

// Lock ranks: the engine's lock order as numbers, so that debug builds can
// catch a thread taking locks against that order.
//
// A thread may take a ranked lock only while every ranked lock it already
// holds has a strictly lower rank; leaf locks (kFirstLeafRank and above) must
// be released before any further ranked lock is taken. Taking a lock this
// thread already holds is always an error (the engine's locks are not
// recursive). Locks of rank None are only checked for re-entry.
//
// The check itself (HeldLockRanks) is compiled in every build so that tests
// can exercise it; ReadWriteLock calls it only when kLockRankCheckEnabled.

#include <cstddef>
#include <cstdint>

namespace tw {

#if defined(TW_LOCK_RANK_CHECK)
inline constexpr bool kLockRankCheckEnabled = TW_LOCK_RANK_CHECK != 0;
#elif defined(NDEBUG)
inline constexpr bool kLockRankCheckEnabled = false;
#else
inline constexpr bool kLockRankCheckEnabled = true;
#endif

// Outermost first. Two locks of the same rank are never nested (one sound's
// locks are released before the next sound's are taken).
enum class LockRank : std::uint8_t {
    None = 0,
    // The track-handle registry lock comes before every engine lock.
    AudioRefRegistry,
    // The playback manager's sound list, read by the output callbacks for the whole mix.
    SoundList,
    // A sound's monitor copy is locked before its owner: the copy's effect
    // list and state, then the owner's.
    MonitorCopyEffectList,
    MonitorCopyState,
    SoundEffectList,
    SoundState,
    // Never held together with a sound's effect-list or state lock.
    SoundMeans,
    // The long-buffer processor's buffer lock before its pending-change lock.
    ProcessorBuffer,
    ProcessorPending,
    // After the sounds, still under the list lock.
    InputDevices,
    // The recorder's writer thread takes its state lock before its queue lock.
    RecorderState,
    RecorderQueue,

    // Leaves: nothing else is taken while one of these is held.
    // The playback manager's clock lock: taken on its own at the start of a
    // primary block, and below a sound for reading; never held while taking another.
    PlaybackClock,
    EnginePreferences,
    // Taken only after a sound has released its locks.
    NotificationQueue,
    SoundDebug,
};

inline constexpr LockRank kFirstLeafRank = LockRank::PlaybackClock;

const char* lockRankName(LockRank rank);

// The locks one thread holds, in the order taken. Fixed capacity, no
// allocation: it is used on the audio threads.
class HeldLockRanks {
public:
    static constexpr std::size_t kCapacity = 32;

    struct Conflict {
        bool found = false;
        bool reentry = false; // the lock is already held by this thread
        LockRank held = LockRank::None;
    };

    // Whether taking `lock` (of `rank`) now keeps to the order; a conflict
    // names the held lock it clashes with.
    Conflict checkTake(const void* lock, LockRank rank) const;
    // Records a taken lock; false when the capacity is exhausted.
    bool push(const void* lock, LockRank rank);
    // Forgets the most recent entry for `lock`; false when it was not held.
    bool pop(const void* lock);
    std::size_t size() const { return m_count; }

    // The calling thread's record (used by ReadWriteLock when the check is on).
    static HeldLockRanks& forThisThread();

private:
    struct Entry {
        const void* lock;
        LockRank rank;
    };
    Entry m_entries[kCapacity] = {};
    std::size_t m_count = 0;
};

} // namespace tw

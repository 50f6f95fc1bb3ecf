/*
 * Wraps a heap-allocated pthread lock in guards that remember whether they hold it. A guard's Lock
 * and TryLock go down to the lock's own calls, which check the rank, take the pthread lock and
 * then record it for the thread; Unlock drops the record and releases. A lock that could not be
 * created keeps a null pointer, and these calls return false on it before doing anything else. The
 * audio-thread depth belongs to each thread, while the wait counter and the test switch are shared
 * by the process.
 */
#include "engine/util/ReadWriteLock.h"

#include "engine/util/EngineLog.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace tw {
namespace {

std::atomic<bool> g_creationFailsForTesting{false};
// Relaxed order is enough for this counter: it is a statistic and publishes no other data.
std::atomic<std::uint64_t> g_audioThreadWaits{0};
// A depth and not a flag, so that closing an inner scope leaves the thread marked while an outer
// one is open.
thread_local int t_audioThreadDepth = 0;

// Debug builds: abort when taking `lock` would break the lock order.
void checkRankBeforeTaking(const ReadWriteLock& lock) {
    if constexpr (kLockRankCheckEnabled) {
        // This has to run before the pthread call: a thread blocked on a lock it already holds
        // would never get as far as reporting it.
        HeldLockRanks::Conflict conflict = HeldLockRanks::forThisThread().checkTake(&lock, lock.GetRank());
        if (conflict.found) {
            std::fprintf(stderr,
                         conflict.reentry
                             ? "lock order violation: taking a %s lock this thread already holds\n"
                             : "lock order violation: taking a %s lock while holding a %s lock\n",
                         lockRankName(lock.GetRank()), lockRankName(conflict.held));
            std::abort();
        }
    }
}

void noteTaken(const ReadWriteLock& lock) {
    if constexpr (kLockRankCheckEnabled) {
        if (!HeldLockRanks::forThisThread().push(&lock, lock.GetRank())) {
            std::fprintf(stderr, "lock order violation: more than %zu locks held by one thread\n",
                         HeldLockRanks::kCapacity);
            std::abort();
        }
    }
}

void noteReleased(const ReadWriteLock& lock) {
    if constexpr (kLockRankCheckEnabled) {
        HeldLockRanks::forThisThread().pop(&lock);
    }
}

} // namespace

bool IsAudioThread() {
    return t_audioThreadDepth > 0;
}

AudioThreadScope::AudioThreadScope() {
    ++t_audioThreadDepth;
}

AudioThreadScope::~AudioThreadScope() {
    --t_audioThreadDepth;
}

std::uint64_t ReadWriteLock::AudioThreadWaits() {
    return g_audioThreadWaits.load(std::memory_order_relaxed);
}

void LockError(const char* text) {
    engineLog("%s", text);
}

ReadWriteLock::ReadWriteLock(LockRank rank) : m_rank(rank) {
    // The nothrow allocation sends a lack of memory down the same path as a failed init. Until
    // init succeeds the memory belongs to this local pointer, so m_lock never refers to an
    // uninitialised lock that the destructor would try to destroy.
    std::unique_ptr<pthread_rwlock_t> lock(new (std::nothrow) pthread_rwlock_t);
    if (!lock || g_creationFailsForTesting.load(std::memory_order_relaxed) ||
        pthread_rwlock_init(lock.get(), nullptr) != 0) {
        LockError("Error initializing read/write lock");
        return;
    }
    m_lock = std::move(lock);
}

void ReadWriteLock::SetCreationFailsForTesting(bool fails) {
    g_creationFailsForTesting.store(fails, std::memory_order_relaxed);
}

ReadWriteLock::~ReadWriteLock() {
    if (m_lock && pthread_rwlock_destroy(m_lock.get()) != 0) {
        LockError("Error destroying read/write lock");
    }
}

bool ReadWriteLock::LockRead() {
    if (!m_lock) {
        return false;
    }
    checkRankBeforeTaking(*this);
    // On the audio thread, find out whether this acquisition has to wait.
    if (IsAudioThread() && pthread_rwlock_tryrdlock(m_lock.get()) == 0) {
        noteTaken(*this);
        return true;
    }
    // An audio thread gets here only after its try failed, so the acquisition is counted once,
    // before the call that may block.
    if (IsAudioThread()) {
        g_audioThreadWaits.fetch_add(1, std::memory_order_relaxed);
    }
    if (pthread_rwlock_rdlock(m_lock.get()) != 0) {
        return false;
    }
    // Recorded only after success; an entry for a lock not taken would make later rank checks
    // abort wrongly.
    noteTaken(*this);
    return true;
}

bool ReadWriteLock::LockWrite() {
    if (!m_lock) {
        return false;
    }
    checkRankBeforeTaking(*this);
    if (IsAudioThread() && pthread_rwlock_trywrlock(m_lock.get()) == 0) {
        noteTaken(*this);
        return true;
    }
    if (IsAudioThread()) {
        g_audioThreadWaits.fetch_add(1, std::memory_order_relaxed);
    }
    if (pthread_rwlock_wrlock(m_lock.get()) != 0) {
        return false;
    }
    noteTaken(*this);
    return true;
}

bool ReadWriteLock::TryLockRead() {
    if (!m_lock) {
        return false;
    }
    // Tries are checked too, although they never wait: with the check on, a wrong order aborts
    // even when the lock happens to be free.
    checkRankBeforeTaking(*this);
    if (pthread_rwlock_tryrdlock(m_lock.get()) != 0) {
        return false;
    }
    noteTaken(*this);
    return true;
}

bool ReadWriteLock::TryLockWrite() {
    if (!m_lock) {
        return false;
    }
    checkRankBeforeTaking(*this);
    if (pthread_rwlock_trywrlock(m_lock.get()) != 0) {
        return false;
    }
    noteTaken(*this);
    return true;
}

bool ReadWriteLock::Unlock() {
    if (!m_lock) {
        return false;
    }
    // The record goes first, so it is gone even when the pthread call reports an error.
    noteReleased(*this);
    return pthread_rwlock_unlock(m_lock.get()) == 0;
}

namespace {

// Guards keep a reference to their texts and not a copy, so these need static storage.
const LockGuard::Texts kReadTexts{
    "Lock_Read - cannot lock, already locked",
    "Cannot unlock read lock, already unlocked to begin with. You need to review your locking scheme....",
    "Error attempting to lock read lock",
    "Error attempting to unlock read lock",
};

const LockGuard::Texts kWriteTexts{
    "ERROR cannot lock write lock, already locked",
    "Cannot unlock write lock, already unlocked to begin with. You need to review your locking scheme....",
    "Error attempting to lock write lock",
    "Error attempting to unlock write lock",
};

} // namespace

LockGuard::LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, bool lockNow)
    : m_lock(lock), m_forWriting(forWriting), m_texts(texts) {
    if (lockNow) {
        Lock();
    }
}

LockGuard::LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, TryNow)
    : m_lock(lock), m_forWriting(forWriting), m_texts(texts) {
    TryLock();
}

bool LockGuard::TryLock() {
    if (m_held) {
        // Trying again on a guard that already holds the lock is logged but still answers true,
        // because the result tells whether the lock is held.
        LockError(m_texts.alreadyLocked);
        return true;
    }
    m_held = m_forWriting ? m_lock.TryLockWrite() : m_lock.TryLockRead();
    return m_held;
}

LockGuard::LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, std::chrono::nanoseconds retryBudget)
    : m_lock(lock), m_forWriting(forWriting), m_texts(texts) {
    TryLockFor(retryBudget);
}

// The first attempt comes before the clock is read, so a free lock costs no clock call. The loop
// tries before it tests the deadline, so even a zero budget gives a second attempt. A lock that
// was never created fails each try and uses up the whole budget.
bool LockGuard::TryLockFor(std::chrono::nanoseconds budget) {
    if (TryLock() || m_held) {
        return m_held;
    }
    const auto deadline = std::chrono::steady_clock::now() + budget;
    do {
#if defined(__x86_64__) || defined(__i386__)
        // Tells the processor that this is a spin loop, which eases the load on the core between
        // tries.
        __builtin_ia32_pause();
#endif
        if (TryLock()) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

LockGuard::~LockGuard() {
    // A guard may end without the lock after a failed try or an early Unlock; calling Unlock then
    // would log a misuse.
    if (m_held) {
        Unlock();
    }
}

void LockGuard::Lock() {
    if (m_held) {
        LockError(m_texts.alreadyLocked);
        return;
    }
    if (!(m_forWriting ? m_lock.LockWrite() : m_lock.LockRead())) {
        LockError(m_texts.lockFailed);
        return;
    }
    m_held = true;
}

void LockGuard::Unlock() {
    if (!m_held) {
        LockError(m_texts.notHeld);
        return;
    }
    if (!m_lock.Unlock()) {
        LockError(m_texts.unlockFailed);
    }
    // Cleared even when the release failed, so that the destructor does not attempt it a second
    // time.
    m_held = false;
}

Lock_Read::Lock_Read(ReadWriteLock& lock, bool lockNow) : LockGuard(lock, false, kReadTexts, lockNow) {
}

Lock_Write::Lock_Write(ReadWriteLock& lock, bool lockNow) : LockGuard(lock, true, kWriteTexts, lockNow) {
}

// The empty TryNow tag picks the constructor that makes a single attempt; the overloads with a
// duration go to the retrying one.
Lock_TryRead::Lock_TryRead(ReadWriteLock& lock) : LockGuard(lock, false, kReadTexts, TryNow{}) {
}

Lock_TryWrite::Lock_TryWrite(ReadWriteLock& lock) : LockGuard(lock, true, kWriteTexts, TryNow{}) {
}

Lock_TryRead::Lock_TryRead(ReadWriteLock& lock, std::chrono::nanoseconds retryBudget)
    : LockGuard(lock, false, kReadTexts, retryBudget) {
}

Lock_TryWrite::Lock_TryWrite(ReadWriteLock& lock, std::chrono::nanoseconds retryBudget)
    : LockGuard(lock, true, kWriteTexts, retryBudget) {
}

} // namespace tw

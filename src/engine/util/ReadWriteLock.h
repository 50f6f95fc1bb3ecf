#pragma once

#include <chrono>

// The engine's one kind of lock: a POSIX read-write lock, many readers or one
// writer, never recursive, taken through the scoped guards Lock_Read and
// Lock_Write. Failures print one line (through engineLog) and the caller
// carries on: a lock whose creation failed is never touched again, its guards
// report the failure and hold nothing.
//
// Threads: a ReadWriteLock is shared by the threads its owner names; a guard
// belongs to one scope on one thread and is never shared.
//
// In debug builds (see LockRank.h) every Lock checks the lock's rank against
// the ranks the calling thread already holds and aborts on an inversion.
//
// The audio thread must never wait for a lock that a slower thread holds.
// A thread inside an AudioThreadScope counts as the audio thread: every
// acquisition there that finds the lock taken (and so has to wait) is counted
// in AudioThreadWaits(). The output callbacks take the locks that other
// threads share with them through the try-guards Lock_TryRead and
// Lock_TryWrite, which never wait.

#include "engine/util/LockRank.h"

#include <cstdint>
#include <memory>
#include <pthread.h>

namespace tw {

class ReadWriteLock {
public:
    explicit ReadWriteLock(LockRank rank = LockRank::None);
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    // False when creating the lock failed; its guards then protect nothing.
    bool IsValid() const { return m_lock != nullptr; }

    LockRank GetRank() const { return m_rank; }
    // Changes the rank of a lock no thread holds (e.g. when a sound becomes
    // another's monitor copy).
    void SetRank(LockRank rank) { m_rank = rank; }

    // Test seam: locks created while this is set fail as if the system had
    // refused them.
    static void SetCreationFailsForTesting(bool fails);

    // Acquisitions on an audio thread, of any lock, that had to wait because
    // another thread held the lock, since the process started.
    static std::uint64_t AudioThreadWaits();

private:
    friend class LockGuard;

    // All return true when the lock was taken / released. The Try forms give
    // up at once when another thread holds the lock.
    bool LockRead();
    bool LockWrite();
    bool TryLockRead();
    bool TryLockWrite();
    bool Unlock();

    std::unique_ptr<pthread_rwlock_t> m_lock;
    LockRank m_rank;
};

// The scoped guard behind Lock_Read and Lock_Write. With lockNow false the
// caller calls Lock itself. Locking twice or unlocking when not held is
// reported and ignored; a guard still holding the lock at scope end releases
// it.
class LockGuard {
public:
    // What a guard says when it is misused or the lock fails.
    struct Texts {
        const char* alreadyLocked;
        const char* notHeld;
        const char* lockFailed;
        const char* unlockFailed;
    };

    ~LockGuard();
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    void Lock();
    // Takes the lock only if no other thread stands in the way; returns
    // whether it is held now. Never waits.
    bool TryLock();
    // Tries again and again, without sleeping, for at most `budget`; returns
    // whether it is held. For the audio callbacks: the other holders of their
    // locks keep them for microseconds, so a short retry almost always gets
    // the lock, while a holder that is preempted cannot stall the callback
    // for longer than the budget.
    bool TryLockFor(std::chrono::nanoseconds budget);
    void Unlock();
    bool IsLocked() const { return m_held; }

protected:
    LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, bool lockNow);
    struct TryNow {};
    LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, TryNow);
    LockGuard(ReadWriteLock& lock, bool forWriting, const Texts& texts, std::chrono::nanoseconds retryBudget);

private:
    ReadWriteLock& m_lock;
    const bool m_forWriting;
    const Texts& m_texts;
    bool m_held = false;
};

// Takes `lock` for reading.
class Lock_Read : public LockGuard {
public:
    explicit Lock_Read(ReadWriteLock& lock, bool lockNow = true);
};

// Takes `lock` for writing.
class Lock_Write : public LockGuard {
public:
    explicit Lock_Write(ReadWriteLock& lock, bool lockNow = true);
};

// How long an output callback keeps retrying a lock before it gives the
// block up (a sound silent for one block, or the whole block silent while
// the sound list changes): far less than a block (256 frames = 5.8 ms), far
// more than the microseconds the other holders keep these locks.
inline constexpr std::chrono::microseconds kCallbackLockRetryBudget{200};

// Tries to take `lock` for reading, never waiting (or retrying for at most
// `retryBudget`, never sleeping); check IsLocked().
class Lock_TryRead : public LockGuard {
public:
    explicit Lock_TryRead(ReadWriteLock& lock);
    Lock_TryRead(ReadWriteLock& lock, std::chrono::nanoseconds retryBudget);
};

// Tries to take `lock` for writing, never waiting (or retrying for at most
// `retryBudget`, never sleeping); check IsLocked().
class Lock_TryWrite : public LockGuard {
public:
    explicit Lock_TryWrite(ReadWriteLock& lock);
    Lock_TryWrite(ReadWriteLock& lock, std::chrono::nanoseconds retryBudget);
};

// Marks the calling thread as an audio thread for its lifetime (the output
// callbacks open one on entry). Scopes nest.
class AudioThreadScope {
public:
    AudioThreadScope();
    ~AudioThreadScope();
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
};

// True inside an AudioThreadScope on this thread.
bool IsAudioThread();

// Prints `text` as one engine log line; every lock error goes through it.
void LockError(const char* text);

} // namespace tw

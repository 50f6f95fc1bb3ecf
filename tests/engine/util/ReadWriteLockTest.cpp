#include "engine/util/ReadWriteLock.h"
#include "engine/util/EngineLog.h"

#include "../EngineLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using test::LogCapture;

// Proves `lock` is free: another thread takes it for writing and lets go.
// A lock still held makes this wait (and the test time out).
void expectFreeForWriter(ReadWriteLock& lock) {
    bool taken = false;
    std::thread writer([&] {
        Lock_Write guard(lock);
        taken = guard.IsLocked();
    });
    writer.join();
    EXPECT_TRUE(taken);
}

TEST(ReadWriteLockTest, ReadersHoldTheLockTogether) {
    ReadWriteLock lock;
    constexpr int kReaders = 4;
    // Every reader waits inside its read section for all the others: this
    // only completes when the readers hold the lock at the same time.
    std::barrier allInside(kReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            Lock_Read guard(lock);
            EXPECT_TRUE(guard.IsLocked());
            allInside.arrive_and_wait();
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
}

TEST(ReadWriteLockTest, WriterExcludesReadersAndWriters) {
    ReadWriteLock lock;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    long counter = 0; // plain: only written under the write lock
    constexpr int kRounds = 2000;

    auto writer = [&] {
        for (int i = 0; i < kRounds; ++i) {
            Lock_Write guard(lock);
            if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) {
                violations.fetch_add(1);
            }
            ++counter;
            writersInside.fetch_sub(1);
        }
    };
    auto reader = [&] {
        for (int i = 0; i < kRounds; ++i) {
            Lock_Read guard(lock);
            readersInside.fetch_add(1);
            if (writersInside.load() != 0) {
                violations.fetch_add(1);
            }
            volatile long seen = counter;
            (void)seen;
            readersInside.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    threads.emplace_back(writer);
    threads.emplace_back(writer);
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(counter, 2L * kRounds);
}

// The read and the write guard behave alike apart from their messages.
template <typename Guard> struct GuardTraits;
template <> struct GuardTraits<Lock_Read> {
    static constexpr const char* kAlreadyLocked = "Lock_Read - cannot lock, already locked";
    static constexpr const char* kNotHeld =
        "Cannot unlock read lock, already unlocked to begin with. You need to review your locking scheme....";
    static constexpr const char* kLockFailed = "Error attempting to lock read lock";
};
template <> struct GuardTraits<Lock_Write> {
    static constexpr const char* kAlreadyLocked = "ERROR cannot lock write lock, already locked";
    static constexpr const char* kNotHeld = "Cannot unlock write lock, already unlocked to begin with. You "
                                            "need to review your locking scheme....";
    static constexpr const char* kLockFailed = "Error attempting to lock write lock";
};

template <typename Guard> class GuardTest : public ::testing::Test {};
using GuardTypes = ::testing::Types<Lock_Read, Lock_Write>;
TYPED_TEST_SUITE(GuardTest, GuardTypes);

TYPED_TEST(GuardTest, ReleasesAtScopeEnd) {
    LogCapture log;
    ReadWriteLock lock;
    {
        TypeParam guard(lock);
        EXPECT_TRUE(guard.IsLocked());
    }
    expectFreeForWriter(lock);
    EXPECT_TRUE(log.lines().empty());
}

TYPED_TEST(GuardTest, ExplicitUnlockReleasesNothingMoreAtScopeEnd) {
    LogCapture log;
    ReadWriteLock lock;
    {
        TypeParam guard(lock, true);
        guard.Unlock();
        EXPECT_FALSE(guard.IsLocked());
        expectFreeForWriter(lock);
    }
    EXPECT_TRUE(log.lines().empty());
}

TYPED_TEST(GuardTest, UnlockedGuardIsSilentAtScopeEnd) {
    LogCapture log;
    ReadWriteLock lock;
    {
        TypeParam guard(lock, false);
        EXPECT_FALSE(guard.IsLocked());
    }
    EXPECT_TRUE(log.lines().empty());
    expectFreeForWriter(lock);
}

TYPED_TEST(GuardTest, DeferredLockTakesTheLock) {
    ReadWriteLock lock;
    TypeParam guard(lock, false);
    guard.Lock();
    EXPECT_TRUE(guard.IsLocked());
    guard.Unlock();
    expectFreeForWriter(lock);
}

TYPED_TEST(GuardTest, SecondLockIsReportedAndHoldsOnce) {
    LogCapture log;
    ReadWriteLock lock;
    {
        TypeParam guard(lock);
        guard.Lock();
        EXPECT_TRUE(guard.IsLocked());
        // One release frees it: the lock was taken once.
        guard.Unlock();
        expectFreeForWriter(lock);
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{GuardTraits<TypeParam>::kAlreadyLocked});
}

TYPED_TEST(GuardTest, UnlockWhenNotHeldIsReported) {
    LogCapture log;
    ReadWriteLock lock;
    TypeParam guard(lock, false);
    guard.Unlock();
    EXPECT_EQ(log.lines(), std::vector<std::string>{GuardTraits<TypeParam>::kNotHeld});
}

TYPED_TEST(GuardTest, LockWhoseCreationFailedIsNeverTouched) {
    LogCapture log;
    ReadWriteLock::SetCreationFailsForTesting(true);
    ReadWriteLock lock;
    ReadWriteLock::SetCreationFailsForTesting(false);
    EXPECT_FALSE(lock.IsValid());
    {
        TypeParam guard(lock);
        EXPECT_FALSE(guard.IsLocked());
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Error initializing read/write lock",
                                                     GuardTraits<TypeParam>::kLockFailed}));
}

// Lock order checking is compiled into debug builds (and builds that define
// TW_LOCK_RANK_CHECK=1); LockRankTest covers the rules in every build.
class LockRankDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if constexpr (!kLockRankCheckEnabled) {
            GTEST_SKIP() << "lock order check not compiled in";
        }
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(LockRankDeathTest, TakingAnOuterLockUnderAnInnerOneAborts) {
    ReadWriteLock list(LockRank::SoundList);
    ReadWriteLock state(LockRank::SoundState);
    EXPECT_DEATH(
        {
            Lock_Write inner(state);
            Lock_Read outer(list);
        },
        "lock order violation: taking a SoundList lock while holding a SoundState lock");
}

TEST_F(LockRankDeathTest, ReadingALockTwiceOnOneThreadAborts) {
    ReadWriteLock lock;
    EXPECT_DEATH(
        {
            Lock_Read first(lock);
            Lock_Read second(lock);
        },
        "already holds");
}

// Runs in every build; with the check compiled in it proves the engine's
// nesting passes it.
TEST(ReadWriteLockTest, NestingInTheEngineOrderWorks) {
    ReadWriteLock list(LockRank::SoundList);
    ReadWriteLock effects(LockRank::SoundEffectList);
    ReadWriteLock state(LockRank::SoundState);
    ReadWriteLock clock(LockRank::PlaybackClock);
    { Lock_Write c(clock); }
    for (int sound = 0; sound < 3; ++sound) {
        Lock_Read l(list);
        Lock_Read e(effects);
        Lock_Write s(state);
        Lock_Read c(clock);
        // Released out of order: the record must still forget each lock.
        e.Unlock();
    }
    Lock_Write s(state);
    EXPECT_TRUE(s.IsLocked());
}

// The callbacks' bounded retry: a lock freed while it retries is taken; a
// lock held past the budget is given up; a free lock is taken at once.
TEST(ReadWriteLockTest, ABoundedRetryTakesALockFreedMeanwhileAndGivesUpOnOneHeldOn) {
    ReadWriteLock lock;
    {
        Lock_TryRead free(lock, std::chrono::microseconds(1));
        EXPECT_TRUE(free.IsLocked());
    }
    // Held for writing by another thread for the whole (short) budget: given up.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        Lock_Write write(lock);
        holding = true;
        while (!release) {
            std::this_thread::yield();
        }
    });
    while (!holding) {
        std::this_thread::yield();
    }
    {
        Lock_TryRead reader(lock, std::chrono::microseconds(200));
        EXPECT_FALSE(reader.IsLocked());
    }
    // Freed while a long retry runs: taken.
    std::atomic<bool> retrying{false};
    std::thread releaser([&] {
        while (!retrying) {
            std::this_thread::yield();
        }
        release = true;
    });
    retrying = true;
    Lock_TryRead reader(lock, std::chrono::seconds(30));
    EXPECT_TRUE(reader.IsLocked());
    releaser.join();
    holder.join();
}

} // namespace
} // namespace tw

/*
 * Checks the bookkeeping behind lock ordering without taking a real lock: a HeldLockRanks records
 * addresses with their ranks and is asked whether one more lock may be taken. Locks must be taken
 * from outer ranks to inner ones, and two of the same rank conflict. Unranked locks are exempt
 * from the order, but taking the same address twice is reported whatever its rank.
 */
#include "engine/util/LockRank.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

// `held` lists the ranks in the order they are taken, and `taking` is the one asked about while
// all of them are held.
struct RankCase {
    const char* name;
    std::vector<LockRank> held;
    LockRank taking;
    bool conflict;
};

TEST(LockRankTest, OrderRules) {
    const RankCase cases[] = {
        {"nothing held", {}, LockRank::SoundList, false},
        {"registry before list", {LockRank::AudioRefRegistry}, LockRank::SoundList, false},
        {"list, effects, state, processor",
         {LockRank::SoundList, LockRank::SoundEffectList, LockRank::SoundState},
         LockRank::ProcessorBuffer,
         false},
        {"copy before owner",
         {LockRank::MonitorCopyEffectList, LockRank::MonitorCopyState},
         LockRank::SoundEffectList,
         false},
        {"clock below a sound", {LockRank::SoundList, LockRank::SoundState}, LockRank::PlaybackClock, false},
        {"recorder after sounds",
         {LockRank::SoundList, LockRank::InputDevices},
         LockRank::RecorderQueue,
         false},
        {"list under a sound", {LockRank::SoundState}, LockRank::SoundList, true},
        {"effects under state", {LockRank::SoundState}, LockRank::SoundEffectList, true},
        {"owner before copy", {LockRank::SoundEffectList}, LockRank::MonitorCopyState, true},
        {"pending before buffer", {LockRank::ProcessorPending}, LockRank::ProcessorBuffer, true},
        {"queue before state", {LockRank::RecorderQueue}, LockRank::RecorderState, true},
        {"two of one rank", {LockRank::SoundState}, LockRank::SoundState, true},
        {"anything under a leaf", {LockRank::PlaybackClock}, LockRank::NotificationQueue, true},
        {"registry under the list", {LockRank::SoundList}, LockRank::AudioRefRegistry, true},
        {"unranked lock under anything", {LockRank::PlaybackClock}, LockRank::None, false},
        {"anything under an unranked lock", {LockRank::None}, LockRank::SoundList, false},
    };
    for (const RankCase& c : cases) {
        HeldLockRanks held;
        // Distinct addresses stand in for distinct locks.
        std::vector<int> locks(c.held.size() + 1);
        for (std::size_t i = 0; i < c.held.size(); ++i) {
            // The locks already held must themselves be recorded without trouble, otherwise the
            // answer for the last one would mean nothing.
            ASSERT_TRUE(held.push(&locks[i], c.held[i]));
        }
        HeldLockRanks::Conflict conflict = held.checkTake(&locks.back(), c.taking);
        EXPECT_EQ(conflict.found, c.conflict) << c.name;
        // Each lock has its own address, so even "two of one rank" must be reported as an order
        // conflict and not as reentry.
        EXPECT_FALSE(conflict.reentry) << c.name;
    }
}

// LockRank::None is included because it is exempt from the order rules: there, only the address
// can reveal the second take.
TEST(LockRankTest, SameLockTwiceIsReentryWhateverItsRank) {
    for (LockRank rank : {LockRank::None, LockRank::SoundList, LockRank::PlaybackClock}) {
        HeldLockRanks held;
        int lock = 0;
        held.push(&lock, rank);
        HeldLockRanks::Conflict conflict = held.checkTake(&lock, rank);
        EXPECT_TRUE(conflict.found);
        EXPECT_TRUE(conflict.reentry);
    }
}

TEST(LockRankTest, ReleasingForgetsOnlyThatLock) {
    HeldLockRanks held;
    int list = 0, state = 0, other = 0;
    held.push(&list, LockRank::SoundList);
    held.push(&state, LockRank::SoundState);
    EXPECT_TRUE(held.pop(&list));
    // Popping a lock that was never pushed returns false and leaves the record alone, so the state
    // lock is still counted.
    EXPECT_FALSE(held.pop(&other));
    EXPECT_EQ(held.size(), 1u);
    // Still holding the state lock: the list lock is out of order.
    EXPECT_TRUE(held.checkTake(&list, LockRank::SoundList).found);
    EXPECT_TRUE(held.pop(&state));
    // The same question now gets the opposite answer, as nothing is held any more. It also shows
    // that checkTake only asks: had the call above recorded the list lock, this one would find a
    // reentry.
    EXPECT_FALSE(held.checkTake(&list, LockRank::SoundList).found);
}

TEST(LockRankTest, CapacityIsBounded) {
    HeldLockRanks held;
    std::vector<int> locks(HeldLockRanks::kCapacity + 1);
    for (std::size_t i = 0; i < HeldLockRanks::kCapacity; ++i) {
        // Unranked locks are used so that only the number held matters, not their order.
        EXPECT_TRUE(held.push(&locks[i], LockRank::None));
    }
    // Past its capacity the record refuses the lock and returns false instead of growing.
    EXPECT_FALSE(held.push(&locks.back(), LockRank::None));
}

} // namespace
} // namespace tw

// A worker's pause that other threads end early: a wake before the rest is
// not lost, a burst of wakes ends one rest only, a wake from another thread
// ends a long rest, and what the waker wrote is seen after the rest (run under
// ThreadSanitizer this shows the ordering).

#include "engine/util/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tw {
namespace {

TEST(WakeSignalTest, AWakeBeforeTheRestEndsItAtOnceAndOnlyOnce) {
    WakeSignal signal;
    for (int i = 0; i < 5; ++i) {
        signal.Wake(); // a burst: one post
    }
    EXPECT_TRUE(signal.Rest(60000)) << "returns at once, woken";
    EXPECT_FALSE(signal.Rest(1)) << "the burst ended one rest only";
    signal.Wake();
    EXPECT_TRUE(signal.Rest(60000)) << "a later wake ends the next rest";
}

TEST(WakeSignalTest, ARestRunsItsTimeWhenNobodyWakes) {
    WakeSignal signal;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(signal.Rest(20));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(WakeSignalTest, AWakeFromAnotherThreadEndsALongRestAndShowsWhatItWrote) {
    WakeSignal signal;
    int written = 0; // plain memory: the wake's ordering makes the read safe
    std::atomic<bool> resting{false};
    auto rest = std::async(std::launch::async, [&] {
        resting.store(true);
        const bool woken = signal.Rest(600000);
        return woken ? written : -1;
    });
    while (!resting.load()) {
        std::this_thread::yield();
    }
    written = 42;
    signal.Wake();
    // Generous: a lost wake would leave the rest running for ten minutes.
    ASSERT_EQ(rest.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(rest.get(), 42);
}

} // namespace
} // namespace tw

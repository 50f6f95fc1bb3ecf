// The recorder's lock-free wait queue: order across the wrap, drops counted
// when full, discarding, and one producer and one consumer on two threads.

#include "engine/recording/RecorderWaitQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// The sums stay exact because floats hold whole numbers up to 2^24 without loss. Calls below pass
// `.data()` of the returned temporary, which lives until the end of the full expression and so
// outlasts the Push.
std::vector<float> counting(std::size_t count, float from) {
    std::vector<float> v(count);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(RecorderWaitQueueTest, KeepsOrderAcrossTheWrap) {
    RecorderWaitQueue queue(8);
    ASSERT_EQ(queue.Capacity(), 8u);
    std::vector<float> out(8);
    EXPECT_EQ(queue.Push(counting(6, 0).data(), 6), 6u);
    EXPECT_EQ(queue.Pop(out.data(), 4), 4u);
    // Four floats left over; six more wrap around the end.
    EXPECT_EQ(queue.Push(counting(6, 6).data(), 6), 6u);
    EXPECT_EQ(queue.Size(), 8u);
    EXPECT_EQ(queue.Pop(out.data(), 8), 8u);
    // The first Pop took 0 to 3, so this one must give 4 and 5 from the first push, then 6 to 11
    // from the second, in one unbroken run.
    EXPECT_EQ(out, counting(8, 4));
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(RecorderWaitQueueTest, AFullQueueTakesWhatFitsAndCountsTheRest) {
    RecorderWaitQueue queue(6); // rounded up to 8
    EXPECT_EQ(queue.Push(counting(10, 0).data(), 10), 8u);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.Push(counting(2, 0).data(), 2), 0u);
    // The count adds up over calls: 2 from the first push, then both floats of a push that found
    // no room, 2 + 2 = 4.
    EXPECT_EQ(queue.Dropped(), 4u);
    std::vector<float> out(8);
    EXPECT_EQ(queue.Pop(out.data(), 8), 8u);
    EXPECT_EQ(out, counting(8, 0)) << "the first floats are kept, the later ones dropped";
}

TEST(RecorderWaitQueueTest, DiscardForgetsWhatIsQueued) {
    RecorderWaitQueue queue(8);
    queue.Push(counting(5, 0).data(), 5);
    queue.Discard();
    EXPECT_EQ(queue.Size(), 0u);
    std::vector<float> out(8);
    EXPECT_EQ(queue.Pop(out.data(), 8), 0u);
    // Values from 40 up cannot be confused with the discarded 0 to 4, so a stale read would show
    // in `out[0]`.
    queue.Push(counting(3, 40).data(), 3);
    EXPECT_EQ(queue.Pop(out.data(), 8), 3u);
    EXPECT_EQ(out[0], 40.0f);
}

TEST(RecorderWaitQueueTest, OneProducerAndOneConsumerLoseNothingThatFits) {
    RecorderWaitQueue queue(1024);
    // 2^20 floats pass through a queue of 1024, so it wraps many times, and each index is still
    // exact as a float. Blocks of 96 do not divide 1024, so some straddle the wrap; the last one
    // is cut to 64.
    constexpr std::size_t kTotal = 1 << 20;
    constexpr std::size_t kBlock = 96;
    std::vector<float> received;
    received.reserve(kTotal);
    // Until the join, only this thread touches `received`; the main thread may read it only after
    // that.
    std::thread consumer([&] {
        std::vector<float> out(256);
        while (received.size() < kTotal) {
            const std::size_t n = queue.Pop(out.data(), out.size());
            received.insert(received.end(), out.begin(), out.begin() + std::ptrdiff_t(n));
            if (n == 0) {
                std::this_thread::yield();
            }
        }
    });
    std::vector<float> block(kBlock);
    for (std::size_t sent = 0; sent < kTotal;) {
        std::iota(block.begin(), block.end(), float(sent));
        const std::size_t n = std::min(kBlock, kTotal - sent);
        // Retry what did not fit: the consumer makes room.
        std::size_t done = 0;
        while (done < n) {
            // Only this thread adds floats, so the consumer can only make the free space larger
            // after it is read. `take` therefore fits when Push runs, and the drop count can be
            // expected to stay 0.
            const std::size_t free = queue.Capacity() - queue.Size();
            const std::size_t take = std::min(free, n - done);
            done += queue.Push(block.data() + done, take);
            if (take == 0) {
                std::this_thread::yield();
            }
        }
        sent += n;
    }
    consumer.join();
    EXPECT_EQ(queue.Dropped(), 0u);
    // The odd stride lands on shifting offsets within blocks and within the queue, without
    // comparing a million values.
    for (std::size_t i = 0; i < kTotal; i += 4099) {
        ASSERT_EQ(received[i], float(i)) << i;
    }
}

} // namespace
} // namespace tw::test

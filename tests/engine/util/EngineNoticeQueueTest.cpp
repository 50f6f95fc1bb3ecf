// The hand-over of engine notices from the audio threads.

#include "engine/util/EngineNoticeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(EngineNoticeQueueTest, DeliversInOrderAndDropsWhenFull) {
    auto queue = std::make_unique<EngineNoticeQueue>();
    int values[3] = {};
    for (std::size_t i = 0; i < EngineNoticeQueue::kCapacity; ++i) {
        // The info pointers rotate through three addresses, so notices delivered out of order
        // would show up below.
        ASSERT_TRUE(queue->Post("n", &values[i % 3]));
    }
    EXPECT_FALSE(queue->Post("n", nullptr));
    EXPECT_EQ(queue->DroppedCount(), 1u);

    EngineNotice notice;
    for (std::size_t i = 0; i < EngineNoticeQueue::kCapacity; ++i) {
        ASSERT_TRUE(queue->Take(notice));
        ASSERT_EQ(notice.info, &values[i % 3]);
    }
    EXPECT_FALSE(queue->Take(notice));
    // Once drained, the queue accepts notices again: being full is not a lasting state.
    EXPECT_TRUE(queue->Post("again", nullptr));
}

TEST(EngineNoticeQueueTest, ManyPostersOneTakerLoseNothingThatFits) {
    auto queue = std::make_unique<EngineNoticeQueue>();
    constexpr int kPosters = 4;
    constexpr int kEach = 5000;
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread taker([&] {
        EngineNotice notice;
        for (;;) {
            // The flag is read before the queue is drained. Read afterwards, it could turn true
            // just after the last empty Take, and notices posted in between would be left
            // uncounted.
            const bool finished = done.load();
            while (queue->Take(notice)) {
                taken.fetch_add(1);
            }
            if (finished) {
                break;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // A full queue refuses the notice, so the poster retries until it is accepted;
                // hence exactly 4 * 5000 = 20000 must arrive.
                while (!queue->Post("n", nullptr)) {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (auto& t : posters) {
        t.join();
    }
    // Set only after every poster has been joined, so the taker's last drain sees all that was
    // posted.
    done = true;
    taker.join();
    EXPECT_EQ(taken.load(), kPosters * kEach);
}

} // namespace
} // namespace tw

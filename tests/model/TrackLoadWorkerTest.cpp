// The track-loading thread: jobs run in order, one at a time, off the caller's
// thread; a failing job does not stop the ones after it; waiting for idle
// covers the job under way.

#include "model/TrackLoadWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tw {
namespace {

// This is an upper bound, not a delay. A wait ends as soon as the worker is idle, so the full
// length is spent only when a job hangs.
constexpr auto kGenerousWait = std::chrono::seconds(60);

TEST(TrackLoadWorker, RunsJobsInOrderOneAtATimeOnItsOwnThread) {
    TrackLoadWorker worker;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    for (int i = 0; i < 20; ++i) {
        worker.submit([&, i] {
            const int now = ++running;
            mostAtOnce = std::max(mostAtOnce.load(), now);
            if (i == 3) {
                // The throw skips the decrement at the end of the job, so it is done here first.
                // Otherwise running would stay at 1 and job 4 would read 2, failing the
                // one-at-a-time check.
                --running;
                throw std::runtime_error("unreadable file"); // logged; the rest goes on
            }
            // Gives a second job, if one could overlap, the chance to start while this one is
            // still counted.
            std::this_thread::yield();
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            }
            --running;
        });
    }
    ASSERT_TRUE(worker.waitUntilIdle(kGenerousWait));
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) {
        if (i != 3) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostAtOnce.load(), 1);
    ASSERT_FALSE(threads.empty());
    for (const auto id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(TrackLoadWorker, WaitingForIdleCoversTheJobUnderWayAndTheQueue) {
    TrackLoadWorker worker;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<int> done{0};
    worker.submit([&] {
        started = true;
        while (!release) {
            std::this_thread::yield();
        }
        ++done;
    });
    worker.submit([&] { ++done; });
    // Without this loop the short wait below could time out while the first job was still queued,
    // which would say nothing about a running job.
    while (!started) {
        std::this_thread::yield();
    }
    // Held in the first job: not idle.
    EXPECT_FALSE(worker.waitUntilIdle(std::chrono::milliseconds(20)));
    release = true;
    ASSERT_TRUE(worker.waitUntilIdle(kGenerousWait));
    EXPECT_EQ(done.load(), 2);
}

TEST(TrackLoadWorker, DestroyingItRunsWhatIsQueuedAndIdleWithoutJobsAnswersAtOnce) {
    // Declared outside the block because the worker's destructor still runs jobs that write to it.
    // Nothing waits after the five submits, so a count of 5 shows that the destructor finished the
    // queue.
    std::atomic<int> done{0};
    {
        TrackLoadWorker worker;
        EXPECT_TRUE(worker.waitUntilIdle(std::chrono::milliseconds(0)));
        for (int i = 0; i < 5; ++i) {
            worker.submit([&] { ++done; });
        }
    }
    EXPECT_EQ(done.load(), 5);
}

} // namespace
} // namespace tw

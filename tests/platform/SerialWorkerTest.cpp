// The input manager's worker thread: tasks run one at a time in the order
// posted, on the worker, and stopping runs what was queued.

#include "platform/SerialWorker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tw {
namespace {

TEST(SerialWorkerTest, TasksRunInOrderOnTheWorkerThread) {
    std::vector<int> ran; // touched only by the worker until WaitUntilIdle returns
    std::thread::id workerId;
    SerialWorker worker;
    for (int i = 0; i < 100; ++i) {
        worker.Post([&ran, &workerId, &worker, i] {
            ran.push_back(i);
            EXPECT_TRUE(worker.IsWorkerThread());
            workerId = std::this_thread::get_id();
        });
    }
    worker.WaitUntilIdle();
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ran[std::size_t(i)], i);
    }
    EXPECT_NE(workerId, std::this_thread::get_id());
    EXPECT_FALSE(worker.IsWorkerThread());
}

TEST(SerialWorkerTest, StopRunsWhatWasQueuedAndRefusesMore) {
    int ran = 0;
    SerialWorker worker;
    for (int i = 0; i < 10; ++i) {
        worker.Post([&ran] { ++ran; });
    }
    worker.Stop();
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(worker.Post([&ran] { ++ran; }));
    EXPECT_FALSE(worker.RunAndWait([&ran] { ++ran; }));
    EXPECT_EQ(ran, 10);
}

} // namespace
} // namespace tw

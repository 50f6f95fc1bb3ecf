#pragma once

// SerialWorker: one thread of our own that runs posted tasks one at a time,
// in the order they were posted.
//
// Threads: Post, RunAndWait and WaitUntilIdle may be called from any thread
// but the worker's own (RunAndWait and WaitUntilIdle from the worker would
// wait for themselves); Stop from the owner. The mutex guards the queue
// and the stop flag; tasks run without it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class SerialWorker {
public:
    using Task = std::function<void()>;

    SerialWorker();
    // Stops: runs what is queued, then joins.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `task` behind everything posted before; false (task dropped)
    // once stopping.
    bool Post(Task task);
    // Posts `task` and waits until it has run; false when it was dropped.
    bool RunAndWait(Task task);
    // Waits until every task posted so far has run.
    void WaitUntilIdle();
    // Refuses new tasks, runs the queued ones, and joins the thread.
    void Stop();
    // Whether the caller is the worker thread.
    bool IsWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tw

#pragma once

// TrackLoadWorker: the thread that does a deck load's file work — measuring
// the track, checking that it plays, opening it in the engine — so that the
// main thread only takes the finished result. Jobs run one after another in
// the order they were given; each hands its result to the main thread itself
// (MainThread::post). The thread starts with the first job and lives as long
// as the process.
//
// Threads: submit and the waits from any thread (the main thread submits);
// jobs run on the worker thread. `mutex_` guards the queue and the busy flag
// and is never held while a job runs.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tw {

class TrackLoadWorker {
public:
    using Job = std::function<void()>;

    // The process-wide worker.
    static TrackLoadWorker& shared();

    TrackLoadWorker() = default;
    // Runs the jobs still queued, then joins the thread.
    ~TrackLoadWorker();
    TrackLoadWorker(const TrackLoadWorker&) = delete;
    TrackLoadWorker& operator=(const TrackLoadWorker&) = delete;

    // Queues `job`; it runs soon on the worker thread. An exception it throws
    // is logged and the worker goes on.
    void submit(Job job);
    // Waits until no job is queued or running; false when `timeout` passed
    // first (tests, tools).
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> queue_; // mutex_
    bool busy_ = false;     // mutex_
    bool stopping_ = false; // mutex_
    std::thread thread_;    // started under mutex_
};

} // namespace tw

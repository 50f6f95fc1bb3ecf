#pragma once

// TrackLoadWorker: the thread that does a deck load's file work — measuring
// the track, checking that it plays, opening it in the engine — so that the
// main thread only takes the finished result. Jobs run one after another in
// the order they were given, on the engine's serial worker; each hands its
// result to the main thread itself (MainThread::post). What this adds to the
// serial worker: a job that throws is logged and the ones after it still run,
// and an idle wait with a limit.
//
// Threads: submit from any thread (the main thread does); waitUntilIdle from
// any thread but the worker's own, where it would wait for itself; jobs run
// on the worker thread. `pending_` counts the jobs submitted and not yet
// finished.

#include "platform/SerialWorker.h"

#include <atomic>
#include <chrono>
#include <functional>

namespace tw {

class TrackLoadWorker {
public:
    using Job = std::function<void()>;

    // The process-wide worker, made on the first call and kept as long as
    // the process.
    static TrackLoadWorker& shared();

    TrackLoadWorker();
    // Runs the jobs still queued, then joins the thread.
    ~TrackLoadWorker() = default;
    TrackLoadWorker(const TrackLoadWorker&) = delete;
    TrackLoadWorker& operator=(const TrackLoadWorker&) = delete;

    // Queues `job`; it runs soon on the worker thread. An exception it throws
    // is logged and the worker goes on. An empty job is ignored.
    void submit(Job job);
    // Waits until no job is queued or running; false when `timeout` passed
    // first (tests, tools).
    bool waitUntilIdle(std::chrono::milliseconds timeout);

private:
    std::atomic<int> pending_{0};
    // Last, so that it runs what is queued and joins before the rest goes.
    SerialWorker worker_;
};

} // namespace tw

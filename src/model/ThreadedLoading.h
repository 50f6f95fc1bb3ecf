#pragma once

// ThreadedLoading: the one background thread for slow, non-urgent work done in
// small portions. Every 0.25 s it runs one pass over its workers in order:
// the analysis cache's periodic save, then the album-art loader's next item.
// Each worker returns quickly; an exception from one is logged and the
// thread goes on.
//
// The application starts the process-wide thread once, after the engine
// (start), and stops it at quit (stop, also done on the application's quit
// notice) so that it never touches singletons while the process exits. Tests
// make their own instance with their own workers.
//
// Threads: start, stop and the constructor/destructor run on a control
// thread (the main thread, a test); the workers run on the loading thread.
// `mutex_` guards the stop request and the pass count; it is never held while
// a worker runs. The thread keeps the platform's normal scheduling (the
// middle priority) and is never real-time.

#include "platform/NotificationCenter.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class ThreadedLoading {
public:
    static constexpr double kPassIntervalSeconds = 0.25;

    using Worker = std::function<void()>;
    // Builds the workers, on the loading thread itself.
    using WorkerFactory = std::function<std::vector<Worker>()>;

    // Starts the process-wide thread with the analysis cache and the album-art
    // loader as workers (both made on the loading thread if nobody made them
    // before). Later calls while it runs do nothing.
    static void start();
    // Stops the process-wide thread and waits for it (quit, tests). A later
    // start starts it again.
    static void stop();
    static bool isStarted();

    // The workers the process-wide thread runs.
    static std::vector<Worker> standardWorkers();

    explicit ThreadedLoading(WorkerFactory factory, double passIntervalSeconds = kPassIntervalSeconds);
    // Stops and joins the thread.
    ~ThreadedLoading();
    ThreadedLoading(const ThreadedLoading&) = delete;
    ThreadedLoading& operator=(const ThreadedLoading&) = delete;

    // Starts the thread unless it runs.
    void startThread();
    // Asks the thread to stop, wakes it from its pause and waits for the pass
    // in progress to end. Idempotent.
    void stopThread();
    bool isRunning() const;
    // Passes completed so far.
    std::uint64_t passCount() const;
    // Waits until at least `count` passes have completed or the thread stopped;
    // answers whether the count was reached.
    bool waitForPasses(std::uint64_t count) const;

    // One pass over the workers on the calling thread, each guarded.
    static void runPass(const std::vector<Worker>& workers);

private:
    void masterRunThread();

    const WorkerFactory factory_;
    const double passIntervalSeconds_;
    std::thread thread_; // control thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopRequested_ = false; // mutex_
    bool running_ = false;       // mutex_
    std::uint64_t passes_ = 0;   // mutex_
};

} // namespace tw

/*
 * Repeats a list of workers on a background thread until told to stop. The static calls share one
 * instance behind their own mutex. In each instance the control thread and masterRunThread talk
 * through running_ and stopRequested_, and one condition variable serves both to end a pause early
 * and to tell waiters that a pass is done.
 */
#include "model/ThreadedLoading.h"

#include "model/CommonData.h"
#include "model/TrackArtLoader.h"
#include "model/TrackInfoCache.h"
#include "platform/Log.h"

#include <chrono>
#include <exception>
#include <string>

namespace tw {
namespace {

// The process-wide thread and its quit observer; made on the first start,
// never destroyed (stop joins the thread).
struct Shared {
    std::mutex mutex;
    std::unique_ptr<ThreadedLoading> loading; // mutex
    NotificationCenter::Token quitObserver;   // mutex
};

Shared& shared() {
    static Shared* const s = new Shared;
    return *s;
}

} // namespace

// --- the process-wide thread ----------------------------------------------------

std::vector<ThreadedLoading::Worker> ThreadedLoading::standardWorkers() {
    TrackInfoCache& cache = TrackInfoCache::cache();
    TrackArtLoader& art = TrackArtLoader::loader();
    return {[&cache] { cache.process(); },
            [&art] {
                art.process();
            }};
}

void ThreadedLoading::start() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (!s.loading) {
        s.loading = std::make_unique<ThreadedLoading>(&ThreadedLoading::standardWorkers);
    }
    s.loading->startThread();
    // The observer outlives a stop, so a restart finds it active and does not register a second
    // one.
    if (!s.quitObserver.active()) {
        s.quitObserver = NotificationCenter::defaultCenter().addObserver(ApplicationWillTerminateNotification,
                                                                         [](const Notification&) { stop(); });
    }
}

// The process-wide mutex stays held through the join, so a worker must not call start, stop or
// isStarted: the two threads would wait for each other.
void ThreadedLoading::stop() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    if (s.loading) {
        s.loading->stopThread();
    }
}

bool ThreadedLoading::isStarted() {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    return s.loading && s.loading->isRunning();
}

// --- one thread -----------------------------------------------------------------

ThreadedLoading::ThreadedLoading(WorkerFactory factory, double passIntervalSeconds)
    : factory_(std::move(factory)), passIntervalSeconds_(passIntervalSeconds) {
}

ThreadedLoading::~ThreadedLoading() {
    stopThread();
}

void ThreadedLoading::startThread() {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return;
        }
        // Set here and not by the new thread, so that a waitForPasses right after the start does
        // not take the thread for stopped.
        running_ = true;
        stopRequested_ = false;
    }
    // Assigning to a std::thread that is still joinable terminates the process, so the ended
    // thread is joined first.
    if (thread_.joinable()) {
        thread_.join(); // a thread stopped earlier
    }
    thread_ = std::thread([this] { masterRunThread(); });
}

void ThreadedLoading::stopThread() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    changed_.notify_all();
    // A worker may ask for the stop itself; a thread cannot join itself, so then only the request
    // is left behind.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool ThreadedLoading::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

std::uint64_t ThreadedLoading::passCount() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

bool ThreadedLoading::waitForPasses(std::uint64_t count) const {
    std::unique_lock lock(mutex_);
    // A restart does not reset passes_, so count is a total over the instance's life. Before the
    // first start this returns at once.
    changed_.wait(lock, [&] { return passes_ >= count || !running_; });
    return passes_ >= count;
}

void ThreadedLoading::runPass(const std::vector<Worker>& workers) {
    for (const Worker& worker : workers) {
        try {
            worker();
        } catch (const std::exception& e) {
            platformLog(LogLevel::Error, std::string("Background loading: a worker failed: ") + e.what());
        } catch (...) {
            platformLog(LogLevel::Error, "Background loading: a worker failed");
        }
    }
}

void ThreadedLoading::masterRunThread() {
    std::vector<Worker> workers;
    try {
        // Without a factory, or after a std::exception from it, the list stays empty; the thread
        // still runs and counts its passes.
        workers = factory_ ? factory_() : std::vector<Worker>{};
    } catch (const std::exception& e) {
        platformLog(LogLevel::Error, std::string("Background loading: no workers: ") + e.what());
    }
    const auto pause = std::chrono::duration<double>(passIntervalSeconds_);
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        lock.unlock();
        runPass(workers);
        lock.lock();
        ++passes_;
        changed_.notify_all();
        // The pause begins when the pass ends: a pass of 0.1 s with a 0.25 s interval starts about
        // every 0.35 s. The predicate also catches a stop requested during the pass.
        changed_.wait_for(lock, pause, [this] { return stopRequested_; });
    }
    running_ = false;
    changed_.notify_all();
}

} // namespace tw

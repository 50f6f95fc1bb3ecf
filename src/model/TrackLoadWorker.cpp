#include "model/TrackLoadWorker.h"

#include "platform/Log.h"

#include <pthread.h>

#include <exception>
#include <string>

namespace tw {

TrackLoadWorker& TrackLoadWorker::shared() {
    // Never destroyed: a job may still be handing a result over at exit.
    static TrackLoadWorker* const worker = new TrackLoadWorker;
    return *worker;
}

TrackLoadWorker::~TrackLoadWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TrackLoadWorker::submit(Job job) {
    if (!job) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

bool TrackLoadWorker::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void TrackLoadWorker::run() {
    pthread_setname_np(pthread_self(), "tw-trackload");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, nothing left
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            platformLog(LogLevel::Error, std::string("Track loading: a job failed: ") + e.what());
        } catch (...) {
            platformLog(LogLevel::Error, "Track loading: a job failed");
        }
        job = nullptr; // what it held goes before the worker reports idle
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
    }
}

} // namespace tw

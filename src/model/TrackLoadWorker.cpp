#include "model/TrackLoadWorker.h"

#include "platform/Log.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <memory>
#include <string>

namespace tw {

TrackLoadWorker& TrackLoadWorker::shared() {
    // Never destroyed: a job may still be handing a result over at exit.
    static TrackLoadWorker* const worker = new TrackLoadWorker;
    return *worker;
}

TrackLoadWorker::TrackLoadWorker() {
    worker_.Post([] { pthread_setname_np(pthread_self(), "tw-trackload"); });
}

void TrackLoadWorker::submit(Job job) {
    if (!job) {
        return;
    }
    pending_.fetch_add(1, std::memory_order_relaxed);
    worker_.Post([this, job = std::move(job)]() mutable {
        try {
            job();
        } catch (const std::exception& e) {
            platformLog(LogLevel::Error, std::string("Track loading: a job failed: ") + e.what());
        } catch (...) {
            platformLog(LogLevel::Error, "Track loading: a job failed");
        }
        job = nullptr; // what it held goes before the worker reports idle
        pending_.fetch_sub(1, std::memory_order_release);
    });
}

bool TrackLoadWorker::waitUntilIdle(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A marker behind the jobs queued now; jobs submitted meanwhile are
    // waited for by the next round.
    while (pending_.load(std::memory_order_acquire) != 0) {
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> marker = reached->get_future();
        if (!worker_.Post([reached] { reached->set_value(); })) {
            return false;
        }
        if (marker.wait_until(deadline) != std::future_status::ready) {
            return false;
        }
    }
    return true;
}

} // namespace tw

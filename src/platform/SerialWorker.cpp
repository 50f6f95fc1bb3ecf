/*
 * Runs posted tasks in order on one thread, passing them through a queue under a mutex; stopping
 * drains that queue before the join.
 */
#include "platform/SerialWorker.h"

#include <future>

namespace tw {

// thread_ is declared last, so the mutex, queue and flag exist before run() uses them.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {
}

SerialWorker::~SerialWorker() {
    Stop();
}

bool SerialWorker::Post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

bool SerialWorker::RunAndWait(Task task) {
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    // Capturing by reference holds because this frame waits until the task has run.
    if (!Post([&task, &done] {
            task();
            done.set_value();
        })) {
        return false;
    }
    ran.wait();
    return true;
}

void SerialWorker::WaitUntilIdle() {
    RunAndWait([] {});
}

void SerialWorker::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    // The destructor calls this again after an explicit Stop; the thread is then no longer
    // joinable.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SerialWorker::run() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return; // stopping, and nothing left to run
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

} // namespace tw

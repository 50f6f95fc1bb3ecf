#include "platform/MainThread.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

namespace tw {
namespace {

// Set while the library loads, which happens on the program's first thread.
std::atomic<std::thread::id> g_mainThreadId{std::this_thread::get_id()};

// The dispatcher slot. `mutex` guards `installed`; `builtIn` never changes.
struct DispatcherSlot {
    std::mutex mutex;
    std::shared_ptr<MainThreadDispatcher> installed;
    const std::shared_ptr<ManualMainThread> builtIn = std::make_shared<ManualMainThread>();
};

DispatcherSlot& slot() {
    // Never destroyed: threads may still post while the process exits.
    static DispatcherSlot* const instance = new DispatcherSlot;
    return *instance;
}

// Heap order for the task list: the earliest due time on top, then the
// earliest posted.
template <typename Task> bool runsLater(const Task& a, const Task& b) {
    return a.due != b.due ? a.due > b.due : a.seq > b.seq;
}

} // namespace

namespace MainThread {

void post(std::function<void()> work) {
    dispatcher()->post(std::move(work));
}

void postDelayed(std::function<void()> work, double delaySeconds) {
    dispatcher()->postDelayed(std::move(work), delaySeconds);
}

bool isMainThread() {
    return std::this_thread::get_id() == g_mainThreadId.load(std::memory_order_relaxed);
}

void setMainThread(std::thread::id id) {
    g_mainThreadId.store(id, std::memory_order_relaxed);
}

void install(std::shared_ptr<MainThreadDispatcher> dispatcher) {
    std::shared_ptr<MainThreadDispatcher> previous;
    {
        std::lock_guard lock(slot().mutex);
        previous = std::exchange(slot().installed, std::move(dispatcher));
    }
    // `previous` may be the last reference; it goes after the lock is released.
}

std::shared_ptr<MainThreadDispatcher> dispatcher() {
    DispatcherSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.installed) {
        return s.installed;
    }
    return s.builtIn;
}

} // namespace MainThread

void ManualMainThread::post(std::function<void()> work) {
    postDelayed(std::move(work), 0.0);
}

void ManualMainThread::postDelayed(std::function<void()> work, double delaySeconds) {
    if (!work) {
        return;
    }
    if (!(delaySeconds > 0.0)) { // negative, zero or NaN
        delaySeconds = 0.0;
    }
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{now_ + delaySeconds, nextSeq_++, std::move(work)});
    std::push_heap(tasks_.begin(), tasks_.end(), runsLater<Task>);
}

// Takes the next task due at or before `until` and moves the clock to its due
// time (never backwards). Caller must not hold mutex_.
bool ManualMainThread::takeDue(double until, Task& out) {
    std::lock_guard lock(mutex_);
    if (tasks_.empty() || tasks_.front().due > until) {
        return false;
    }
    std::pop_heap(tasks_.begin(), tasks_.end(), runsLater<Task>);
    out = std::move(tasks_.back());
    tasks_.pop_back();
    now_ = std::max(now_, out.due);
    return true;
}

std::size_t ManualMainThread::pump() {
    return advance(0.0);
}

std::size_t ManualMainThread::advance(double seconds) {
    double until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + (seconds > 0.0 ? seconds : 0.0);
    }
    std::size_t ran = 0;
    Task task{};
    while (takeDue(until, task)) {
        // Moved out so that the work, and whatever it captured, is destroyed
        // here, with the lock released, even if it throws.
        std::function<void()> work = std::move(task.work);
        work();
        ++ran;
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, until);
    return ran;
}

double ManualMainThread::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t ManualMainThread::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

} // namespace tw

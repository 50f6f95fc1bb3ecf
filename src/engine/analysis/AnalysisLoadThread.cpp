#include "engine/analysis/AnalysisLoadThread.h"

#include "engine/analysis/AnalysisRequests.h"
#include "engine/analysis/AnalysisWorkArea.h"

#include <cstdlib>
#include <pthread.h>

namespace tw {

AnalysisLoadThread::AnalysisLoadThread(FindSound findSound, AnalysisPassOptions options)
    : findSound_(std::move(findSound)), options_(options) {
}

AnalysisLoadThread::~AnalysisLoadThread() {
    Stop();
}

AnalysisLoadThread& AnalysisLoadThread::Shared() {
    // Never destroyed: requests may arrive while the process ends. A pass
    // still running at exit is abandoned and joined before the process's
    // other objects go away.
    static AnalysisLoadThread* shared = [] {
        auto* thread = new AnalysisLoadThread();
        std::atexit([] { Shared().Stop(); });
        return thread;
    }();
    return *shared;
}

void AnalysisLoadThread::Start() {
    std::lock_guard starting(threadMutex_);
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = false;
    }
    cancel_.store(false, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
    running_.store(true, std::memory_order_release);
}

void AnalysisLoadThread::Stop() {
    std::lock_guard stopping(threadMutex_);
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
        queue_.clear();
        held_ = false;
    }
    cancel_.store(true, std::memory_order_relaxed);
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    running_.store(false, std::memory_order_release);
    idle_.notify_all();
}

bool AnalysisLoadThread::IsRunning() const {
    return running_.load(std::memory_order_acquire);
}

void AnalysisLoadThread::Enqueue(const std::string& path, unsigned soundId, bool analyseBeats) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(AnalysisRequest{path, soundId, analyseBeats});
    }
    wake_.notify_all();
}

void AnalysisLoadThread::SetHeld(bool held) {
    {
        std::lock_guard lock(mutex_);
        held_ = held;
    }
    wake_.notify_all();
}

unsigned AnalysisLoadThread::CurrentSoundId() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::size_t AnalysisLoadThread::PendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

std::uint64_t AnalysisLoadThread::PassesDone() const {
    std::lock_guard lock(mutex_);
    return passesDone_;
}

bool AnalysisLoadThread::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !busy_ && (queue_.empty() || stopRequested_); });
}

void AnalysisLoadThread::run() {
    pthread_setname_np(pthread_self(), "tw-analysis");
    AnalysisPassOptions options = options_;
    options.cancel = &cancel_;
    std::unique_lock lock(mutex_);
    while (!stopRequested_) {
        // Idle, the thread sleeps until a request can be taken: a wake-up
        // every few milliseconds with nothing to do costs a playing engine
        // more than the rest of its background work.
        wake_.wait(lock, [this] { return stopRequested_ || (!held_ && !queue_.empty()); });
        if (!stopRequested_) {
            const AnalysisRequest request = std::move(queue_.back());
            queue_.pop_back();
            current_ = request.soundId;
            busy_ = true;
            lock.unlock();
            RunAnalysisPass(request, findSound_, options);
            // A run of queued tracks reuses the analysis's track-long buffers
            // from one to the next; once nothing more is queued they go back
            // to the system, so a loaded deck does not hold them for good.
            lock.lock();
            const bool more = !queue_.empty();
            lock.unlock();
            AnalysisWorkArea& area = AnalysisWorkArea::ThisThread();
            if (!more) {
                area.Release();
            }
            keptBytes_.store(area.KeptBytes(), std::memory_order_relaxed);
            lock.lock();
            current_ = 0;
            busy_ = false;
            ++passesDone_;
            idle_.notify_all();
            // A short rest between two passes.
            wake_.wait_for(lock, kIdleNap, [this] { return stopRequested_; });
        }
    }
}

} // namespace tw

// The queue's entry points (AnalysisRequests.h) are defined beside the thread
// they feed, so the header the sounds include stays a leaf: the thread's pass
// reaches the sounds, and the sounds reach the thread only through it.
namespace tw::PlatformUtils {

int ParseFileInfo(const char* path, unsigned soundId, bool analyseBeats) {
    AnalysisLoadThread& thread = AnalysisLoadThread::Shared();
    thread.Start();
    thread.Enqueue(path != nullptr ? path : "", soundId, analyseBeats);
    return 0;
}

void StartLoadThread() {
    AnalysisLoadThread::Shared().Start();
}

void StopLoadThread() {
    AnalysisLoadThread::Shared().Stop();
}

} // namespace tw::PlatformUtils

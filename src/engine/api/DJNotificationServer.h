#pragma once

// DJNotificationServer: the engine notification thread. Engine threads (the
// output callbacks, the analysis thread) hand notices to the lock-free
// EngineNoticeQueue through PlatformUtils::PostNotification; this thread takes
// them in batches and posts each through a NotificationCenter,
// name = the notice's name, object = std::shared_ptr<DJObject> whose pInfo is
// the notice's info. Within a batch only the newest progress notice
// ("core_DataLoadedNotif") of each sound is kept. A notice that finds the
// thread waiting is delivered at once; while more follow, batches come at
// most every kBatchInterval; once a batch finds the queue empty, the thread
// waits for the next notice with no deadline.
//
// Threads: Start, Stop and the destructor run on control threads (engine
// start, quit, tests), never from an observer. Observers run one after
// another on the delivery thread. DeliverBatch runs on the delivery thread,
// or on a caller's thread while the delivery thread does not run (tests). The
// mutex guards only the thread's start, stop and wake-up; it is never held
// while observers run.

#include "engine/util/EngineNoticeQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class NotificationCenter;

// Keeps, of the "core_DataLoadedNotif" notices in `batch`, only the last one
// of each sound (infos compared as 32-bit ids), at its own place; every other
// notice stays, in order.
void CoalesceProgressNotices(std::vector<EngineNotice>& batch);

class DJNotificationServer {
public:
    static constexpr std::chrono::milliseconds kBatchInterval{80};
    // At most this many notices per batch, so that posters that never stop
    // cannot hold the thread in one batch for ever.
    static constexpr std::size_t kMaxBatchNotices = EngineNoticeQueue::kCapacity;

    DJNotificationServer(EngineNoticeQueue& queue, NotificationCenter& center,
                         std::chrono::milliseconds batchInterval = kBatchInterval);
    // Stops and joins the thread.
    ~DJNotificationServer();
    DJNotificationServer(const DJNotificationServer&) = delete;
    DJNotificationServer& operator=(const DJNotificationServer&) = delete;

    // The process-wide server, on EngineNoticeQueue::Shared() and the default
    // notification centre; created on first use (safe against two first
    // callers), never destroyed. Its thread starts only with Start: posting
    // a notice never creates anything.
    static DJNotificationServer& Shared();

    // Starts the delivery thread unless it runs. Notices queued before are
    // delivered with the first batch.
    void Start();
    // Stops the delivery thread and waits for it to end; notices still queued
    // stay queued for a later Start.
    void Stop();
    bool IsRunning() const;

    // Takes every queued notice (at most kMaxBatchNotices), coalesces them and
    // posts what is left, in order. Returns the number posted.
    std::size_t DeliverBatch();
    // Batches taken so far (empty ones included).
    std::uint64_t BatchCount() const { return batches_.load(std::memory_order_relaxed); }
    // Whether the thread waits for the next notice, every notice queued so
    // far delivered.
    bool IsWaitingForNotices() const {
        return waitingForNotices_.load(std::memory_order_acquire) && !queue_.IsArrivalPending();
    }

private:
    void threadMain();

    EngineNoticeQueue& queue_;
    NotificationCenter& center_;
    const std::chrono::milliseconds batchInterval_;
    std::atomic<std::uint64_t> batches_{0};
    std::atomic<bool> waitingForNotices_{false};

    mutable std::mutex threadMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    std::thread thread_;
};

} // namespace tw

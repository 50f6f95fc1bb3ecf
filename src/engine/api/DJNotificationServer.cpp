#include "engine/api/DJNotificationServer.h"

#include "engine/api/DJObject.h"
#include "engine/util/PlatformUtils.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <memory>
#include <pthread.h>
#include <string_view>

namespace tw {

void CoalesceProgressNotices(std::vector<EngineNotice>& batch) {
    // Walk from the newest notice back, keeping the first progress notice seen
    // of each sound. Batches are small; a linear search of the ids is enough.
    std::vector<std::uint32_t> seen;
    std::vector<bool> keep(batch.size(), true);
    for (std::size_t i = batch.size(); i-- > 0;) {
        const EngineNotice& notice = batch[i];
        if (notice.name == nullptr || std::string_view(notice.name) != PlatformUtils::kDataLoadedNotice) {
            continue;
        }
        const std::uint32_t soundId = PlatformUtils::SoundIdOfNoticeInfo(notice.info);
        if (std::find(seen.begin(), seen.end(), soundId) != seen.end()) {
            keep[i] = false;
        } else {
            seen.push_back(soundId);
        }
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (keep[i]) {
            batch[out++] = batch[i];
        }
    }
    batch.resize(out);
}

DJNotificationServer::DJNotificationServer(EngineNoticeQueue& queue, NotificationCenter& center,
                                           std::chrono::milliseconds batchInterval)
    : queue_(queue), center_(center), batchInterval_(batchInterval) {
}

DJNotificationServer::~DJNotificationServer() {
    Stop();
}

DJNotificationServer& DJNotificationServer::Shared() {
    static DJNotificationServer* const server =
        new DJNotificationServer(EngineNoticeQueue::Shared(), NotificationCenter::defaultCenter());
    return *server;
}

void DJNotificationServer::Start() {
    std::unique_lock lock(threadMutex_);
    if (thread_.joinable()) {
        if (!stopRequested_ || thread_.get_id() == std::this_thread::get_id()) {
            return;
        }
        // Stopped from one of its own observers: let it finish first.
        std::thread ending = std::move(thread_);
        lock.unlock();
        ending.join();
        lock.lock();
        if (thread_.joinable()) {
            return;
        }
    }
    stopRequested_ = false;
    thread_ = std::thread([this] { threadMain(); });
}

void DJNotificationServer::Stop() {
    std::thread ending;
    {
        std::lock_guard lock(threadMutex_);
        stopRequested_ = true;
        // An observer stopping the server cannot wait for its own thread: the
        // thread ends after this batch and the next Start or Stop joins it.
        if (thread_.get_id() == std::this_thread::get_id()) {
            return;
        }
        ending = std::move(thread_);
    }
    wake_.notify_all();
    queue_.EndWait();
    if (ending.joinable()) {
        ending.join();
    }
}

bool DJNotificationServer::IsRunning() const {
    std::lock_guard lock(threadMutex_);
    return thread_.joinable() && !stopRequested_;
}

std::size_t DJNotificationServer::DeliverBatch() {
    std::vector<EngineNotice> batch;
    EngineNotice notice;
    while (batch.size() < kMaxBatchNotices && queue_.Take(notice)) {
        batch.push_back(notice);
    }
    batches_.fetch_add(1, std::memory_order_relaxed);
    CoalesceProgressNotices(batch);
    for (const EngineNotice& n : batch) {
        auto object = std::make_shared<DJObject>(n.info);
        const void* sender = object.get();
        center_.post(n.name != nullptr ? n.name : "", sender, {}, std::move(object));
    }
    return batch.size();
}

void DJNotificationServer::threadMain() {
    pthread_setname_np(pthread_self(), "tw-notices");
    std::unique_lock lock(threadMutex_);
    while (!stopRequested_) {
        lock.unlock();
        if (DeliverBatch() == 0) {
            // Nothing came: wait for the next notice (Stop ends the wait too).
            waitingForNotices_.store(true, std::memory_order_release);
            queue_.WaitForNotice();
            waitingForNotices_.store(false, std::memory_order_release);
            lock.lock();
            continue;
        }
        lock.lock();
        // More may follow (a load's progress): gather them for a while.
        wake_.wait_for(lock, batchInterval_, [this] { return stopRequested_; });
    }
}

} // namespace tw

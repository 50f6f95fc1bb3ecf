#pragma once

// EngineNoticeQueue: the hand-over of engine notices from engine threads (the
// output callbacks among them) to the thread that delivers them to the
// application. Bounded and lock-free: Post never allocates, locks or waits; a
// notice posted while the queue is full is dropped and counted.
//
// Threads: any number of posting threads and any number of taking threads.
// A notice's name must be a string with static storage (a literal). One
// taking thread at a time may wait for notices (WaitForNotice): each Post
// ends that wait without a lock or a wait of its own.

#include "engine/util/WakeSignal.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tw {

struct EngineNotice {
    const char* name = nullptr;
    void* info = nullptr;
};

class EngineNoticeQueue {
public:
    static constexpr std::size_t kCapacity = 1024;

    EngineNoticeQueue();

    // False (and the notice dropped) when the queue is full.
    bool Post(const char* name, void* info);
    // The oldest notice, if any.
    bool Take(EngineNotice& notice);
    std::uint64_t DroppedCount() const { return dropped_.load(std::memory_order_relaxed); }
    // The waiting taker: returns once a notice was posted since the last
    // wait ended (at once when one was), or EndWait was called.
    void WaitForNotice() { arrival_.RestUntilWoken(); }
    void EndWait() { arrival_.Wake(); }
    // Whether a notice (or an EndWait) came that no wait has taken up yet.
    bool IsArrivalPending() const { return arrival_.IsPending(); }

    // The process-wide queue that PlatformUtils::PostNotification feeds.
    static EngineNoticeQueue& Shared();

private:
    struct Slot {
        std::atomic<std::size_t> sequence;
        EngineNotice notice;
    };

    std::array<Slot, kCapacity> slots_;
    alignas(64) std::atomic<std::size_t> enqueuePos_{0};
    alignas(64) std::atomic<std::size_t> dequeuePos_{0};
    std::atomic<std::uint64_t> dropped_{0};
    WakeSignal arrival_;
};

} // namespace tw

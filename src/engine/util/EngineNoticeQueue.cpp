/*
 * Passes notices between threads through a fixed ring, without locks. Post and Take each claim a
 * position, work on the slot it maps to, then advance that slot's sequence to hand it to the other
 * side.
 */
#include "engine/util/EngineNoticeQueue.h"

namespace tw {

// A bounded multi-producer multi-consumer ring: each slot carries a sequence
// number that says whose turn it is, so producers and consumers claim slots
// with one compare-and-swap on their own position.

EngineNoticeQueue::EngineNoticeQueue() {
    for (std::size_t i = 0; i < kCapacity; ++i) {
        slots_[i].sequence.store(i, std::memory_order_relaxed);
    }
}

bool EngineNoticeQueue::Post(const char* name, void* info) {
    std::size_t pos = enqueuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[pos % kCapacity];
        const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
        // 0 means the slot is free for this position, below 0 that the previous lap's notice is
        // still there, above 0 that another poster took the position. Position 1024 maps to slot
        // 0: with notice 0 untaken its sequence is 1, so diff is -1023 and the queue is full; once
        // taken, it is 1024 and diff is 0.
        const auto diff = std::intptr_t(seq) - std::intptr_t(pos);
        if (diff == 0) {
            if (enqueuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.notice = {name, info};
                // Publishes the notice written just above; the wake-up follows so that a woken
                // taker can find it.
                slot.sequence.store(pos + 1, std::memory_order_release);
                arrival_.Wake();
                return true;
            }
        } else if (diff < 0) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = enqueuePos_.load(std::memory_order_relaxed);
        }
    }
}

bool EngineNoticeQueue::Take(EngineNotice& notice) {
    std::size_t pos = dequeuePos_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[pos % kCapacity];
        const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
        const auto diff = std::intptr_t(seq) - std::intptr_t(pos + 1);
        if (diff == 0) {
            if (dequeuePos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                notice = slot.notice;
                // Frees the slot for the next lap, so the notice must be copied out before this
                // store.
                slot.sequence.store(pos + kCapacity, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            // Also reached when a poster has claimed this slot but not yet published it; later
            // notices then wait behind it.
            return false;
        } else {
            pos = dequeuePos_.load(std::memory_order_relaxed);
        }
    }
}

EngineNoticeQueue& EngineNoticeQueue::Shared() {
    static EngineNoticeQueue queue;
    return queue;
}

} // namespace tw

/*
 * Push and Pop move floats through a power-of-two ring by means of two 64-bit counters that only
 * grow. Their difference is the fill level, and their low bits, taken with mask_, give the slot.
 * Each side copies first and then moves its own counter, so the other side never touches floats
 * that are still being copied.
 */
#include "engine/recording/RecorderWaitQueue.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tw {

RecorderWaitQueue::RecorderWaitQueue(std::size_t capacityFloats)
    : mask_(std::bit_ceil(std::max<std::size_t>(capacityFloats, 2)) - 1) {
    // Allocated here because data_ is initialised before mask_. A capacity of 1000 gives mask_
    // 1023 and 1024 zeroed floats.
    data_.reset(new float[mask_ + 1]());
}

std::size_t RecorderWaitQueue::Push(const float* data, std::size_t count) {
    const std::uint64_t written = written_.load(std::memory_order_relaxed);
    const std::uint64_t read = read_.load(std::memory_order_acquire);
    const std::size_t free = Capacity() - std::size_t(written - read);
    const std::size_t n = std::min(count, free);
    const std::size_t at = std::size_t(written) & mask_;
    // Splits the copy at the ring's end: with capacity 8, at 6 and n 5, two floats fill slots 6
    // and 7 and three go to slots 0 to 2.
    const std::size_t first = std::min(n, Capacity() - at);
    std::memcpy(data_.get() + at, data, first * sizeof(float));
    std::memcpy(data_.get(), data + first, (n - first) * sizeof(float));
    written_.store(written + n, std::memory_order_release);
    if (n < count) {
        dropped_.fetch_add(count - n, std::memory_order_relaxed);
    }
    return n;
}

std::size_t RecorderWaitQueue::Pop(float* out, std::size_t max) {
    const std::uint64_t read = read_.load(std::memory_order_relaxed);
    const std::uint64_t written = written_.load(std::memory_order_acquire);
    const std::size_t n = std::min(max, std::size_t(written - read));
    const std::size_t at = std::size_t(read) & mask_;
    const std::size_t first = std::min(n, Capacity() - at);
    std::memcpy(out, data_.get() + at, first * sizeof(float));
    std::memcpy(out + first, data_.get(), (n - first) * sizeof(float));
    read_.store(read + n, std::memory_order_release);
    return n;
}

void RecorderWaitQueue::Discard() {
    // Floats pushed after this load stay queued.
    read_.store(written_.load(std::memory_order_acquire), std::memory_order_release);
}

std::size_t RecorderWaitQueue::Size() const {
    return std::size_t(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

} // namespace tw

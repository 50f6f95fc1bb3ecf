#pragma once

// RecorderWaitQueue: the recorder's wait queue, a fixed ring of floats
// through which the primary output callback hands the mix to the writer
// thread without a lock. Floats that find no room are dropped and counted.
//
// Threads: exactly one producer (the output callback: Push) and one
// consumer (the writer thread, or StartRecording while no writer runs: Pop
// and Discard). Each side owns one index; the other reads it with acquire
// ordering, so a float is read only after it was written. Dropped is read by
// anyone.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tw {

class RecorderWaitQueue {
public:
    // `capacityFloats` is rounded up to a power of two.
    explicit RecorderWaitQueue(std::size_t capacityFloats);
    RecorderWaitQueue(const RecorderWaitQueue&) = delete;
    RecorderWaitQueue& operator=(const RecorderWaitQueue&) = delete;

    std::size_t Capacity() const { return mask_ + 1; }

    // Producer: copies as many of `count` floats as fit and answers how many;
    // the rest are dropped and counted. No allocation, no lock, no wait.
    std::size_t Push(const float* data, std::size_t count);

    // Consumer: moves up to `max` floats into `out`; answers how many.
    std::size_t Pop(float* out, std::size_t max);
    // Consumer: forgets everything queued.
    void Discard();
    // Consumer: how many floats are queued.
    std::size_t Size() const;

    // Floats dropped since the queue was made.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    std::unique_ptr<float[]> data_;
    std::size_t mask_;
    std::atomic<std::uint64_t> written_{0}; // producer's index
    std::atomic<std::uint64_t> read_{0};    // consumer's index
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace tw

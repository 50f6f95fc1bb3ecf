#pragma once

// QYSimpleLock: the program's lock for short critical sections. performBlock
// takes the lock, runs the block and releases the lock, also when the block
// throws (the exception then continues to the caller).
//
// Not recursive: a block must not take the same lock again. Any thread may use
// it except the audio callbacks.

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace tw {

class QYSimpleLock {
public:
    QYSimpleLock() = default;
    QYSimpleLock(const QYSimpleLock&) = delete;
    QYSimpleLock& operator=(const QYSimpleLock&) = delete;

    // Waits as long as needed for the lock, then runs the block; returns what
    // the block returns.
    template <class Block> decltype(auto) performBlock(Block&& block) {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::forward<Block>(block)();
    }

    // Tries to take the lock for up to `seconds`. Answers false (the block does
    // not run) when the lock was not obtained by then; otherwise runs the block
    // and answers true. A negative or NaN wait tries once.
    template <class Block> bool onlyWaitToPerformBlock(double seconds, Block&& block) {
        std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
        if (!tryLockFor(guard, seconds)) {
            return false;
        }
        std::forward<Block>(block)();
        return true;
    }

private:
    // Polls try_lock rather than using a timed lock: the timed wait is rare
    // (nothing waits on it in the program) and ThreadSanitizer cannot follow
    // timed locks, while the plain lock keeps performBlock at its cheapest.
    static bool tryLockFor(std::unique_lock<std::mutex>& guard, double seconds) {
        static constexpr auto kPollInterval = std::chrono::microseconds(200);
        // Longer waits are clamped so the deadline cannot overflow.
        static constexpr double kMaxWaitSeconds = 1.0e9;
        const double wait = seconds > 0.0 ? (seconds < kMaxWaitSeconds ? seconds : kMaxWaitSeconds) : 0.0;
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(wait));
        while (!guard.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        return true;
    }

    std::mutex mutex_;
};

} // namespace tw

#pragma once

// Handle of one of the engine's high-priority worker threads (the long-buffer
// processor's producers). Begin starts a joinable thread under the
// first-in-first-out real-time policy at a priority given as a fraction of
// that policy's range; when the system refuses real-time scheduling the thread
// runs with normal scheduling instead, and the refusal is logged once per
// process. Exit joins; it does not stop the thread: the owner first sets its
// own quit flag, which the thread function polls.
//
// Threads: Begin and Exit (and the destructor) are called by the owning
// thread; Sleep and Yield by the started thread itself. The started flag they
// read is atomic.

#include <atomic>
#include <pthread.h>

namespace tw {

class ThreadRef {
public:
    using EntryFunction = void* (*)(void*);

    ThreadRef() = default;
    ~ThreadRef();
    ThreadRef(const ThreadRef&) = delete;
    ThreadRef& operator=(const ThreadRef&) = delete;

    // Joins any thread this handle still holds, then starts `entry(arg)`.
    // Returns 0 when a thread runs, -1 (after printing a line) when none could start.
    int Begin(EntryFunction entry, void* arg, float priorityFraction);
    // Sleeps the calling thread; returns at once when no thread was started.
    void Sleep(unsigned milliseconds) const;
    // Yields the calling thread's processor when a thread was started.
    void Yield() const;
    // Waits for the thread to end and forgets it; nothing when none runs.
    void Exit();

    bool HasThread() const { return m_started.load(std::memory_order_acquire); }

    // min + (max - min) * fraction, truncated and limited to min ... max.
    static int PriorityForFraction(float fraction, int minPriority, int maxPriority);

    // Test seams: make every real-time request fail as if the system refused
    // it, and forget that the refusal was already logged.
    static void SetRealtimeRefusedForTesting(bool refused);
    static void ResetRealtimeNoticeForTesting();

private:
    pthread_t m_thread{};
    std::atomic<bool> m_started{false};
};

} // namespace tw

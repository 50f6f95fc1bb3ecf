#pragma once

// AnalysisLoadThread: the one background thread that analyses every sound
// made from a file (AnalysisPass), one file after another. Requests are served
// last in, first out: the track loaded most recently (the one on a deck now)
// is analysed first. Between requests the thread naps 10 ms. It runs at
// normal priority: decoding at real-time priority would starve the interface.
//
// Threads: Enqueue from any thread (the threads that load tracks); Start, Stop
// and the inspection calls from any thread. The queue, the hold flag and the
// current request are guarded by one mutex, held only to append or take.
// Stop abandons the pass under way (it hands over and posts nothing more),
// drops the requests still queued and joins the thread.

#include "engine/analysis/AnalysisPass.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {

class AnalysisLoadThread {
public:
    static constexpr std::chrono::milliseconds kIdleNap{10};

    // `findSound`: where results go (by default the process-wide playback
    // manager's sounds); `options`: passed to every pass (its cancel flag is
    // the thread's own).
    explicit AnalysisLoadThread(FindSound findSound = FindSoundInSharedManager(),
                                AnalysisPassOptions options = {});
    ~AnalysisLoadThread();
    AnalysisLoadThread(const AnalysisLoadThread&) = delete;
    AnalysisLoadThread& operator=(const AnalysisLoadThread&) = delete;

    // The process-wide thread that PlatformUtils::StartLoadThread and
    // ParseFileInfo use; never destroyed.
    static AnalysisLoadThread& Shared();

    // Starts the thread unless it runs; safe to call any number of times
    // from any thread.
    void Start();
    void Stop();
    bool IsRunning() const;

    // Queues the file of sound `soundId`; its beats and tempo are looked
    // for unless `analyseBeats` is false.
    void Enqueue(const std::string& path, unsigned soundId, bool analyseBeats = true);

    // --- tests and tools ------------------------------------------------------
    // While held, the thread takes no new request (a pass under way goes on).
    void SetHeld(bool held);
    // The id of the sound being analysed, 0 between passes.
    unsigned CurrentSoundId() const;
    std::size_t PendingCount() const;
    std::uint64_t PassesDone() const;
    // Waits until nothing is queued or being analysed; false on timeout.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);
    // The bytes the thread's analysis buffers kept after its latest pass:
    // none once the queue ran empty.
    std::size_t KeptAnalysisBytes() const { return keptBytes_.load(std::memory_order_relaxed); }

private:
    void run();

    const FindSound findSound_;
    const AnalysisPassOptions options_;

    mutable std::mutex mutex_; // the queue lock
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<AnalysisRequest> queue_;
    bool held_ = false;
    bool stopRequested_ = false;
    unsigned current_ = 0;
    bool busy_ = false;
    std::uint64_t passesDone_ = 0;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> keptBytes_{0};

    std::mutex threadMutex_; // serialises Start and Stop
    std::thread thread_;
};

} // namespace tw

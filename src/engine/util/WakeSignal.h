#pragma once

// WakeSignal: a worker's pause between passes that other threads can end
// early. The worker calls Rest; any thread may call Wake, the output callback
// included: Wake takes no lock and never blocks, and of the wakes that come
// during one pause only the first posts the semaphore, so a burst costs one
// post. A wake that comes while the worker is busy makes its next rest return
// at once: no wake is lost.

#include <atomic>
#include <semaphore.h>

namespace tw {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void Wake();
    // The worker: waits until `milliseconds` have passed or a wake comes.
    // Returns true when woken. Whatever a waker wrote before its Wake is
    // visible to the worker after the rest.
    bool Rest(unsigned milliseconds);
    // The worker: waits, with no deadline, until a wake comes (at once when
    // one came since the last rest).
    void RestUntilWoken();
    // The same, with `resting` true while the worker waits. It turns false
    // before the wake is taken up: a thread that finds no wake pending
    // (IsPending) and then reads `resting` true knows the worker has seen
    // every wake made before it looked.
    void RestUntilWoken(std::atomic<bool>& resting);
    // Whether a wake came that no rest has taken up yet.
    bool IsPending() const { return posted_.load(std::memory_order_acquire); }

private:
    sem_t semaphore_;
    std::atomic<bool> posted_{false}; // a post not yet taken: later wakes add none
};

} // namespace tw

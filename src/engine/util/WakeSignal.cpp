#include "engine/util/WakeSignal.h"

#include <cerrno>
#include <ctime>

namespace tw {

WakeSignal::WakeSignal() {
    sem_init(&semaphore_, 0, 0);
}

WakeSignal::~WakeSignal() {
    sem_destroy(&semaphore_);
}

void WakeSignal::Wake() {
    if (!posted_.exchange(true, std::memory_order_acq_rel)) {
        sem_post(&semaphore_);
    }
}

bool WakeSignal::Rest(unsigned milliseconds) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += time_t(milliseconds / 1000);
    until.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int result = 0;
    while ((result = sem_clockwait(&semaphore_, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
    }
    // Clearing the flag with an exchange pairs with the waker's: what it
    // wrote before waking is seen here.
    const bool woken = posted_.exchange(false, std::memory_order_acq_rel);
    if (woken && result != 0) {
        // Woken just as the time ran out: its post is not needed any more
        // (if it is not made yet, the next rest merely returns early).
        while (sem_trywait(&semaphore_) != 0 && errno == EINTR) {
        }
    }
    return woken;
}

void WakeSignal::RestUntilWoken() {
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
    // As in Rest: a wake whose flag this clears is seen by the pass that
    // follows; every later wake posts again.
    posted_.exchange(false, std::memory_order_acq_rel);
}

void WakeSignal::RestUntilWoken(std::atomic<bool>& resting) {
    resting.store(true, std::memory_order_release);
    while (sem_wait(&semaphore_) != 0 && errno == EINTR) {
    }
    // Cleared before the flag below: a reader that sees the wake taken up sees this too.
    resting.store(false, std::memory_order_release);
    posted_.exchange(false, std::memory_order_acq_rel);
}

} // namespace tw

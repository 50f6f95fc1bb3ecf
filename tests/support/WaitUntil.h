#pragma once

// The one way a test waits for something another thread (or process) does:
// it checks a condition until it holds, with a deadline. The deadline is
// never a timing the test depends on; it only keeps a broken build or a
// starved machine from hanging the test program, so it is generous.

#include <chrono>
#include <thread>

namespace tw::test {

using WaitClock = std::chrono::steady_clock;

// Long enough for any wait of the suites on a machine loaded by two whole
// suites and a parallel build at once; reached only when something is broken.
inline constexpr std::chrono::seconds kWaitDeadline{60};
// How long the waiting thread rests between two checks.
inline constexpr std::chrono::milliseconds kWaitPollInterval{1};

// Checks `done` until it answers true (returns true) or `within` has passed
// (returns false after a last check). Before each rest, `betweenChecks` runs
// on the waiting thread: pumping a main thread, pulling an output block, or
// whatever lets the awaited progress happen.
template <class Done, class Step>
bool waitUntil(Done&& done, WaitClock::duration within, Step&& betweenChecks) {
    const auto deadline = WaitClock::now() + within;
    for (;;) {
        if (done()) {
            return true;
        }
        if (WaitClock::now() >= deadline) {
            return false;
        }
        betweenChecks();
        std::this_thread::sleep_for(kWaitPollInterval);
    }
}

template <class Done> bool waitUntil(Done&& done, WaitClock::duration within = kWaitDeadline) {
    return waitUntil(done, within, [] {});
}

} // namespace tw::test

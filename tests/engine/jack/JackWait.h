#pragma once

// Real streams on the dummy server run at the pace the machine allows: a busy
// machine (or ThreadSanitizer) may start a stream late or pull blocks slowly.
// Tests therefore wait for the progress they check, up to a generous deadline.

#include "support/WaitUntil.h"

#include <chrono>
#include <functional>

namespace tw::test {

constexpr auto kJackProgressDeadline = std::chrono::seconds(60);

// Polls `done` until it answers true (returns true) or the deadline passes
// (returns false).
inline bool waitForProgress(const std::function<bool()>& done,
                            std::chrono::steady_clock::duration limit = kJackProgressDeadline) {
    return waitUntil(done, limit);
}

} // namespace tw::test

#pragma once

#include "platform/MainThread.h"

// RecordingRefreshTimer: how the recording views keep their elapsed time
// moving. Each call that finds the engine recording asks for one more run of
// the view's refresh kIntervalSeconds later on the main thread; at most one
// run waits at a time, and none comes once the timer (and so its view) is
// gone.
//
// Threads: main thread only.

#include <functional>
#include <memory>

namespace tw {

class RecordingRefreshTimer {
public:
    static constexpr double kIntervalSeconds = 0.2;

    explicit RecordingRefreshTimer(std::function<void()> refresh);
    ~RecordingRefreshTimer();
    RecordingRefreshTimer(const RecordingRefreshTimer&) = delete;
    RecordingRefreshTimer& operator=(const RecordingRefreshTimer&) = delete;

    // While `recording`, the refresh runs again after the interval, unless a
    // run already waits.
    void continueWhile(bool recording);

private:
    std::function<void()> refresh_;
    bool scheduled_ = false;
    Lifeline lifeline_;
};

} // namespace tw

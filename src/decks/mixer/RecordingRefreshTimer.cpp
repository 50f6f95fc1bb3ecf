/*
 * Runs a refresh callback once after a delay, repeating for as long as continueWhile is called
 * again.
 */
#include "decks/mixer/RecordingRefreshTimer.h"

#include "platform/MainThread.h"

namespace tw {

RecordingRefreshTimer::RecordingRefreshTimer(std::function<void()> refresh) : refresh_(std::move(refresh)) {
}

RecordingRefreshTimer::~RecordingRefreshTimer() {
    lifeline_.cut();
}

void RecordingRefreshTimer::continueWhile(bool recording) {
    if (!recording || scheduled_) {
        return;
    }
    scheduled_ = true;
    MainThread::postDelayedTo(
        lifeline_,
        [this] {
            // Cleared before the callback, so that a continueWhile call inside refresh_ can
            // schedule the next run.
            scheduled_ = false;
            if (refresh_) {
                refresh_();
            }
        },
        kIntervalSeconds);
}

} // namespace tw

#include "decks/mixer/RecordingRefreshTimer.h"

#include "platform/MainThread.h"

namespace tw {

RecordingRefreshTimer::RecordingRefreshTimer(std::function<void()> refresh) : refresh_(std::move(refresh)) {
}

RecordingRefreshTimer::~RecordingRefreshTimer() {
    *alive_ = false;
}

void RecordingRefreshTimer::continueWhile(bool recording) {
    if (!recording || scheduled_) {
        return;
    }
    scheduled_ = true;
    std::weak_ptr<bool> alive = alive_;
    MainThread::postDelayed(
        [this, alive] {
            if (const auto a = alive.lock(); a && *a) {
                scheduled_ = false;
                if (refresh_) {
                    refresh_();
                }
            }
        },
        kIntervalSeconds);
}

} // namespace tw

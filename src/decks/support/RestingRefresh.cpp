/*
 * Runs a repeating timer until the view reports stillness through stood, with one spare refresh
 * granted by wake.
 */
#include "decks/support/RestingRefresh.h"

#include <QTimer>

#include <utility>

namespace tw {

RestingRefresh::RestingRefresh(QObject* owner, int intervalMilliseconds, std::function<void()> refresh,
                               const QString& name)
    : timer_(new QTimer(owner)) {
    if (!name.isEmpty()) {
        timer_->setObjectName(name);
    }
    timer_->setInterval(intervalMilliseconds);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(refresh));
}

void RestingRefresh::wake() {
    settleTicks_ = 1;
    run();
}

void RestingRefresh::run() {
    // Starting an active QTimer restarts its interval, so frequent wakes would keep postponing the
    // refresh.
    if (!timer_->isActive()) {
        timer_->start();
    }
}

void RestingRefresh::stood() {
    // After wake, the first stood lowers 1 to 0 and the second stops the timer.
    if (settleTicks_ > 0) {
        --settleTicks_;
    } else {
        timer_->stop();
    }
}

void RestingRefresh::stop() {
    timer_->stop();
}

bool RestingRefresh::isRunning() const {
    return timer_->isActive();
}

} // namespace tw

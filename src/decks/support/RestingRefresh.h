#pragma once

// A view's timed refresh that rests while what it shows stands still: the
// view wakes it on every announced move and tells it, refresh by refresh,
// whether anything still moves. One refresh more than the move needs runs
// before the rest, so a position the engine settles just after the notice
// (a scratch's last block) is still read.
//
// Threads: the main thread only.

#include <QString>

#include <functional>

class QObject;
class QTimer;

namespace tw {

class RestingRefresh {
public:
    // The timer is a child of `owner`, named `name` when one is given, and
    // calls `refresh` every `intervalMilliseconds` while it runs.
    RestingRefresh(QObject* owner, int intervalMilliseconds, std::function<void()> refresh,
                   const QString& name = {});

    // A move was announced: runs until the view has stood still once more.
    void wake();
    // Runs (a click that changes what is shown), without a settling refresh.
    void run();
    // The refresh found nothing moving: rests after the settling refresh.
    void stood();
    void stop();
    bool isRunning() const;

private:
    QTimer* timer_;
    // Refreshes left before a still view stops the timer.
    int settleTicks_ = 0;
};

} // namespace tw

#include "decks/support/QtMainThreadDispatcher.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <cmath>
#include <thread>

namespace tw {

// The context object lives on the main thread; queued calls made on it run
// there. `open` is cleared by shutdown: queued work then finds it closed.
struct QtMainThreadDispatcher::State {
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::atomic<bool> open{true};
};

QtMainThreadDispatcher::QtMainThreadDispatcher() : state_(std::make_shared<State>()) {}

QtMainThreadDispatcher::~QtMainThreadDispatcher() {
    shutdown();
}

void QtMainThreadDispatcher::post(std::function<void()> work) {
    postDelayed(std::move(work), 0.0);
}

void QtMainThreadDispatcher::postDelayed(std::function<void()> work, double delaySeconds) {
    if (!work || !state_->open.load()) {
        return;
    }
    const double delay = std::isfinite(delaySeconds) && delaySeconds > 0.0 ? delaySeconds : 0.0;
    const int delayMs = static_cast<int>(std::min(delay * 1000.0, 2.0e9));
    std::weak_ptr<State> weakState = state_;
    auto run = [weakState, work = std::move(work)] {
        const auto state = weakState.lock();
        if (state && state->open.load()) {
            work();
        }
    };
    QObject* context = state_->context.get();
    if (delayMs == 0) {
        QMetaObject::invokeMethod(context, std::move(run), Qt::QueuedConnection);
        return;
    }
    // The timer must be started on the context's own thread.
    QMetaObject::invokeMethod(
        context,
        [context, delayMs, run = std::move(run)]() mutable {
            QTimer::singleShot(delayMs, Qt::PreciseTimer, context, std::move(run));
        },
        Qt::QueuedConnection);
}

void QtMainThreadDispatcher::shutdown() {
    state_->open.store(false);
}

std::shared_ptr<QtMainThreadDispatcher> QtMainThreadDispatcher::installForApplication() {
    auto dispatcher = std::make_shared<QtMainThreadDispatcher>();
    MainThread::setMainThread(std::this_thread::get_id());
    MainThread::install(dispatcher);
    return dispatcher;
}

} // namespace tw

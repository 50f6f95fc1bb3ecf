#pragma once

// QtMainThreadDispatcher: the application's MainThread dispatcher, backed by
// queued calls on the Qt event loop of the thread that made it (the main
// thread, after the QApplication exists).
//
// post() and postDelayed() may be called from any thread and return at once.
// Work posted for the same time runs in posting order; delayed work in time
// order. After shutdown() (called before the QApplication goes away) posts
// are dropped, and work already queued does not run.

#include "platform/MainThread.h"

#include <QPointer>

#include <atomic>
#include <memory>

class QObject;

namespace tw {

class QtMainThreadDispatcher : public MainThreadDispatcher {
public:
    // Must be made on the main thread; work runs in that thread's event loop.
    QtMainThreadDispatcher();
    ~QtMainThreadDispatcher() override;

    void post(std::function<void()> work) override;
    void postDelayed(std::function<void()> work, double delaySeconds) override;

    // Drops every later post; queued work is skipped when its turn comes.
    void shutdown();

    // Installs a new dispatcher as the process's MainThread dispatcher and
    // marks the calling thread as the main thread.
    static std::shared_ptr<QtMainThreadDispatcher> installForApplication();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tw

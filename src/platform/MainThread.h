#pragma once

// MainThread: hands work to the main thread without waiting for it.
//
// The application installs a dispatcher backed by its event loop; tests
// install a ManualMainThread and pump it. Until one is installed, posted work
// queues in a built-in ManualMainThread that nothing pumps on its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

class MainThreadDispatcher {
public:
    virtual ~MainThreadDispatcher() = default;
    // Both return at once; the work runs later on the main thread, in posting
    // order for post and in time order (then posting order) for postDelayed.
    virtual void post(std::function<void()> work) = 0;
    virtual void postDelayed(std::function<void()> work, double delaySeconds) = 0;
};

// Lifeline: held by an object that no shared_ptr owns, so that work posted
// to it (MainThread::postTo) runs only while it lives. The object cuts it
// first thing in its destructor (on the main thread); destroying it cuts it
// too. Work may be posted to it from any thread.
class Lifeline {
public:
    Lifeline() = default;
    ~Lifeline() { cut(); }
    Lifeline(const Lifeline&) = delete;
    Lifeline& operator=(const Lifeline&) = delete;
    void cut() { alive_->store(false); }
    bool isAlive() const { return alive_->load(); }
    // What posted work holds; it may be taken once and posted to later
    // from another thread, after the object itself is out of reach.
    struct Watch {
        std::weak_ptr<const std::atomic<bool>> flag;
        bool isAlive() const {
            const auto line = flag.lock();
            return line && line->load();
        }
    };
    Watch watch() const { return {alive_}; }

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

namespace MainThread {
void post(std::function<void()> work);
void postDelayed(std::function<void()> work, double delaySeconds);
// True on the thread that was marked main (by default, the thread that loaded the program).
bool isMainThread();
void setMainThread(std::thread::id id);
// Replaces the dispatcher; nullptr restores the built-in one.
void install(std::shared_ptr<MainThreadDispatcher> dispatcher);
std::shared_ptr<MainThreadDispatcher> dispatcher();

// Work for one object, posted from any thread: it runs on the main thread
// only while the object still lives then, and never keeps it alive in the
// meantime. `work` takes the object (by reference) for a weak or shared
// pointer, nothing for a Lifeline. The shell's views have a QObject form in
// decks/support/MainThreadQt.h.
template <typename T, typename F> void postTo(std::weak_ptr<T> target, F work) {
    post([target = std::move(target), work = std::move(work)]() mutable {
        if (const auto object = target.lock()) {
            work(*object);
        }
    });
}
template <typename T, typename F> void postTo(const std::shared_ptr<T>& target, F work) {
    postTo(std::weak_ptr<T>(target), std::move(work));
}
template <typename F> void postTo(Lifeline::Watch target, F work) {
    post([target = std::move(target), work = std::move(work)]() mutable {
        if (target.isAlive()) {
            work();
        }
    });
}
template <typename F> void postTo(const Lifeline& target, F work) {
    postTo(target.watch(), std::move(work));
}
// The same, `delaySeconds` later.
template <typename T, typename F> void postDelayedTo(std::weak_ptr<T> target, F work, double delaySeconds) {
    postDelayed(
        [target = std::move(target), work = std::move(work)]() mutable {
            if (const auto object = target.lock()) {
                work(*object);
            }
        },
        delaySeconds);
}
template <typename T, typename F>
void postDelayedTo(const std::shared_ptr<T>& target, F work, double delaySeconds) {
    postDelayedTo(std::weak_ptr<T>(target), std::move(work), delaySeconds);
}
template <typename F> void postDelayedTo(const Lifeline& target, F work, double delaySeconds) {
    postDelayed(
        [target = target.watch(), work = std::move(work)]() mutable {
            if (target.isAlive()) {
                work();
            }
        },
        delaySeconds);
}
} // namespace MainThread

// A dispatcher driven by hand, with its own virtual clock (seconds from 0).
// Thread-safe: work may be posted from any thread; pump from one. `mutex_`
// guards the task list, the sequence counter and the clock; work always runs
// with it released, so work may post, pump or advance.
class ManualMainThread : public MainThreadDispatcher {
public:
    void post(std::function<void()> work) override;
    // Due at now() + delaySeconds; a negative or NaN delay counts as 0.
    void postDelayed(std::function<void()> work, double delaySeconds) override;

    // Runs every task due now, including tasks that those tasks post for now.
    // Returns how many ran.
    std::size_t pump();
    // Moves the virtual clock forward, running due tasks in time order as it
    // goes (equal times in posting order); while a task runs, now() is its due
    // time. Tasks posted meanwhile that fall due within the window run too.
    // Returns how many ran; the clock then stands at the window's end.
    std::size_t advance(double seconds);
    double now() const;
    std::size_t pendingCount() const;

private:
    struct Task {
        double due;
        std::uint64_t seq;
        std::function<void()> work;
    };
    bool takeDue(double until, Task& out);

    mutable std::mutex mutex_;
    std::vector<Task> tasks_;
    std::uint64_t nextSeq_ = 0;
    double now_ = 0.0;
};

} // namespace tw

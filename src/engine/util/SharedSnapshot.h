#pragma once

// SharedSnapshot: a value that several control threads read and write, handed
// out as an immutable snapshot (std::shared_ptr<const T>). A reader keeps the
// snapshot it got for as long as it likes; a writer publishes a new one
// without disturbing readers of the old.
//
// Threads: every member may be called from any thread except an audio
// callback (they take a mutex). The mutex guards only the pointer swap (and,
// in Update, the copy and edit of T, so that two concurrent edits never lose
// one another); an old snapshot is released after the mutex is let go.
//
// (std::atomic<std::shared_ptr> would do the same, but the standard library
// in use implements it with a lock bit that ThreadSanitizer cannot see.)

#include <memory>
#include <mutex>
#include <utility>

namespace tw {

template <class T> class SharedSnapshot {
public:
    using Ptr = std::shared_ptr<const T>;

    SharedSnapshot() = default;
    explicit SharedSnapshot(Ptr initial) : current_(std::move(initial)) {}
    SharedSnapshot(const SharedSnapshot&) = delete;
    SharedSnapshot& operator=(const SharedSnapshot&) = delete;

    // The current snapshot; may be null.
    Ptr Load() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // Publishes `next` (may be null).
    void Store(Ptr next) {
        {
            std::lock_guard lock(mutex_);
            current_.swap(next);
        }
        // `next` now holds the old snapshot and releases it here, unlocked.
    }

    // Copies the current value (a default T when there is none), lets `edit`
    // change the copy and publishes it when `edit` returns true. Answers what
    // `edit` returned. `edit` runs under the mutex: keep it short and call
    // nothing that could take this snapshot again.
    template <class EditFn> bool Update(EditFn&& edit) {
        Ptr old;
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            auto copy = current_ ? std::make_shared<T>(*current_) : std::make_shared<T>();
            changed = edit(*copy);
            if (changed) {
                old = std::exchange(current_, Ptr(std::move(copy)));
            }
        }
        return changed;
    }

private:
    mutable std::mutex mutex_;
    Ptr current_;
};

} // namespace tw

#pragma once

// SettingsSnapshot: hands a group of settings that belong together (several
// fields derived from one change) from control threads to the output
// callback whole, without the callback ever waiting.
//
// Threads: Edit and Get run on any control thread; they serialise on a mutex
// that only control threads take. Read is for one reader thread at a time
// (the output callback); it never blocks. Three copies of T rotate: the
// writer fills the back copy and swaps it with the middle one; the reader
// swaps the middle one for its front copy when a newer one is waiting.

#include <atomic>
#include <mutex>
#include <type_traits>

namespace tw {

template <class T> class SettingsSnapshot {
    static_assert(std::is_copy_assignable_v<T>);

public:
    explicit SettingsSnapshot(const T& initial = T{}) : master_(initial) {
        for (T& copy : copies_) {
            copy = initial;
        }
    }
    SettingsSnapshot(const SettingsSnapshot&) = delete;
    SettingsSnapshot& operator=(const SettingsSnapshot&) = delete;

    // Applies `edit` (a callable taking T&) to the current settings and
    // publishes the result. Control threads.
    template <class EditFn> void Edit(EditFn&& edit) {
        std::lock_guard<std::mutex> lock(writeMutex_);
        edit(master_);
        copies_[back_] = master_;
        const unsigned old = middle_.exchange(back_ | kFreshBit, std::memory_order_acq_rel);
        back_ = old & kIndexMask;
    }

    // The settings as last published. Control threads.
    T Get() const {
        std::lock_guard<std::mutex> lock(writeMutex_);
        return master_;
    }

    // The newest published settings; the reference stays valid until the next
    // Read. Reader thread only.
    const T& Read() {
        if ((middle_.load(std::memory_order_relaxed) & kFreshBit) != 0) {
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask;
        }
        return copies_[front_];
    }

private:
    static constexpr unsigned kFreshBit = 4;
    static constexpr unsigned kIndexMask = 3;

    mutable std::mutex writeMutex_;
    T master_;           // guarded by writeMutex_
    unsigned back_ = 0;  // guarded by writeMutex_
    unsigned front_ = 2; // reader thread only
    std::atomic<unsigned> middle_{1};
    T copies_[3];
};

} // namespace tw

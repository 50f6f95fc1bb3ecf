#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

// The centre's observer list. `mutex` guards `entries` only; it is never held
// while an observer runs.
struct NotificationCenter::Impl {
    std::mutex mutex;
    std::vector<std::shared_ptr<Token::Entry>> entries; // registration order
};

// One registration. `name`, `sender` and `owner` never change after
// registration. `mutex` guards `removed` and `callers`; `callback` is read
// without it only by a thread listed in `callers`, and is dropped on release
// only when no thread is listed.
struct NotificationCenter::Token::Entry {
    std::string name;
    const void* sender = nullptr;
    Callback callback;
    std::weak_ptr<NotificationCenter::Impl> owner;

    std::mutex mutex;
    std::condition_variable callsFinished;
    bool removed = false;
    // One element per call in progress; a thread appears more than once when
    // a callback posts a notification that reaches the same observer again.
    std::vector<std::thread::id> callers;

    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }

    // Runs the callback unless the observer has been removed.
    void deliver(const Notification& n) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (removed) {
                return;
            }
            callers.push_back(self);
        }
        struct CallEnd {
            Entry& entry;
            std::thread::id self;
            ~CallEnd() {
                std::lock_guard lock(entry.mutex);
                entry.callers.erase(std::find(entry.callers.begin(), entry.callers.end(), self));
                if (entry.removed) {
                    entry.callsFinished.notify_all();
                }
            }
        } callEnd{*this, self};
        callback(n);
    }

    // Marks the observer removed and waits until no other thread is inside its
    // callback. Answers the callback to destroy when no call is in progress at
    // all (when the releasing thread is itself inside the callback, the
    // callback stays until the last reference to the entry goes).
    Callback retire() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        removed = true;
        callsFinished.wait(lock, [&] {
            return std::all_of(callers.begin(), callers.end(),
                               [&](std::thread::id id) { return id == self; });
        });
        return callers.empty() ? std::move(callback) : Callback{};
    }
};

NotificationCenter::Token::Token(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {
}

NotificationCenter::Token::Token(Token&& other) noexcept : entry_(std::move(other.entry_)) {
}

NotificationCenter::Token& NotificationCenter::Token::operator=(Token&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

NotificationCenter::Token::~Token() {
    reset();
}

void NotificationCenter::Token::reset() {
    std::shared_ptr<Entry> entry = std::move(entry_);
    entry_.reset();
    if (!entry) {
        return;
    }
    if (std::shared_ptr<Impl> owner = entry->owner.lock()) {
        std::lock_guard lock(owner->mutex);
        auto& entries = owner->entries;
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
    }
    // Destroyed here, after every lock is released: its captures may do anything.
    Callback dropped = entry->retire();
}

NotificationCenter::NotificationCenter() : impl_(std::make_shared<Impl>()) {
}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, so that threads still posting while the process exits
    // and tokens held by other static objects find it intact.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name, const void* sender,
                                                          Callback callback) {
    if (!callback) {
        return Token{};
    }
    auto entry = std::make_shared<Token::Entry>();
    entry->name = std::string(name);
    entry->sender = sender;
    entry->callback = std::move(callback);
    entry->owner = impl_;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->entries.push_back(entry);
    }
    return Token(std::move(entry));
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Token::Entry>> matching;
    {
        std::lock_guard lock(impl_->mutex);
        for (const auto& entry : impl_->entries) {
            if (entry->matches(notification)) {
                matching.push_back(entry);
            }
        }
    }
    for (const auto& entry : matching) {
        entry->deliver(notification);
    }
}

void NotificationCenter::post(std::string_view name, const void* sender, Value info, std::any object) {
    post(Notification{std::string(name), sender, std::move(info), std::move(object)});
}

} // namespace tw

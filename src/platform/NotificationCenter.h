#pragma once

// NotificationCenter: named notifications delivered synchronously, on the
// posting thread, to every matching observer in registration order.
//
// Thread-safety: post, addObserver and token release may be called from any
// thread. Releasing a token guarantees that, once it returns, the observer is
// not running on any other thread and will not be called again (a token may be
// released from inside its own callback). Releasing therefore waits for calls
// in progress on other threads: do not release a token while holding a lock
// that its callback takes. A token may outlive its centre.

#include "platform/Value.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

struct Notification {
    std::string name;
    // Identity of the object the notification is about (compared by address
    // when an observer filters by sender); may be null.
    const void* sender = nullptr;
    // Dictionary-style payload (DJ messages, user info).
    Value info;
    // Typed payload, e.g. a std::shared_ptr to the object concerned.
    std::any object;
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;

    // Removes its observer when destroyed, reset or assigned to. Move-only;
    // a moved-from token is inactive and removes nothing.
    class Token {
    public:
        Token() = default;
        Token(Token&&) noexcept;
        Token& operator=(Token&&) noexcept;
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token();
        void reset();
        bool active() const { return !!entry_; }

    private:
        friend class NotificationCenter;
        struct Entry;
        explicit Token(std::shared_ptr<Entry> entry);
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null sender observes every sender.
    // An empty callback observes nothing and answers an inactive token.
    [[nodiscard]] Token addObserver(std::string_view name, const void* sender, Callback callback);
    [[nodiscard]] Token addObserver(std::string_view name, Callback callback) {
        return addObserver(name, nullptr, std::move(callback));
    }

    // Calls every matching observer, in registration order, on this thread,
    // before returning. Observers added meanwhile are not called for this post;
    // observers removed meanwhile are not called after their removal.
    void post(const Notification& notification);
    void post(std::string_view name, const void* sender = nullptr, Value info = {}, std::any object = {});

private:
    struct Impl;
    // Shared so that tokens can hold it weakly and outlive the centre.
    std::shared_ptr<Impl> impl_;
};

} // namespace tw

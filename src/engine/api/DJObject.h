#pragma once

// DJObject: carries one pointer-sized value from the engine to the
// application layer (an engine notice puts a sound's id or a DJSound pointer
// in it). The value is not owned.
//
// Threads: set by the thread that makes the object, read by the threads it
// is handed to; the value is atomic so a hand-over needs no further care.

#include <atomic>

namespace tw {

class DJObject {
public:
    DJObject() = default;
    explicit DJObject(void* info) : pInfo_(info) {}

    void* pInfo() const { return pInfo_.load(std::memory_order_acquire); }
    void setPInfo(void* info) { pInfo_.store(info, std::memory_order_release); }

private:
    std::atomic<void*> pInfo_{nullptr};
};

} // namespace tw

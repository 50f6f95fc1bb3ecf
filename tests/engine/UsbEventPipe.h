#pragma once

// A UsbEventSource for tests: events are bytes the test writes into a pipe
// (kAudioDeviceAdded or kOtherEvent); the monitor's thread reads one byte per
// event. Counts what the monitor took, so a test can wait for it.

#include "engine/devices/UsbDeviceMonitor.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace tw::test {

class UsbEventPipe : public UsbEventSource {
public:
    static constexpr char kAudioDeviceAdded = 'a';
    static constexpr char kOtherEvent = 'o';

    UsbEventPipe() {
        if (pipe2(fds_, O_CLOEXEC) != 0) {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~UsbEventPipe() override {
        for (int fd : fds_) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Makes the source answer as one that could not be set up.
    void Break() { broken_ = true; }

    void Send(char event) { [[maybe_unused]] ssize_t n = write(fds_[1], &event, 1); }

    // Waits until the monitor took `count` events; false when `limit` passed first.
    bool WaitForReceived(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return received_.wait_for(lock, limit, [&] { return receivedCount_ >= count; });
    }

    int Descriptor() const override { return broken_ ? -1 : fds_[0]; }

    bool ReceiveDeviceAdded() override {
        char event = 0;
        const bool read1 = read(fds_[0], &event, 1) == 1;
        {
            std::lock_guard lock(mutex_);
            ++receivedCount_;
        }
        received_.notify_all();
        return read1 && event == kAudioDeviceAdded;
    }

private:
    int fds_[2] = {-1, -1};
    bool broken_ = false;
    std::mutex mutex_;
    std::condition_variable received_;
    int receivedCount_ = 0;
};

} // namespace tw::test

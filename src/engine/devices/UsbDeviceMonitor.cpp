/*
 * Waits on two descriptors in a background thread and calls the owner back for each event that the
 * source accepts. Start creates the wake-up descriptor before the thread that polls it, and Stop
 * writes to it, joins the thread, then closes it.
 */
#include "engine/devices/UsbDeviceMonitor.h"

#include "engine/util/EngineLog.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tw {

UsbDeviceMonitor::UsbDeviceMonitor(std::unique_ptr<UsbEventSource> source, Callback onDeviceAdded)
    : source_(std::move(source)), onDeviceAdded_(std::move(onDeviceAdded)) {
}

UsbDeviceMonitor::~UsbDeviceMonitor() {
    Stop();
}

bool UsbDeviceMonitor::Start() {
    if (thread_.joinable()) {
        return true;
    }
    if (!source_ || source_->Descriptor() < 0) {
        engineLog(
            "AudioDeviceMgr - USB device notification unavailable: newly attached devices are not noticed");
        return false;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        engineLog("AudioDeviceMgr - ERROR could not start the USB device notification (errno %i)", errno);
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

// Must not be called from the callback, since a thread cannot join itself. Closing comes after the
// join because the thread may still be polling the descriptor. A second call does nothing.
void UsbDeviceMonitor::Stop() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) {
        close(wakeFd_);
        wakeFd_ = -1;
    }
}

void UsbDeviceMonitor::run() {
    pollfd fds[2] = {{source_->Descriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        fds[0].revents = 0;
        fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            engineLog("AudioDeviceMgr - ERROR USB device notification stopped (errno %i)", errno);
            return;
        }
        // Tested first, so a stop wins over events that are still waiting.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
            engineLog("AudioDeviceMgr - ERROR USB device notification source closed");
            return;
        }
        // Takes one event per round; poll returns at once if more are waiting.
        if ((fds[0].revents & POLLIN) != 0 && source_->ReceiveDeviceAdded()) {
            onDeviceAdded_();
        }
    }
}

} // namespace tw

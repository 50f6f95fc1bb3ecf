#pragma once

// UsbDeviceMonitor: notices newly attached USB audio devices on a thread of
// its own and tells its owner through a callback.
//
// The events come from a UsbEventSource: UdevUsbEventSource in the program
// (a libudev monitor), a source of their own in tests. The monitor's thread
// waits on the source's descriptor and on a wake-up descriptor of its own,
// so Stop ends it at once, with or without events.
//
// Threads: Start and Stop (and the destructor) run on the owner's thread; the
// source and the callback are used only on the monitor's thread while it runs.

#include <functional>
#include <memory>
#include <thread>

namespace tw {

class UsbEventSource {
public:
    virtual ~UsbEventSource() = default;
    // A descriptor that polls readable while an event waits; −1 when the
    // source could not be set up (then no event ever comes).
    virtual int Descriptor() const = 0;
    // Takes one waiting event: true when it is a USB audio device being attached.
    virtual bool ReceiveDeviceAdded() = 0;
};

class UsbDeviceMonitor {
public:
    using Callback = std::function<void()>;

    UsbDeviceMonitor(std::unique_ptr<UsbEventSource> source, Callback onDeviceAdded);
    ~UsbDeviceMonitor();
    UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
    UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

    // Starts the thread; false (after logging a line) when the source offers
    // no descriptor or no thread could start. Nothing when already running.
    bool Start();
    // Ends the thread and waits for it; events still waiting are dropped.
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    void run();

    std::unique_ptr<UsbEventSource> source_;
    Callback onDeviceAdded_;
    int wakeFd_ = -1; // an eventfd; written by Stop
    std::thread thread_;
};

} // namespace tw

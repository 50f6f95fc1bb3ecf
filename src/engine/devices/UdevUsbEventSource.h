#pragma once

// UdevUsbEventSource: the UsbDeviceMonitor's event source in the program, a
// libudev monitor on the "sound" subsystem. An event counts as a USB audio
// device being attached when its action is "add" and the sound device sits on
// a USB device; the scan that follows finds its capture devices.
//
// Threads: made on the owner's thread, then used only by the monitor's thread.

#include "engine/devices/UsbDeviceMonitor.h"

struct udev;
struct udev_monitor;

namespace tw {

class UdevUsbEventSource : public UsbEventSource {
public:
    // Opens the monitor; on failure Descriptor answers −1 (and a line is logged).
    UdevUsbEventSource();
    ~UdevUsbEventSource() override;
    UdevUsbEventSource(const UdevUsbEventSource&) = delete;
    UdevUsbEventSource& operator=(const UdevUsbEventSource&) = delete;

    int Descriptor() const override;
    bool ReceiveDeviceAdded() override;

private:
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
};

} // namespace tw

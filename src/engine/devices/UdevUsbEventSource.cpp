/*
 * Turns udev's sound events into a yes or no answer to whether a USB audio device was added. The
 * constructor sets up a filtered monitor, whose descriptor the caller polls before taking one
 * event at a time. A null monitor_ is the sole mark of a failed setup, and the other methods test
 * it.
 */
#include "engine/devices/UdevUsbEventSource.h"

#include "engine/util/EngineLog.h"

#include <cstring>
#include <libudev.h>

namespace tw {
namespace {

constexpr const char* kSoundSubsystem = "sound";
constexpr const char* kUsbSubsystem = "usb";
constexpr const char* kUsbDeviceType = "usb_device";
constexpr const char* kAddAction = "add";

} // namespace

UdevUsbEventSource::UdevUsbEventSource() {
    udev_ = udev_new();
    if (udev_ != nullptr) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    }
    // The filter is added before receiving is enabled, so that no unfiltered event gets queued. A
    // null device type matches every type in the subsystem.
    if (monitor_ != nullptr &&
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, kSoundSubsystem, nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor_) >= 0) {
        return;
    }
    engineLog("AudioDeviceMgr - ERROR could not open the udev monitor");
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
}

UdevUsbEventSource::~UdevUsbEventSource() {
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
    }
}

int UdevUsbEventSource::Descriptor() const {
    return monitor_ != nullptr ? udev_monitor_get_fd(monitor_) : -1;
}

bool UdevUsbEventSource::ReceiveDeviceAdded() {
    if (monitor_ == nullptr) {
        return false;
    }
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (device == nullptr) {
        return false;
    }
    // The parent search climbs through all ancestors, so a sound device below a USB interface
    // still matches, while one on a PCI card does not.
    const char* action = udev_device_get_action(device);
    // The parent is owned by `device` and freed with it.
    const bool added =
        action != nullptr && std::strcmp(action, kAddAction) == 0 &&
        udev_device_get_parent_with_subsystem_devtype(device, kUsbSubsystem, kUsbDeviceType) != nullptr;
    udev_device_unref(device);
    return added;
}

} // namespace tw

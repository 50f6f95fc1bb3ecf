/*
 * Turns the backend's devices into a filtered list and picks positions in it for the primary and
 * monitor streams. The list is built first, and the choice then matches remembered names against
 * it before falling back to defaults. Chosen values are list positions, so the caller must go
 * through an entry's deviceIndex to reach the host's device.
 */
#include "engine/devices/OutputDeviceChoice.h"

namespace tw {

std::vector<OutputDeviceEntry> BuildOutputDeviceList(const AudioBackend& backend) {
    std::vector<OutputDeviceEntry> list;
    const int deviceCount = backend.GetDeviceCount();
    int found = 0;
    for (int k = 0; k < kMaxScannedDeviceIndex; ++k) {
        std::optional<AudioDeviceInfo> info = backend.GetDeviceInfo(k);
        if (!info) {
            continue;
        }
        if (info->maxOutputChannels > 0 && info->name != kNeverOpenedOutputName &&
            list.size() < kMaxOutputDevices) {
            // The host index is stored because skipped devices make the two numberings differ: if
            // device 0 has no outputs, device 1 sits at position 0.
            list.push_back({std::move(*info), k});
        }
        // Filtered-out devices count as well, since the backend's count includes them. With a
        // count of 3 and devices at 0, 2 and 5, the scan passes the gaps and stops after 5.
        if (++found >= deviceCount) {
            break;
        }
    }
    return list;
}

int indexOfAudioOutputWithName(const std::string& name, std::span<const OutputDeviceEntry> list) {
    if (name.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const AudioDeviceInfo& info = list[i].info;
        if (info.structVersion == kAudioDeviceInfoStructVersion && info.maxOutputChannels > 0 &&
            info.name == name) {
            return int(i);
        }
    }
    return -1;
}

namespace {

// A remembered name that is no longer listed is passed over, so an unplugged favourite gives way
// to the next one.
int firstRememberedIn(std::span<const OutputDeviceEntry> list, std::span<const std::string> recent) {
    for (const std::string& name : recent) {
        if (name.empty()) {
            break;
        }
        if (int i = indexOfAudioOutputWithName(name, list); i >= 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

OutputChoice ChooseOutputDevices(std::span<const OutputDeviceEntry> list,
                                 std::span<const std::string> recentPrimary,
                                 std::span<const std::string> recentMonitor, int hostDefaultDevice) {
    OutputChoice choice;
    if (list.empty()) {
        return choice;
    }
    choice.primary = firstRememberedIn(list, recentPrimary);
    if (choice.primary < 0) {
        // Position 0 stands unless the loop finds the host default, which may be kAudioNoDevice or
        // a device the list left out.
        choice.primary = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].deviceIndex == hostDefaultDevice) {
                choice.primary = int(i);
                break;
            }
        }
    }
    if (list.size() >= 2) {
        choice.monitor = firstRememberedIn(list, recentMonitor);
        if (choice.monitor < 0) {
            // A primary at 1 gives monitor 0; a primary at 0 or 3 gives monitor 1.
            choice.monitor = choice.primary == 1 ? 0 : 1;
        }
    }
    return choice;
}

} // namespace tw

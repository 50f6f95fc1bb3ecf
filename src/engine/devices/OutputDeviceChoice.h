#pragma once

// Choosing the output devices: which host devices may carry the engine's
// output, and which of them the primary and the monitor stream open.
// Runs on the thread that restarts the engine (never on an audio thread).

#include "engine/devices/AudioBackend.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tw {

// The output list holds at most this many devices; further ones are not offered.
inline constexpr std::size_t kMaxOutputDevices = 128;
// Device indices scanned when building the list.
inline constexpr int kMaxScannedDeviceIndex = 1024;
// Devices with exactly this name are never opened for output.
inline constexpr const char* kNeverOpenedOutputName = "AirPlay";

struct OutputDeviceEntry {
    AudioDeviceInfo info;
    int deviceIndex = kAudioNoDevice;
};

// Scans device indices 0 … kMaxScannedDeviceIndex − 1, counting the ones that
// exist and stopping once that count reaches the backend's device count. Each
// existing device with output channels whose name is not exactly "AirPlay"
// joins the list, in index order, up to kMaxOutputDevices entries.
std::vector<OutputDeviceEntry> BuildOutputDeviceList(const AudioBackend& backend);

// Position in `list` of the first entry with struct version 2, output
// channels and exactly this name; −1 when the name is empty or nothing matches.
int indexOfAudioOutputWithName(const std::string& name, std::span<const OutputDeviceEntry> list);

struct OutputChoice {
    int primary = -1; // position in the output list, −1 = no stream
    int monitor = -1;
};

// Primary: the first remembered primary name found in the list (remembered
// names are read in order up to the first empty one); none found: the host's
// default output device when it is in the list, else the first entry.
// Monitor, only with two or more entries: the first remembered monitor name
// found; none found: the second entry, or the first when the second is the
// primary's. Both may name the same device when the remembered names say so.
OutputChoice ChooseOutputDevices(std::span<const OutputDeviceEntry> list,
                                 std::span<const std::string> recentPrimary,
                                 std::span<const std::string> recentMonitor, int hostDefaultDevice);

} // namespace tw

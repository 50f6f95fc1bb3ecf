#pragma once

// MidiDeviceDirectory: what the preferences window asks of the MIDI manager
// to list the controllers and connect them. The application installs the
// MIDI manager's side at start-up; with none installed the list is empty.
//
// Threads: main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

struct MidiDeviceInfo {
    std::string name;
    std::string model;
    std::string manufacturer;
    std::uint32_t uniqueID = 0;
    bool offline = false;
    std::string imagePath; // empty when the device has no image
};

class MidiDeviceDirectory {
public:
    virtual ~MidiDeviceDirectory() = default;
    virtual std::vector<MidiDeviceInfo> visibleDevices() = 0;
    virtual bool supportsMaker(const std::string& maker, const std::string& model) = 0;
    virtual bool isDeviceConnected(std::uint32_t uid) = 0;
    virtual bool canConnectDevice(std::uint32_t uid) = 0;
    virtual bool connectToDevice(std::uint32_t uid) = 0;
    virtual void disconnectFromDevice(std::uint32_t uid) = 0;

    static void install(std::shared_ptr<MidiDeviceDirectory> directory);
    static std::shared_ptr<MidiDeviceDirectory> current();
};

// One row of the device table, as shown.
struct MidiDeviceCellData {
    MidiDeviceInfo device;
    std::string status; // "Offline", "Connected", "Ready to Connect" or "Not Supported"
};

// The rows for the directory's visible devices, with their status.
std::vector<MidiDeviceCellData> midiDeviceRows(MidiDeviceDirectory& directory);

} // namespace tw

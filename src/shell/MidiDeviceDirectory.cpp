/*
 * Keeps the installed directory in one slot guarded by a mutex, and turns a directory's devices
 * into table rows with a status text. Building rows works on the directory passed in and does not
 * consult the slot.
 */
#include "shell/MidiDeviceDirectory.h"

#include <mutex>

namespace tw {
namespace {

std::mutex g_mutex;
std::shared_ptr<MidiDeviceDirectory> g_directory;

} // namespace

void MidiDeviceDirectory::install(std::shared_ptr<MidiDeviceDirectory> directory) {
    std::lock_guard lock(g_mutex);
    g_directory = std::move(directory);
}

// The shared pointer is copied under the lock, so a caller's directory stays alive even if another
// is installed meanwhile.
std::shared_ptr<MidiDeviceDirectory> MidiDeviceDirectory::current() {
    std::lock_guard lock(g_mutex);
    return g_directory;
}

std::vector<MidiDeviceCellData> midiDeviceRows(MidiDeviceDirectory& directory) {
    std::vector<MidiDeviceCellData> rows;
    for (MidiDeviceInfo& device : directory.visibleDevices()) {
        // The device is moved out of the list here, so the checks below must read row.device.
        MidiDeviceCellData row{std::move(device), {}};
        // Offline wins over the other states: an unsupported device that is offline shows
        // "Offline".
        if (row.device.offline) {
            row.status = "Offline";
        } else if (directory.supportsMaker(row.device.manufacturer, row.device.model)) {
            row.status = directory.isDeviceConnected(row.device.uniqueID) ? "Connected" : "Ready to Connect";
        } else {
            row.status = "Not Supported";
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace tw

#pragma once

// MIDIManager: the one owner of the program's MIDI client. It lists the MIDI
// devices the system knows, decides which it can drive (those the controller
// mapping has an entry for), connects and disconnects them, keeps the list of
// connected devices, connects supported devices by itself every 5 s while
// the Settings::midiAutoConnect setting is on, and fans broadcast DJ messages out to the
// devices so that their LEDs follow the decks. When the system announces
// that devices came or went, a listed device whose subscription is gone (it
// was unplugged) has its ports closed and reads as not connected; with
// auto-connect on, a listed device that is back is connected again at once.
//
// Threads: creation, the auto-connect timer and every connect, disconnect
// and list query run on the main thread; broadcastMessage and testSendData on
// the broadcasting thread (main or animation thread). The device list is an
// immutable snapshot replaced whole under `mutex_`, so a reader never meets a
// change in progress; devices live in shared_ptr, so a broadcast that took
// the snapshot keeps its devices alive until it is done.

#include "controllers/MIDIDevice.h"
#include "controllers/MidiBackend.h"
#include "model/DJController.h"
#include "platform/SettingsKeys.h"

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tw {

class MIDIManager : public DJMessageMIDISink, public std::enable_shared_from_this<MIDIManager> {
public:
    using DeviceList = std::vector<std::shared_ptr<MIDIDevice>>;

    static constexpr const char* kClientName = "com.quillory.TarnwaveMIDIPort";
    static constexpr const auto& kAutoConnectKey = Settings::midiAutoConnect;
    static constexpr double kAutoConnectIntervalSeconds = 5.0;

    // A manager on `backend`: opens the client (a failure is logged and the
    // manager works on, unable to open ports) and starts the auto-connect
    // timer, whose first tick comes 5 s later. Main thread.
    static std::shared_ptr<MIDIManager> create(std::shared_ptr<MidiBackend> backend);
    // The program's manager: made on the first call on the ALSA sequencer and
    // installed as the MIDI side of every broadcast. Main thread.
    static std::shared_ptr<MIDIManager> sharedManager();
    // Replaces the program's manager (tests); null lets the next
    // sharedManager call make the real one.
    static void installShared(std::shared_ptr<MIDIManager> manager);
    ~MIDIManager() override;

    // Every device the system lists, in index order, offline ones included.
    std::vector<MidiDeviceProperties> visibleDevices();
    // True for an online device with a maker and model that the mapping supports.
    bool canConnectDevice(std::int64_t uniqueID);
    bool isDeviceConnected(std::int64_t uniqueID);
    // Connects the device, or re-checks one already listed (then only the poll
    // message is sent again); true on success. A new device is listed from
    // its first attempt on, and a later attempt reuses the same entry.
    bool connectToDevice(std::int64_t uniqueID);
    // Disconnects the first listed device with that id and removes it.
    void disconnectFromDevice(std::int64_t uniqueID);
    // The timer's step: with auto-connect on, connects every connectable
    // device that is not connected.
    void connectionListeningThread();
    // The system's devices changed: closes the ports of every listed device
    // that was unplugged and, with auto-connect on, connects again every
    // listed device that can be. Main thread (posted by the backend's
    // announcements).
    void devicesChanged();
    // Stops the auto-connect timer (quit, tests).
    void stopAutoConnectTimer();

    void broadcastMessage(const DJMessage& message) override;
    // The raw bytes to every listed device (the MIDI test window).
    void testSendData(std::span<const std::uint8_t> bytes);

    // Logs the properties of the device at `index` under `title` (a line of
    // twenty hyphens, "Printing object <title>", the properties); nothing
    // when there is no such device. Nothing in the program calls it.
    void printMIDIObject(std::size_t index, const std::string& title);
    // A read callback that only logs each message with its time stamp.
    // Nothing in the program installs it.
    static MidiBackend::ReadCallback tempDJMIDIDeviceRead();

    // The listed devices, in the order they were first connected.
    std::shared_ptr<const DeviceList> connectedDevices() const;
    int clientStatus() const { return clientStatus_; }

private:
    explicit MIDIManager(std::shared_ptr<MidiBackend> backend);
    void scheduleAutoConnect();
    // The auto-connect step for one device: connects it when it can be
    // connected and is not; true when it was connected now.
    bool connectIfDue(std::int64_t uniqueID);
    std::shared_ptr<MIDIDevice> findListed(std::int64_t uniqueID) const;
    void publish(std::shared_ptr<const DeviceList> list);

    const std::shared_ptr<MidiBackend> backend_;
    int clientStatus_ = 0;
    bool timerRunning_ = true; // main thread
    mutable std::mutex mutex_;
    std::shared_ptr<const DeviceList> devices_ = std::make_shared<const DeviceList>(); // mutex_
};

} // namespace tw

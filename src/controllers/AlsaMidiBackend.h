#pragma once

// AlsaMidiBackend: the MidiBackend on the ALSA sequencer. A device is a
// sequencer client other than the system's and ours that has at least one
// port others may read from or write to; a client backed by a USB sound card
// is named by the card's USB manufacturer and product (sysfs) and known by a
// stable id from its serial or its place on the bus. Endpoint and port
// references are (client << 8 | port) + 1 and port + 1.
//
// The client follows the system's announce port: a client or port that
// starts, changes or exits, and a subscription of ours that is removed, run
// the setup callback, so that a device unplugged and plugged in again (whose
// subscriptions the system has dropped) is noticed at once.
//
// Threads: the input thread (started with the client, stopped and joined by
// the destructor) reads events, decodes each into one MIDI message and calls
// the read callback of the port it arrived on, holding `dispatchMutex_` while
// it does; the setup callback runs the same way. `seqMutex_` serialises every
// use of the sequencer handle. Lock order (see MidiBackend.h): `dispatchMutex_`
// before `seqMutex_`; `seqMutex_` is innermost: nothing else is locked and no
// callback runs while it is held. Sends are non-blocking: a full output queue
// answers an error instead of waiting.

#include "controllers/MidiBackend.h"

#include <alsa/asoundlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace tw {

class AlsaMidiBackend : public MidiBackend {
public:
    explicit AlsaMidiBackend(std::filesystem::path sysRoot = "/sys");
    ~AlsaMidiBackend() override;

    int createClient(const std::string& name) override;
    std::vector<MidiDeviceProperties> devices() override;
    std::optional<MidiDeviceEndpoints> deviceEndpoints(std::size_t index) override;
    bool endpointPresent(MidiEndpointRef endpoint) override;
    MidiPortRef createInputPort(const std::string& name, ReadCallback read, int& status) override;
    MidiPortRef createOutputPort(const std::string& name, int& status) override;
    int connectSource(MidiPortRef inputPort, MidiEndpointRef source) override;
    int disconnectSource(MidiPortRef inputPort, MidiEndpointRef source) override;
    bool isSubscribed(MidiPortRef inputPort, MidiEndpointRef source) override;
    void setSetupCallback(SetupCallback callback) override;
    void disposePort(MidiPortRef port) override;
    int send(MidiPortRef outputPort, MidiEndpointRef destination,
             std::span<const std::uint8_t> bytes) override;

    // True for an event of the announce port that can change what devices
    // there are or whether a subscription of client `self` stands: another
    // client's or port's start, change or exit, or the removal of a
    // subscription to one of `self`'s ports.
    static bool announcementChangesSetup(const snd_seq_event_t& event, int self);

    static MidiEndpointRef endpointRef(int client, int port) {
        return MidiEndpointRef((client << 8) | port) + 1;
    }

private:
    struct Scanned {
        MidiDeviceProperties properties;
        MidiDeviceEndpoints endpoints;
    };
    std::vector<Scanned> scan();
    void inputLoop();

    const std::filesystem::path sysRoot_;
    std::mutex seqMutex_;
    snd_seq_t* seq_ = nullptr; // seqMutex_
    int announcePort_ = -1;    // set before the input thread starts
    std::mutex dispatchMutex_;
    std::map<int, std::shared_ptr<ReadCallback>> readers_; // by port number; dispatchMutex_
    std::shared_ptr<SetupCallback> setup_;                 // dispatchMutex_
    int stopFd_ = -1;
    std::thread inputThread_;
};

} // namespace tw

#pragma once

// FakeMidiBackend: an in-process MidiBackend for the tests. Devices are
// added, unplugged and plugged back in by hand, and each of these is
// announced through the setup callback; a device that leaves loses the
// subscriptions to its source, as with a real sequencer. A device "plays"
// with deliver, which runs the read callbacks of the input ports subscribed
// to its source on the calling thread (standing in for the backend's input
// thread); what the system sends is recorded. Failures of the client, of
// input ports and of source connections can be injected.
//
// Threads: every member may be called from any thread. `dispatchMutex_` is
// held while a read or setup callback runs, so that disposePort and
// setSetupCallback, which take it, return only once no such callback runs.
// `mutex_` guards the tables and is innermost: it is never held while a
// callback runs or while `dispatchMutex_` is taken.

#include "controllers/MidiBackend.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace tw {

class FakeMidiBackend : public MidiBackend {
public:
    struct Sent {
        MidiPortRef port;
        MidiEndpointRef destination;
        std::vector<std::uint8_t> bytes;
    };

    // --- the test's side ---------------------------------------------------------
    // Appends a device; answers its index.
    std::size_t addDevice(MidiDeviceProperties properties, bool hasSource = true, bool hasDestination = true);
    // Removes the device with that unique id: it leaves the list, its
    // endpoints are no longer present and the subscriptions to its source end.
    void removeDevice(std::int64_t uniqueID);
    // The same as removeDevice, but the device is kept aside for plugBackIn.
    void unplug(std::int64_t uniqueID);
    // An unplugged device returns with the same properties at the same
    // endpoints, at the end of the list, without any subscription; false when
    // no unplugged device has that id.
    bool plugBackIn(std::int64_t uniqueID);
    void setOffline(std::int64_t uniqueID, bool offline);
    MidiEndpointRef sourceOf(std::int64_t uniqueID) const;
    MidiEndpointRef destinationOf(std::int64_t uniqueID) const;

    // Runs the callbacks of every input port subscribed to the device's source,
    // on this thread; answers how many ran.
    int deliver(std::int64_t uniqueID, std::vector<std::uint8_t> bytes);

    void setCreateClientStatus(int status) {
        std::lock_guard l(mutex_);
        clientStatus_ = status;
    }
    // The next `count` input-port creations (or source connections) fail.
    void failInputPorts(int count) {
        std::lock_guard l(mutex_);
        failInputPorts_ = count;
    }
    void failSourceConnections(int count) {
        std::lock_guard l(mutex_);
        failSourceConnections_ = count;
    }

    std::vector<Sent> sent() const;
    std::vector<std::vector<std::uint8_t>> sentTo(MidiEndpointRef destination) const;
    void clearSent();
    // Subscriptions of input ports to this source.
    int subscriptionCount(MidiEndpointRef source) const;
    // Ports made and not yet disposed of.
    int openPortCount() const;
    std::string clientName() const;

    // --- MidiBackend ----------------------------------------------------------------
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

    static constexpr int kInjectedFailure = -19;

private:
    struct Device {
        MidiDeviceProperties properties;
        MidiEndpointRef source = 0;
        MidiEndpointRef destination = 0;
    };
    struct Port {
        std::string name;
        bool isInput = false;
    };
    const Device* findLocked(std::int64_t uniqueID) const;
    // Takes the device out of the list (mutex_ held); nullopt when absent.
    std::optional<Device> takeLocked(std::int64_t uniqueID);
    // Runs the setup callback on this thread. Caller holds no lock.
    void announce();

    mutable std::mutex mutex_;
    std::mutex dispatchMutex_;
    std::vector<Device> devices_;
    std::vector<Device> unplugged_;
    // As in the sequencer backend, the callbacks live under the dispatch lock
    // and the tables under the innermost one.
    std::map<MidiPortRef, std::shared_ptr<ReadCallback>> readers_; // dispatchMutex_
    std::shared_ptr<SetupCallback> setup_;                         // dispatchMutex_
    std::set<MidiEndpointRef> presentEndpoints_;
    std::map<MidiPortRef, Port> ports_;
    std::set<std::pair<MidiPortRef, MidiEndpointRef>> subscriptions_;
    std::vector<Sent> sent_;
    std::string clientName_;
    bool clientOpen_ = false;
    int clientStatus_ = 0;
    int failInputPorts_ = 0;
    int failSourceConnections_ = 0;
    std::uint32_t nextRef_ = 1;
};

} // namespace tw

#pragma once

// MidiBackend: the system's MIDI service as the MIDI manager and its devices
// use it: one client, the devices it can see with their identity, input ports
// whose read callback gets one MIDI message at a time, output ports that send
// raw bytes to a destination. AlsaMidiBackend speaks to the ALSA sequencer;
// FakeMidiBackend is an in-process stand-in for the tests.
//
// References: ports and endpoints are small numbers chosen by the backend;
// 0 always means "none". A status is 0 on success, otherwise the backend's
// (negative) error code.
//
// Threads: every call comes from the main thread, except send (from the
// broadcasting thread too) and the read and setup callbacks, which the backend
// runs on its own input thread. disposePort quiesces: once it returns, the
// port's callback is not running and never runs again.
//
// Lock order. A backend runs its callbacks holding its dispatch lock, and a
// callback may take the device's lock and, through a broadcast, send. So the
// one order is: the backend's dispatch lock, then a MIDIDevice's lock, then
// the backend's own table or sequencer lock, which is innermost: a backend
// never takes its dispatch lock, and never calls out, while it holds it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {

using MidiPortRef = std::uint32_t;
using MidiEndpointRef = std::uint32_t;

// One device the system knows, as its properties read. A property that could
// not be read is empty.
struct MidiDeviceProperties {
    std::optional<std::int64_t> uniqueID;
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::int64_t> offline; // non-zero while the device is detached
    std::optional<std::string> image;    // path of the device's icon
};

// "{image = ...; manufacturer = ...; ...}" of the properties that could be read.
std::string describeMidiDeviceProperties(const MidiDeviceProperties& properties);

// The first source (the device's output to us) and first destination (its
// input from us) of a device; 0 where it has none.
struct MidiDeviceEndpoints {
    MidiEndpointRef source = 0;
    MidiEndpointRef destination = 0;
};

class MidiBackend {
public:
    // Called on the backend's input thread with the bytes of one MIDI message
    // and its time stamp (backend units; nothing reads it).
    using ReadCallback = std::function<void(std::span<const std::uint8_t> bytes, std::uint64_t timestamp)>;
    // Called on the backend's input thread when the system announces that a
    // device or one of its ports came or went, or that a subscription of ours
    // was removed.
    using SetupCallback = std::function<void()>;

    virtual ~MidiBackend() = default;

    // Opens the client under `name`; the status. Every port call fails until
    // it has succeeded.
    virtual int createClient(const std::string& name) = 0;

    // The devices in index order; the index is a device's position here.
    virtual std::vector<MidiDeviceProperties> devices() = 0;
    // The endpoints of the device at `index`; nullopt when there is no such
    // device or it has no endpoint at all.
    virtual std::optional<MidiDeviceEndpoints> deviceEndpoints(std::size_t index) = 0;
    // True while the endpoint still belongs to a device the system knows.
    virtual bool endpointPresent(MidiEndpointRef endpoint) = 0;

    // A port that receives from the sources connected to it; 0 and a status on failure.
    virtual MidiPortRef createInputPort(const std::string& name, ReadCallback read, int& status) = 0;
    virtual MidiPortRef createOutputPort(const std::string& name, int& status) = 0;
    virtual int connectSource(MidiPortRef inputPort, MidiEndpointRef source) = 0;
    virtual int disconnectSource(MidiPortRef inputPort, MidiEndpointRef source) = 0;
    // True while the subscription connectSource made still stands. The system
    // drops it when the source's device leaves, also when the device comes
    // back at the same address.
    virtual bool isSubscribed(MidiPortRef inputPort, MidiEndpointRef source) = 0;
    // Replaces the setup callback; null stops it. Once this returns the
    // earlier callback is not running and never runs again.
    virtual void setSetupCallback(SetupCallback callback) = 0;
    // Closes a port (see the class comment: its callback is quiet afterwards).
    virtual void disposePort(MidiPortRef port) = 0;
    // Sends the bytes (one or more whole MIDI messages) at once without
    // waiting for the device; the status.
    virtual int send(MidiPortRef outputPort, MidiEndpointRef destination,
                     std::span<const std::uint8_t> bytes) = 0;
};

} // namespace tw

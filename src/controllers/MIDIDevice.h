#pragma once

// MIDIDevice: one MIDI DJ controller connected by the MIDI manager. It keeps
// the controller's identity, opens an input port subscribed to the
// controller's first source and an output port for its first destination,
// decodes each incoming message through the controller mapping into a
// handler call (whose DJ message it posts on the main thread), and turns
// broadcast deck state into LED messages.
//
// Threads: connectToDevice and disconnect run on the main thread;
// readPacketData on the backend's input thread; sendMessage and the sends
// below it on the broadcasting thread (main or animation thread). `mutex_`
// guards the port and endpoint fields and is held while sending, so a send
// never meets a reconnection half done. Lock order: the backend's dispatch
// lock (held while the input callback runs) before `mutex_`, and `mutex_`
// before the backend's innermost lock (taken by send); so `mutex_` is never
// held while a port is closed, which waits for the dispatch lock. The identity is an immutable
// snapshot, replaced whole. Ports are closed (and the input callback quiet)
// before a reconnection, on disconnect and when the device goes.

#include "controllers/DJMIDIKey.h"
#include "controllers/MidiBackend.h"
#include "model/DJMessage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {

class TWDeckController;

// A device's identity, read when it is connected.
struct MidiDeviceAttributes {
    std::optional<std::string> image;
    std::optional<std::string> manufacturer;
    std::optional<std::string> model;
    std::optional<std::string> name;
    std::int64_t offline = 0;
    std::int64_t uniqueID = 0;
};

class MIDIDevice : public std::enable_shared_from_this<MIDIDevice> {
public:
    // The scale of the jog impulse built by handleScratch, set at every connection.
    static constexpr float kTrackWheelImpulse = 0.1f;
    // At most this many bytes go out in one packet.
    static constexpr std::size_t kMaxPacketBytes = 255;

    explicit MIDIDevice(std::shared_ptr<MidiBackend> backend);
    ~MIDIDevice();
    MIDIDevice(const MIDIDevice&) = delete;
    MIDIDevice& operator=(const MIDIDevice&) = delete;

    static bool supportsMaker(std::string_view maker, std::string_view model);

    // Records `identity` (the properties the manager found the device at
    // `index` by), then, closing the ports of an earlier connection first,
    // opens an input port on the device's first source and an output port
    // for its first destination. False when the device has no source, or the
    // input port or the subscription fails (nothing stays open then). Main thread.
    bool connectToDevice(std::size_t index, const MidiDeviceProperties& identity);
    // Ends the subscription and closes both ports; once it returns no input
    // callback runs for this device. Main thread.
    void disconnect();
    // True while the input port's subscription to the source still stands
    // (the system drops it when the device leaves, even when it comes back
    // at the same address).
    bool checkConnection() const;
    // What closeIfLost found.
    enum class Link {
        Standing, // the subscription stands: connected
        Lost,     // it had ports but the subscription was gone; they are closed now
        Closed,   // it had no ports to begin with
    };
    // Asks once whether the subscription stands; when the device has ports
    // but its subscription is gone (it was unplugged), closes the ports, so
    // that it reads as not connected and can be connected again. Main thread.
    Link closeIfLost();

    // The identity (null before the first connection attempt); any thread.
    std::shared_ptr<const MidiDeviceAttributes> attributes() const;
    std::optional<std::string> deviceName() const;
    float trackWheelImpulse() const { return trackWheelImpulse_; }

    // Input decoding of one MIDI message. The backend's input thread.
    void readPacketData(std::span<const std::uint8_t> bytes, std::uint64_t timestamp);

    // LED output of a broadcast message (play, pitch lock, sync, the three kills).
    void sendMessage(const DJMessage& message);
    void sendKey(std::string_view control, float state);
    // B0 7F 7F, sent after every connection.
    void sendPollMessage();
    void sendData(std::span<const std::uint8_t> bytes);
    void testSendBytes(std::span<const std::uint8_t> bytes);
    // On then off on every control number 0-99 over six seconds (main-thread
    // timers). Nothing in the program calls it.
    void sendAllOffMessage();

    // Message helpers that nothing in the program calls.
    DJMessage handlePan(float v) const;
    DJMessage handleMainVolume(float volume) const;
    DJMessage handleCrossFade(float crossFade) const;
    DJMessage handleScratch(bool left, float amount) const;
    DJMessage handleUp() const;
    DJMessage handleDown() const;
    static std::shared_ptr<TWDeckController> getDeck(bool left);

    // Ports as they stand (0: none); for the tests.
    MidiPortRef inputPort() const;
    MidiPortRef outputPort() const;
    MidiEndpointRef destination() const;

private:
    void sendMsgFlag(const DJMessage& message, const char* flagKey, const char* leftControl,
                     const char* rightControl);
    void send(std::span<const std::uint8_t> bytes, const char* logPrefix);
    // Closes the ports of an earlier connection. Caller holds no lock.
    void releasePorts();

    const std::shared_ptr<MidiBackend> backend_;
    mutable std::mutex mutex_;
    MidiPortRef inputPort_ = 0;                              // mutex_
    MidiPortRef outputPort_ = 0;                             // mutex_
    MidiEndpointRef source_ = 0;                             // mutex_
    MidiEndpointRef destination_ = 0;                        // mutex_
    bool sourceConnected_ = false;                           // mutex_
    std::shared_ptr<const MidiDeviceAttributes> attributes_; // mutex_
    std::atomic<float> trackWheelImpulse_{0.0f};
};

} // namespace tw

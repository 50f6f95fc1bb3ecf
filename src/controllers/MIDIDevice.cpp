/*
 * Runs one controller connection over a MidiBackend in both directions. connectToDevice stores the
 * identity, drops old ports, subscribes an input port and then publishes the port fields together.
 * Incoming bytes reach readPacketData, where maker and model help choose the key, the key's
 * control chooses a handler, and the resulting message is posted to the main thread. Outgoing deck
 * state passes through sendMessage, sendMsgFlag and sendKey to send, the one place that hands
 * bytes to the backend. releasePorts is the shared way down for reconnecting, disconnecting, a
 * lost link and destruction.
 */
#include "controllers/MIDIDevice.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "controllers/MIDIInputHandlers.h"
#include "model/ControllerMessageConversion.h"
#include "model/MainWindowService.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace tw {

namespace {

constexpr std::array<std::uint8_t, 3> kPollMessage{0xB0, 0x7F, 0x7F};
// These three shape sendAllOffMessage: one control every 0.05 s, each switched off 1 s after it
// was switched on.
constexpr int kAllOffControls = 100;
constexpr double kAllOffStepSeconds = 0.05;
constexpr double kAllOffDelaySeconds = 1.0;


// Missing texts stay empty optionals, but a missing offline flag or unique id becomes 0 and can no
// longer be told from a real 0.
MidiDeviceAttributes attributesFrom(const MidiDeviceProperties& p) {
    MidiDeviceAttributes a;
    a.image = p.image;
    a.manufacturer = p.manufacturer;
    a.model = p.model;
    a.name = p.name;
    a.offline = p.offline.value_or(0);
    a.uniqueID = p.uniqueID.value_or(0);
    return a;
}

} // namespace

MIDIDevice::MIDIDevice(std::shared_ptr<MidiBackend> backend) : backend_(std::move(backend)) {
}

MIDIDevice::~MIDIDevice() {
    releasePorts();
}

bool MIDIDevice::supportsMaker(std::string_view maker, std::string_view model) {
    return DJMIDIKey::supportsMaker(maker, model);
}

void MIDIDevice::releasePorts() {
    MidiPortRef input = 0;
    MidiPortRef output = 0;
    MidiEndpointRef source = 0;
    bool subscribed = false;
    {
        // A send in progress ends before this; none starts on these ports afterwards.
        std::lock_guard lock(mutex_);
        // Taking the refs and zeroing the fields in one step means each port is closed once: a
        // second call finds zeros and does nothing.
        input = std::exchange(inputPort_, 0);
        output = std::exchange(outputPort_, 0);
        source = std::exchange(source_, 0);
        subscribed = std::exchange(sourceConnected_, false);
        destination_ = 0;
    }
    // Outside the lock: closing the input port waits for a callback in
    // progress, and the callback reads the identity under the lock.
    if (output) {
        backend_->disposePort(output);
    }
    if (input) {
        if (subscribed) {
            // The result is ignored, since the subscription may already have ended with the device
            // and the port is closed next either way.
            backend_->disconnectSource(input, source);
        }
        backend_->disposePort(input);
    }
}

bool MIDIDevice::connectToDevice(std::size_t index, const MidiDeviceProperties& identity) {
    // The identity first, so that a device whose connection fails is still
    // found by its id and connected again, not listed anew.
    auto attributes = std::make_shared<const MidiDeviceAttributes>(attributesFrom(identity));
    {
        std::lock_guard lock(mutex_);
        attributes_ = attributes;
    }
    // A new connection never leaves the old subscription (input twice) or a stale destination behind.
    releasePorts();

    const std::optional<MidiDeviceEndpoints> endpoints = backend_->deviceEndpoints(index);
    if (!endpoints || !endpoints->source) {
        return false;
    }
    const std::string portName = "com.quillory.Tarnwave.port" + std::to_string(index);
    // The backend keeps the callback, so a strong pointer in it would keep this device alive and
    // its destructor, which closes the port, from running.
    std::weak_ptr<MIDIDevice> weak = weak_from_this();
    int status = 0;
    const MidiPortRef input = backend_->createInputPort(
        portName,
        [weak](std::span<const std::uint8_t> bytes, std::uint64_t timestamp) {
            if (auto self = weak.lock()) {
                self->readPacketData(bytes, timestamp);
            }
        },
        status);
    if (!input) {
        QYLogLevel(kQYLogLevelWarning, "%s ERROR creating port to MIDI device. Error ID: %i",
                   "connectToDevice", status);
        return false;
    }
    status = backend_->connectSource(input, endpoints->source);
    if (status != 0) {
        QYLogLevel(kQYLogLevelWarning, "%s ERROR connection port to source, error: %i",
                   "connectToDevice", status);
        // The port is not yet in inputPort_, so releasePorts could not find it; it has to be
        // closed here.
        backend_->disposePort(input);
        return false;
    }
    int outputStatus = 0;
    // The output port's status is not checked: with a ref of 0 the connection still counts as
    // made, input works and sendKey returns early.
    const MidiPortRef output = backend_->createOutputPort(portName, outputStatus);
    {
        // Set together, so a sender sees either no connection or the whole of it. Input may arrive
        // before this point, which is fine because readPacketData needs only attributes_, stored
        // at the start.
        std::lock_guard lock(mutex_);
        inputPort_ = input;
        source_ = endpoints->source;
        sourceConnected_ = true;
        destination_ = endpoints->destination;
        outputPort_ = output;
    }
    trackWheelImpulse_ = kTrackWheelImpulse;
    return true;
}

void MIDIDevice::disconnect() {
    releasePorts();
}

bool MIDIDevice::checkConnection() const {
    MidiPortRef input = 0;
    MidiEndpointRef source = 0;
    {
        std::lock_guard lock(mutex_);
        if (!inputPort_ || !sourceConnected_) {
            return false;
        }
        input = inputPort_;
        source = source_;
    }
    // Asked outside the lock, on copies. Only the input side counts, so a connection without an
    // output port can still stand.
    return backend_->endpointPresent(source) && backend_->isSubscribed(input, source);
}

MIDIDevice::Link MIDIDevice::closeIfLost() {
    {
        // The lock ends with this block because checkConnection and releasePorts both take the
        // same non-recursive mutex.
        std::lock_guard lock(mutex_);
        if (!inputPort_ && !outputPort_) {
            return Link::Closed;
        }
    }
    if (checkConnection()) {
        return Link::Standing;
    }
    releasePorts();
    return Link::Lost;
}

std::shared_ptr<const MidiDeviceAttributes> MIDIDevice::attributes() const {
    std::lock_guard lock(mutex_);
    return attributes_;
}

std::optional<std::string> MIDIDevice::deviceName() const {
    const auto a = attributes();
    return a ? a->name : std::nullopt;
}

MidiPortRef MIDIDevice::inputPort() const {
    std::lock_guard lock(mutex_);
    return inputPort_;
}

MidiPortRef MIDIDevice::outputPort() const {
    std::lock_guard lock(mutex_);
    return outputPort_;
}

MidiEndpointRef MIDIDevice::destination() const {
    std::lock_guard lock(mutex_);
    return destination_;
}

// Input is dropped silently when there is no identity, no key for the bytes, no handler for the
// control, or no message from the handler.
void MIDIDevice::readPacketData(std::span<const std::uint8_t> bytes, std::uint64_t) {
    const auto a = attributes();
    if (!a) {
        return;
    }
    const std::optional<DJMIDIKey> key =
        DJMIDIKey::infoForMaker(a->manufacturer.value_or(""), a->model.value_or(""), bytes);
    if (!key) {
        return;
    }
    const auto& map = midiControlMethodMap();
    auto handler = map.find(key->control());
    if (handler == map.end()) {
        return;
    }
    if (std::optional<DJMessage> message = callMIDIInputHandler(handler->second, *key)) {
        // The closure owns the message and holds no reference to the device, so the device may be
        // gone by the time it runs.
        MainThread::post([message = std::move(*message)] { postDJMessage(message); });
    }
}

void MIDIDevice::sendMessage(const DJMessage& message) {
    struct Row {
        const char* type;
        const char* flagKey;
        const char* left;
        const char* right;
    };
    // Each row ties a message type to its flag and its two LEDs. A DJMsg_soundSync for the left
    // deck with dosync true sends DJMIDIInput_LeftSync_Btn at 1.0; a type without a row sends
    // nothing.
    static constexpr Row kRows[] = {
        {"DJMsg_soundPlaying", "isplaying", "DJMIDIInput_LeftPlayPause_Btn",
         "DJMIDIInput_RightPlayPause_Btn"},
        {"DJMsg_soundBeatLock", "dolock", "DJMIDIInput_LeftPitchLock_Btn", "DJMIDIInput_RightPitchLock_Btn"},
        {"DJMsg_soundSync", "dosync", "DJMIDIInput_LeftSync_Btn", "DJMIDIInput_RightSync_Btn"},
        {"DJMsg_soundMuteBass", "domute", "DJMIDIInput_LeftEQLowKill_Btn", "DJMIDIInput_RightEQLowKill_Btn"},
        {"DJMsg_soundMuteMid", "domute", "DJMIDIInput_LeftEQMidKill_Btn", "DJMIDIInput_RightEQMidKill_Btn"},
        {"DJMsg_soundMuteTreble", "domute", "DJMIDIInput_LeftEQHighKill_Btn",
         "DJMIDIInput_RightEQHighKill_Btn"},
    };
    const std::string type = djMessageType(message);
    for (const Row& row : kRows) {
        if (type == row.type) {
            sendMsgFlag(message, row.flagKey, row.left, row.right);
            return;
        }
    }
}

void MIDIDevice::sendMsgFlag(const DJMessage& message, const char* flagKey, const char* leftControl,
                             const char* rightControl) {
    // Every id but the left deck's (the right deck, any deck, a track) lights the right deck's LED.
    const bool left = djMessageUInt32(message, kDJMessageIdKey) == DJDeckIdLeft;
    // A message without the flag counts as off.
    const bool on = djMessageBool(message, flagKey).value_or(false);
    sendKey(left ? leftControl : rightControl, on ? 1.0f : 0.0f);
}

void MIDIDevice::sendKey(std::string_view control, float state) {
    std::shared_ptr<const MidiDeviceAttributes> a;
    {
        std::lock_guard lock(mutex_);
        // This early return spares the encoding when there is nowhere to send. The lock is
        // released before sendData, since send takes it again and reads the ports as they are
        // then.
        if (!outputPort_ || !destination_) {
            return;
        }
        a = attributes_;
    }
    const auto bytes = DJMIDIKey::dataForMaker(a ? a->manufacturer.value_or("") : "",
                                               a ? a->model.value_or("") : "", control, state);
    if (!bytes) {
        // The precision argument gives the length because a string_view need not end in a null
        // character.
        QYLogLevel(kQYLogLevelStandardOutputOnly, "%s ERROR invalid or unsupported key (%.*s) state(%.3f)",
                   "sendKey", int(control.size()), control.data(), double(state));
        return;
    }
    sendData(*bytes);
}

void MIDIDevice::sendPollMessage() {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "Sending polling message %s", midiBytesText(kPollMessage).c_str());
    sendData(kPollMessage);
}

void MIDIDevice::sendData(std::span<const std::uint8_t> bytes) {
    send(bytes, "Sending data");
}

void MIDIDevice::testSendBytes(std::span<const std::uint8_t> bytes) {
    send(bytes, "_test sending");
}

void MIDIDevice::send(std::span<const std::uint8_t> bytes, const char* logPrefix) {
    // The minimum keeps first within the span. Of 300 bytes, 255 go out and the rest are dropped,
    // while the line logged below shows all 300.
    const std::span<const std::uint8_t> packet = bytes.first(std::min(bytes.size(), kMaxPacketBytes));
    QYLogLevel(kQYLogLevelStandardOutputOnly, "%s %s", logPrefix, midiBytesText(bytes).c_str());
    // Held across the backend call, so releasePorts cannot take the ports away in the middle of a
    // send.
    std::lock_guard lock(mutex_);
    const int status = backend_->send(outputPort_, destination_, packet);
    if (status != 0) {
        QYLogLevel(kQYLogLevelWarning, "ERROR trying to send message %s to midi device. %i",
                   midiBytesText(packet).c_str(), status);
    }
}

void MIDIDevice::sendAllOffMessage() {
    for (int n = 0; n < kAllOffControls; ++n) {
        for (bool on : {true, false}) {
            const std::array<std::uint8_t, 3> bytes{0xB0, std::uint8_t(n), std::uint8_t(on ? 0x7F : 0x00)};
            // Control 3 goes on at 0.15 s and off at 1.15 s; the last, 99, at 4.95 s and 5.95 s.
            // All 200 timers are posted at once, each with its own copy of the bytes and only a
            // weak pointer to the device.
            const double delay = (on ? 0.0 : kAllOffDelaySeconds) + n * kAllOffStepSeconds;
            MainThread::postDelayedTo(
                weak_from_this(), [bytes](MIDIDevice& self) { self.sendData(bytes); }, delay);
        }
    }
}

// Stretches 0 to 1 onto -1 to 1: 0.25 becomes -0.5 and 0.5 becomes the centre, 0.
DJMessage MIDIDevice::handlePan(float v) const {
    return ControllerMessageConversion::makeDictMasterSetPan(2.0f * v - 1.0f);
}

DJMessage MIDIDevice::handleMainVolume(float volume) const {
    return ControllerMessageConversion::makeDictMasterSetVolume(volume);
}

DJMessage MIDIDevice::handleCrossFade(float crossFade) const {
    return ControllerMessageConversion::makeDictSetCrossFade(crossFade);
}

// The factor is 0 until the first successful connection, so the impulse is 0 as well; afterwards
// an amount of 2 gives 0.2.
DJMessage MIDIDevice::handleScratch(bool left, float amount) const {
    return ControllerMessageConversion::makeDictImpulse(left ? DJDeckIdLeft : DJDeckIdRight,
                                                        amount * trackWheelImpulse_);
}

DJMessage MIDIDevice::handleUp() const {
    return ControllerMessageConversion::makeDictBoardUp();
}

DJMessage MIDIDevice::handleDown() const {
    return ControllerMessageConversion::makeDictBoardDown();
}

std::shared_ptr<TWDeckController> MIDIDevice::getDeck(bool left) {
    return left ? MainWindowService::leftDeck() : MainWindowService::rightDeck();
}

} // namespace tw

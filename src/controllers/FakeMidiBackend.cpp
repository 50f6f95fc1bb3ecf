/*
 * Simulates a MIDI system with in-memory tables of devices, present endpoints, ports,
 * subscriptions and sent packets. createClient must succeed before a port can be made;
 * connectSource then ties an input port to a source, and deliver follows those ties back to the
 * stored callbacks. Endpoints and ports draw their refs from one counter starting at 1, so 0 can
 * mean none. Changes to the device list are made under mutex_ and announced after it is released,
 * so the setup callback can query the backend.
 */
#include "controllers/FakeMidiBackend.h"

#include <algorithm>

namespace tw {

// On a fresh backend, a device with both endpoints gets source 1, destination 2 and index 0;
// without a source it gets source 0 and destination 1.
std::size_t FakeMidiBackend::addDevice(MidiDeviceProperties properties, bool hasSource, bool hasDestination) {
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        Device d;
        d.properties = std::move(properties);
        if (hasSource) {
            d.source = nextRef_++;
            presentEndpoints_.insert(d.source);
        }
        if (hasDestination) {
            d.destination = nextRef_++;
            presentEndpoints_.insert(d.destination);
        }
        devices_.push_back(std::move(d));
        index = devices_.size() - 1;
    }
    announce();
    return index;
}

// A device without a unique id never matches, since an empty optional differs from every number.
// The device is moved out before the erase, which invalidates the iterator. Erasing a 0 endpoint
// does nothing, as 0 is never put in the set.
std::optional<FakeMidiBackend::Device> FakeMidiBackend::takeLocked(std::int64_t uniqueID) {
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const Device& d) { return d.properties.uniqueID == uniqueID; });
    if (it == devices_.end()) {
        return std::nullopt;
    }
    Device d = std::move(*it);
    devices_.erase(it);
    presentEndpoints_.erase(d.source);
    presentEndpoints_.erase(d.destination);
    // The system ends every subscription to a port that goes away.
    std::erase_if(subscriptions_, [&](const auto& s) { return d.source && s.second == d.source; });
    return d;
}

void FakeMidiBackend::removeDevice(std::int64_t uniqueID) {
    {
        std::lock_guard lock(mutex_);
        if (!takeLocked(uniqueID)) {
            return;
        }
    }
    announce();
}

void FakeMidiBackend::unplug(std::int64_t uniqueID) {
    {
        std::lock_guard lock(mutex_);
        std::optional<Device> d = takeLocked(uniqueID);
        if (!d) {
            return;
        }
        // The kept device holds its endpoint refs, which plugBackIn makes present again.
        unplugged_.push_back(std::move(*d));
    }
    announce();
}

bool FakeMidiBackend::plugBackIn(std::int64_t uniqueID) {
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(unplugged_.begin(), unplugged_.end(),
                               [&](const Device& d) { return d.properties.uniqueID == uniqueID; });
        if (it == unplugged_.end()) {
            return false;
        }
        // A device may lack a source or a destination; the 0 standing for it must stay out of the
        // present set.
        for (MidiEndpointRef e : {it->source, it->destination}) {
            if (e) {
                presentEndpoints_.insert(e);
            }
        }
        devices_.push_back(std::move(*it));
        unplugged_.erase(it);
    }
    announce();
    return true;
}

// dispatchMutex_ is not recursive, so the setup callback must not call deliver, createInputPort,
// setSetupCallback, disposePort or a method that announces. Calls that take only mutex_ are
// possible.
void FakeMidiBackend::announce() {
    std::lock_guard dispatch(dispatchMutex_);
    if (setup_) {
        (*setup_)();
    }
}

// Changes only the stored property: endpoints and subscriptions stay, and nothing is announced.
void FakeMidiBackend::setOffline(std::int64_t uniqueID, bool offline) {
    std::lock_guard lock(mutex_);
    for (Device& d : devices_) {
        if (d.properties.uniqueID == uniqueID) {
            d.properties.offline = offline ? 1 : 0;
        }
    }
}

// The pointer leads into devices_, so it holds only while the caller keeps mutex_; adding or
// removing a device can move the elements.
const FakeMidiBackend::Device* FakeMidiBackend::findLocked(std::int64_t uniqueID) const {
    for (const Device& d : devices_) {
        if (d.properties.uniqueID == uniqueID) {
            return &d;
        }
    }
    return nullptr;
}

MidiEndpointRef FakeMidiBackend::sourceOf(std::int64_t uniqueID) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(uniqueID);
    return d ? d->source : 0;
}

MidiEndpointRef FakeMidiBackend::destinationOf(std::int64_t uniqueID) const {
    std::lock_guard lock(mutex_);
    const Device* d = findLocked(uniqueID);
    return d ? d->destination : 0;
}

int FakeMidiBackend::deliver(std::int64_t uniqueID, std::vector<std::uint8_t> bytes) {
    std::lock_guard dispatch(dispatchMutex_);
    // The ports are copied so that mutex_ is free while the callbacks run, which lets a callback
    // call send or connectSource. A disconnectSource made by one callback does not stop a later
    // port in the same pass.
    std::vector<MidiPortRef> ports;
    {
        std::lock_guard lock(mutex_);
        const Device* d = findLocked(uniqueID);
        if (!d || !d->source) {
            return 0;
        }
        for (const auto& [port, source] : subscriptions_) {
            if (source == d->source) {
                ports.push_back(port);
            }
        }
    }
    int ran = 0;
    for (MidiPortRef port : ports) {
        auto reader = readers_.find(port);
        if (reader != readers_.end()) {
            (*reader->second)(std::span<const std::uint8_t>(bytes), 0);
            ++ran;
        }
    }
    return ran;
}

std::vector<FakeMidiBackend::Sent> FakeMidiBackend::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::vector<std::uint8_t>> FakeMidiBackend::sentTo(MidiEndpointRef destination) const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::uint8_t>> out;
    for (const Sent& s : sent_) {
        if (s.destination == destination) {
            out.push_back(s.bytes);
        }
    }
    return out;
}

void FakeMidiBackend::clearSent() {
    std::lock_guard lock(mutex_);
    sent_.clear();
}

int FakeMidiBackend::subscriptionCount(MidiEndpointRef source) const {
    std::lock_guard lock(mutex_);
    return int(std::count_if(subscriptions_.begin(), subscriptions_.end(),
                             [&](const auto& s) { return s.second == source; }));
}

int FakeMidiBackend::openPortCount() const {
    std::lock_guard lock(mutex_);
    return int(ports_.size());
}

std::string FakeMidiBackend::clientName() const {
    std::lock_guard lock(mutex_);
    return clientName_;
}

// The name is recorded even when the preset status makes the client fail.
int FakeMidiBackend::createClient(const std::string& name) {
    std::lock_guard lock(mutex_);
    clientName_ = name;
    clientOpen_ = clientStatus_ == 0;
    return clientStatus_;
}

// A position in this list is the index deviceEndpoints expects; removing a device shifts those
// after it down by one.
std::vector<MidiDeviceProperties> FakeMidiBackend::devices() {
    std::lock_guard lock(mutex_);
    std::vector<MidiDeviceProperties> out;
    for (const Device& d : devices_) {
        out.push_back(d.properties);
    }
    return out;
}

std::optional<MidiDeviceEndpoints> FakeMidiBackend::deviceEndpoints(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= devices_.size() || (!devices_[index].source && !devices_[index].destination)) {
        return std::nullopt;
    }
    return MidiDeviceEndpoints{devices_[index].source, devices_[index].destination};
}

bool FakeMidiBackend::endpointPresent(MidiEndpointRef endpoint) {
    std::lock_guard lock(mutex_);
    return endpoint != 0 && presentEndpoints_.count(endpoint) != 0;
}

MidiPortRef FakeMidiBackend::createInputPort(const std::string& name, ReadCallback read, int& status) {
    MidiPortRef ref = 0;
    {
        std::lock_guard lock(mutex_);
        if (!clientOpen_ || failInputPorts_ > 0) {
            // A closed client also comes here with a count of 0, hence the floor. With an open
            // client and a count of 2, two calls fail and the third makes a port.
            failInputPorts_ = std::max(0, failInputPorts_ - 1);
            status = kInjectedFailure;
            return 0;
        }
        ref = nextRef_++;
        ports_[ref] = Port{name, true};
    }
    // The dispatch lock only once the innermost one is released (the lock order).
    {
        std::lock_guard dispatch(dispatchMutex_);
        readers_[ref] = std::make_shared<ReadCallback>(std::move(read));
    }
    status = 0;
    return ref;
}

MidiPortRef FakeMidiBackend::createOutputPort(const std::string& name, int& status) {
    std::lock_guard lock(mutex_);
    if (!clientOpen_) {
        status = kInjectedFailure;
        return 0;
    }
    const MidiPortRef ref = nextRef_++;
    ports_[ref] = Port{name, false};
    status = 0;
    return ref;
}

int FakeMidiBackend::connectSource(MidiPortRef inputPort, MidiEndpointRef source) {
    std::lock_guard lock(mutex_);
    // An injected failure is used up before the arguments are looked at, so a call that would fail
    // anyway still consumes one.
    if (failSourceConnections_ > 0) {
        --failSourceConnections_;
        return kInjectedFailure;
    }
    auto p = ports_.find(inputPort);
    if (p == ports_.end() || !p->second.isInput || !presentEndpoints_.count(source)) {
        return kInjectedFailure;
    }
    // The set holds a pair once, so connecting it again succeeds without doubling the input.
    subscriptions_.insert({inputPort, source});
    return 0;
}

int FakeMidiBackend::disconnectSource(MidiPortRef inputPort, MidiEndpointRef source) {
    std::lock_guard lock(mutex_);
    // Fails when the pair is absent, as after takeLocked has dropped it with its device.
    return subscriptions_.erase({inputPort, source}) ? 0 : kInjectedFailure;
}

bool FakeMidiBackend::isSubscribed(MidiPortRef inputPort, MidiEndpointRef source) {
    std::lock_guard lock(mutex_);
    return subscriptions_.count({inputPort, source}) != 0;
}

void FakeMidiBackend::setSetupCallback(SetupCallback callback) {
    std::lock_guard dispatch(dispatchMutex_);
    setup_ = callback ? std::make_shared<SetupCallback>(std::move(callback)) : nullptr;
}

void FakeMidiBackend::disposePort(MidiPortRef port) {
    // Waits for a callback in progress, then no delivery finds the port again.
    std::lock_guard dispatch(dispatchMutex_);
    readers_.erase(port);
    // Taken after the dispatch lock, the order deliver uses too; the reverse could deadlock.
    std::lock_guard lock(mutex_);
    ports_.erase(port);
    std::erase_if(subscriptions_, [&](const auto& s) { return s.first == port; });
}

int FakeMidiBackend::send(MidiPortRef outputPort, MidiEndpointRef destination,
                          std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto p = ports_.find(outputPort);
    if (p == ports_.end() || p->second.isInput || !presentEndpoints_.count(destination)) {
        return kInjectedFailure;
    }
    // The bytes are copied because the caller's span need not outlive the call.
    sent_.push_back(Sent{outputPort, destination, {bytes.begin(), bytes.end()}});
    return 0;
}

} // namespace tw

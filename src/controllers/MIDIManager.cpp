/*
 * Keeps a list of MIDI devices and opens or closes their connections as the backend's device list
 * changes. The timer's tick and the backend's announcement both lead to connectIfDue, which tests
 * a device and passes it to connectToDevice. To change the list, a method copies it, edits the
 * copy and hands it to publish; readers take the current pointer from connectedDevices and work
 * without the lock. Objects must come from create, because the timer and the callback need a weak
 * pointer to a manager that a shared_ptr already owns.
 */
#include "controllers/MIDIManager.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "controllers/AlsaMidiBackend.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace tw {

namespace {

// Guards the pointer below and also its creation, so two first callers cannot make two managers.
std::mutex g_sharedMutex;
std::shared_ptr<MIDIManager> g_shared; // g_sharedMutex

// The index of the first device with that id whose maker and model can be
// read; nullopt when there is none.
std::optional<std::size_t> qualifyingIndex(const std::vector<MidiDeviceProperties>& devices,
                                           std::int64_t uniqueID) {
    // Entries that match the id but lack a maker or model are passed over, so a later complete one
    // can still be found.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const MidiDeviceProperties& d = devices[i];
        if (d.uniqueID == uniqueID && d.manufacturer && d.model) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

MIDIManager::MIDIManager(std::shared_ptr<MidiBackend> backend) : backend_(std::move(backend)) {
}

MIDIManager::~MIDIManager() {
    // The backend is shared and may outlive the manager, so the callback is taken out here.
    backend_->setSetupCallback(nullptr);
}

std::shared_ptr<MIDIManager> MIDIManager::create(std::shared_ptr<MidiBackend> backend) {
    // The constructor is private, which rules out make_shared.
    std::shared_ptr<MIDIManager> manager(new MIDIManager(std::move(backend)));
    manager->clientStatus_ = manager->backend_->createClient(kClientName);
    if (manager->clientStatus_ != 0) {
        QYLogLevel(kQYLogLevelWarning, "%s - ERROR trying to create MIDI client. Error: %i",
                   "init", manager->clientStatus_);
    }
    // The callback holds no strong reference: the manager's last one must
    // never be dropped on the backend's thread, inside its dispatch lock.
    std::weak_ptr<MIDIManager> weak = manager;
    auto posted = std::make_shared<std::atomic<bool>>(false); // one devicesChanged per burst
    manager->backend_->setSetupCallback([weak, posted] {
        // A true flag means a devicesChanged call is already waiting in the queue and will cover
        // this announcement too. Ten announcements in a row thus lead to one call.
        if (posted->exchange(true)) {
            return;
        }
        // The flag is cleared before the devices are examined. An announcement that arrives during
        // the examination then posts another call instead of being lost.
        MainThread::postTo(weak, [posted](MIDIManager& self) {
            *posted = false;
            self.devicesChanged();
        });
    });
    manager->scheduleAutoConnect();
    return manager;
}

std::shared_ptr<MIDIManager> MIDIManager::sharedManager() {
    std::shared_ptr<MIDIManager> made;
    {
        std::lock_guard lock(g_sharedMutex);
        if (g_shared) {
            return g_shared;
        }
        g_shared = made = create(std::make_shared<AlsaMidiBackend>());
    }
    // Reached only by the call that made the manager, and after the lock is released, so the
    // controller is not called with the mutex held.
    DJController::setMIDISink(made);
    return made;
}

// Swaps the pointer alone; the sink that DJController sends broadcasts to stays as it is.
void MIDIManager::installShared(std::shared_ptr<MIDIManager> manager) {
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(manager);
}

void MIDIManager::scheduleAutoConnect() {
    // Each tick books the next one after its own work, so ticks do not overlap and the interval
    // counts from the end of a step.
    MainThread::postDelayedTo(
        weak_from_this(),
        [](MIDIManager& self) {
            if (!self.timerRunning_) {
                return;
            }
            self.connectionListeningThread();
            self.scheduleAutoConnect();
        },
        kAutoConnectIntervalSeconds);
}

void MIDIManager::stopAutoConnectTimer() {
    // The tick already booked still arrives, but sees the flag and books no other, which ends the
    // chain.
    timerRunning_ = false;
}

std::vector<MidiDeviceProperties> MIDIManager::visibleDevices() {
    return backend_->devices();
}

bool MIDIManager::canConnectDevice(std::int64_t uniqueID) {
    const auto devices = backend_->devices();
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const MidiDeviceProperties& d) { return d.uniqueID == uniqueID; });
    // An unknown offline state counts as not connectable; only a reported 0 lets the device
    // through.
    if (it == devices.end() || !it->manufacturer || !it->model || !it->offline || *it->offline != 0) {
        return false;
    }
    return MIDIDevice::supportsMaker(*it->manufacturer, *it->model);
}

std::shared_ptr<MIDIDevice> MIDIManager::findListed(std::int64_t uniqueID) const {
    const auto list = connectedDevices();
    for (const auto& device : *list) {
        // A device that has no attributes yet cannot be matched by id and is passed over.
        const auto a = device->attributes();
        if (a && a->uniqueID == uniqueID) {
            return device;
        }
    }
    return nullptr;
}

bool MIDIManager::isDeviceConnected(std::int64_t uniqueID) {
    const auto device = findListed(uniqueID);
    // Being listed is not enough: an entry stays in the list after a failed attempt or a lost
    // link.
    return device && device->checkConnection();
}

void MIDIManager::publish(std::shared_ptr<const DeviceList> list) {
    // The lock covers just the pointer swap, as the caller has finished the new list beforehand.
    std::lock_guard lock(mutex_);
    devices_ = std::move(list);
}

bool MIDIManager::connectToDevice(std::int64_t uniqueID) {
    // The index and the properties used below come from this one listing, so they describe the
    // same device.
    const auto devices = backend_->devices();
    const std::optional<std::size_t> index = qualifyingIndex(devices, uniqueID);
    if (!index) {
        return false;
    }
    // Both values can be read without a test, because qualifyingIndex accepts no device that lacks
    // one.
    if (!MIDIDevice::supportsMaker(*devices[*index].manufacturer, *devices[*index].model)) {
        return false;
    }
    std::shared_ptr<MIDIDevice> device = findListed(uniqueID);
    if (device && device->checkConnection()) {
        device->sendPollMessage();
        return true;
    }
    if (!device) {
        device = std::make_shared<MIDIDevice>(backend_);
        // The published list is never edited in place: a broadcast on another thread may be
        // walking through it.
        auto list = std::make_shared<DeviceList>(*connectedDevices());
        list->push_back(device);
        publish(std::move(list));
    }
    // For a new device this comes after publishing, so a failure here leaves the entry in the
    // list.
    if (!device->connectToDevice(*index, devices[*index])) {
        return false;
    }
    device->sendPollMessage();
    return true;
}

void MIDIManager::disconnectFromDevice(std::int64_t uniqueID) {
    const auto device = findListed(uniqueID);
    if (!device) {
        return;
    }
    // Input stops (and its callback is quiet) before the entry goes.
    device->disconnect();
    auto list = std::make_shared<DeviceList>(*connectedDevices());
    // The search cannot miss: the device came from the current list, and the list changes on the
    // main thread alone.
    list->erase(std::find(list->begin(), list->end(), device));
    publish(std::move(list));
}

bool MIDIManager::connectIfDue(std::int64_t uniqueID) {
    // The order matters. connectToDevice also returns true for a device already connected, so
    // asking isDeviceConnected first makes true mean a new connection.
    return canConnectDevice(uniqueID) && !isDeviceConnected(uniqueID) && connectToDevice(uniqueID);
}

void MIDIManager::connectionListeningThread() {
    if (!kAutoConnectKey.get()) {
        return;
    }
    for (const MidiDeviceProperties& d : visibleDevices()) {
        // A missing id is passed as 0. It matches no entry without an id, since an empty optional
        // never equals a number, so such a device is not connected.
        connectIfDue(d.uniqueID.value_or(0));
    }
}

void MIDIManager::devicesChanged() {
    // Each listed device's subscription is asked once; the ones found down
    // (gone now, or closed before) are the auto-connect step's to try.
    const auto listed = connectedDevices();
    // Collects the devices to retry, so that all lost ports are closed before the first
    // reconnection is tried.
    DeviceList down;
    for (const auto& device : *listed) {
        const MIDIDevice::Link link = device->closeIfLost();
        if (link == MIDIDevice::Link::Lost) {
            QYLogLevel(kQYLogLevelNotice, "MIDI controller \"%s\" went away; its ports are closed",
                       device->deviceName().value_or("?").c_str());
        }
        // Takes in the devices just lost and those that were down before; the message above is
        // logged for the first kind alone.
        if (link != MIDIDevice::Link::Standing) {
            down.push_back(device);
        }
    }
    // With auto-connect off, lost ports have still been closed above; just the reconnection is
    // left out.
    if (!kAutoConnectKey.get()) {
        return;
    }
    for (const auto& device : down) {
        const auto attributes = device->attributes();
        if (attributes && connectIfDue(attributes->uniqueID)) {
            QYLogLevel(kQYLogLevelNotice, "MIDI controller \"%s\" is back and connected again",
                       device->deviceName().value_or("?").c_str());
        }
    }
}

void MIDIManager::broadcastMessage(const DJMessage& message) {
    // The snapshot keeps its devices alive while they send.
    const auto devices = connectedDevices();
    for (const auto& device : *devices) {
        device->sendMessage(message);
    }
}

void MIDIManager::testSendData(std::span<const std::uint8_t> bytes) {
    const auto devices = connectedDevices();
    for (const auto& device : *devices) {
        device->testSendBytes(bytes);
    }
}

// Fields without a value are left out. A device with just a name "X" and offline 0 gives {name =
// "X"; offline = 0; }.
std::string describeMidiDeviceProperties(const MidiDeviceProperties& d) {
    std::string text = "{";
    auto add = [&](const char* key, const std::string& value) {
        text += std::string(key) + " = " + value + "; ";
    };
    auto addText = [&](const char* key, const std::optional<std::string>& value) {
        if (value) {
            add(key, "\"" + *value + "\"");
        }
    };
    auto addNumber = [&](const char* key, const std::optional<std::int64_t>& value) {
        if (value) {
            add(key, std::to_string(*value));
        }
    };
    addText("image", d.image);
    addText("manufacturer", d.manufacturer);
    addText("model", d.model);
    addText("name", d.name);
    addNumber("offline", d.offline);
    addNumber("uniqueID", d.uniqueID);
    return text + "}";
}

void MIDIManager::printMIDIObject(std::size_t index, const std::string& title) {
    const auto devices = backend_->devices();
    // The device list can shrink between calls, so the index is checked against a fresh listing.
    if (index >= devices.size()) {
        return;
    }
    QYLogLevel(kQYLogLevelStandardOutputOnly, "\n--------------------\nPrinting object %s\n%s", title.c_str(),
               describeMidiDeviceProperties(devices[index]).c_str());
}

MidiBackend::ReadCallback MIDIManager::tempDJMIDIDeviceRead() {
    return [](std::span<const std::uint8_t> bytes, std::uint64_t timestamp) {
        std::string hex;
        // Two hex digits and the closing null need three characters. The byte 10 is written as
        // "0a", so each byte keeps a fixed width.
        char byte[4];
        for (std::uint8_t b : bytes) {
            std::snprintf(byte, sizeof byte, "%02x", b);
            hex += byte;
        }
        QYLogLevel(kQYLogLevelStandardOutputOnly, "Read a packet, timestamp %llu...\n<%s>",
                   static_cast<unsigned long long>(timestamp), hex.c_str());
    };
}

std::shared_ptr<const MIDIManager::DeviceList> MIDIManager::connectedDevices() const {
    // The lock is held just while the pointer is copied. The caller then owns a list that stays
    // unchanged, even if a newer one is published.
    std::lock_guard lock(mutex_);
    return devices_;
}

} // namespace tw

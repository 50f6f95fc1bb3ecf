/*
 * Gives MIDI tests a manager wired to a fake backend, a main thread that runs only when pumped,
 * and the codes the test controller sends. A test adds a controller, connects it through the
 * manager, delivers bytes on the backend and pumps the main thread before checking results. Posted
 * DJ messages can be collected alongside, from whichever thread posts them.
 */
#pragma once

// A MIDI manager on the fake backend with a hand-pumped main thread, and the
// test controller's codes.

#include "controllers/FakeMidiBackend.h"
#include "controllers/MIDIManager.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kTestMaker = "Tarnwave";
inline constexpr const char* kTestModel = "Test Controller";
inline const Bytes kPoll{0xB0, 0x7F, 0x7F};

// Codes of the test controller: left deck 0-49, right deck 50-99 in handler
// order, then the cross-fader and the library controls 100-105.
inline constexpr std::uint8_t kLeft = 0;
inline constexpr std::uint8_t kRight = 50;
// Offsets within a deck, to be added to kLeft or kRight: load on the right deck is 50 + 21 = 71.
inline constexpr std::uint8_t kPitchLock = 0, kSpeedDial = 1, kSync = 2, kCue1Set = 3, kLoopOn = 11,
                              kLoopResize = 12, kEQHighDial = 13, kEQHighKill = 14, kEQMidKill = 16,
                              kEQLowKill = 18, kLoadTo = 21, kPlay = 24, kJog = 25, kBendBy = 26;
// These codes, and the play light below, are complete as they stand and take no deck offset.
inline constexpr std::uint8_t kCrossFade = 100, kUp = 101, kLibrarySelect = 105;
inline constexpr std::uint8_t kLeftPlayLight = 110;

// Collects the DJ messages posted on the default centre (any thread).
class PostedMessages {
public:
    PostedMessages() {
        token_ = NotificationCenter::defaultCenter().addObserver("", [this](const Notification& n) {
            // Matches only at position 0, so this is a prefix test that keeps other notifications
            // out.
            if (n.name.rfind("DJMsg_", 0) == 0) {
                std::lock_guard lock(mutex_);
                messages_.push_back(n.info);
                // Pushed under the same lock as the message, so equal indexes in both lists
                // describe the same post.
                threads_.push_back(std::this_thread::get_id());
            }
        });
    }
    std::vector<Value> messages() const {
        // Returns a copy made under the lock, so the caller can read it while other threads go on
        // posting.
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        messages_.clear();
        threads_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Value> messages_;
    std::vector<std::thread::id> threads_;
    // Declared last, so it is destroyed before the mutex and lists that the observer's callback
    // uses.
    NotificationCenter::Token token_;
};

// Either borrows an installed main thread or installs its own, and undoes on destruction only what
// it set up itself.
class MidiFixture {
public:
    // Uses `existing` as the main thread when given (it must be installed).
    explicit MidiFixture(std::shared_ptr<ManualMainThread> existing = nullptr) {
        if (existing) {
            mainThread = existing;
        } else {
            UserDefaults::resetStandard({});
            // The constructing thread becomes the main thread, so a fixture without a borrowed one
            // belongs on the thread that will pump.
            MainThread::setMainThread(std::this_thread::get_id());
            mainThread = std::make_shared<ManualMainThread>();
            MainThread::install(mainThread);
            ownsMainThread_ = true;
        }
        // The backend already exists here, because its member initializer runs before the
        // constructor's body.
        manager = MIDIManager::create(backend);
    }
    ~MidiFixture() {
        // Teardown order matters: the timer stops first so it cannot reconnect a device, then the
        // devices are disconnected, and the pump runs what is still queued while the manager is
        // held.
        manager->stopAutoConnectTimer();
        const auto devices = manager->connectedDevices();
        for (const auto& device : *devices) {
            manager->disconnectFromDevice(device->attributes()->uniqueID);
        }
        mainThread->pump();
        manager.reset();
        if (ownsMainThread_) {
            MainThread::install(nullptr);
            UserDefaults::resetStandard({});
        }
    }

    std::int64_t addController(std::int64_t id, const char* model = kTestModel, bool offline = false,
                               bool hasDestination = true) {
        MidiDeviceProperties p;
        p.uniqueID = id;
        p.name = "Controller " + std::to_string(id);
        p.manufacturer = kTestMaker;
        p.model = model;
        p.offline = offline ? 1 : 0;
        backend->addDevice(p, true, hasDestination);
        return id;
    }
    // Written to the shared standard defaults, which the destructor resets only when the fixture
    // owns its main thread.
    void setAutoConnect(bool on) { UserDefaults::standard().set(MIDIManager::kAutoConnectKey.name, Value(on)); }

    std::shared_ptr<ManualMainThread> mainThread;
    std::shared_ptr<FakeMidiBackend> backend = std::make_shared<FakeMidiBackend>();
    std::shared_ptr<MIDIManager> manager;

private:
    bool ownsMainThread_ = false;
};

} // namespace tw::test

#include "model/DJController.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/MainThread.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace tw {

namespace {

// The process-wide registry: made on first use by whichever thread gets there
// first, never freed. `mutex` guards both members.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<DJController>> controllers; // in order of creation
    std::shared_ptr<DJMessageMIDISink> midiSink;
};

Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

} // namespace

void DJController::handleDJMessage(const DJMessage&) {
}

void DJController::registerController(std::shared_ptr<DJController> controller) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.controllers.push_back(std::move(controller));
}

void DJController::removeController(const std::shared_ptr<DJController>& controller) {
    if (!controller) {
        return;
    }
    // The removed references are dropped after the lock is released, so a
    // controller's destructor never runs under it.
    std::vector<std::shared_ptr<DJController>> removed;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        auto keep = std::stable_partition(r.controllers.begin(), r.controllers.end(),
                                          [&](const auto& entry) { return entry != controller; });
        removed.assign(std::make_move_iterator(keep), std::make_move_iterator(r.controllers.end()));
        r.controllers.erase(keep, r.controllers.end());
    }
}

std::vector<std::shared_ptr<DJController>> DJController::registeredControllers() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.controllers;
}

void DJController::broadcastDJMessage(const DJMessage& message) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    try {
        for (const auto& controller : r.controllers) {
            // The queued call holds the controller and its own copy of the message until it has run.
            MainThread::post([controller, message] { controller->handleDJMessage(message); });
        }
        if (r.midiSink) {
            r.midiSink->broadcastMessage(message);
        }
    } catch (const std::exception& e) {
        QYLogLevel(kQYLogLevelStandardOutputOnly, "Caught an exception in %s. Exception: %s",
                   "broadcastDJMessage", e.what());
    } catch (...) {
        QYLogLevel(kQYLogLevelStandardOutputOnly, "Caught an exception in %s. Exception: %s",
                   "broadcastDJMessage", "unknown exception");
    }
}

void DJController::setMIDISink(std::shared_ptr<DJMessageMIDISink> sink) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.midiSink.swap(sink);
    // The old sink (now in `sink`) is released after the lock.
}

std::shared_ptr<DJMessageMIDISink> DJController::midiSink() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.midiSink;
}

} // namespace tw

#pragma once

// DJController: one connected control surface that receives the deck state,
// and the process-wide registry through which broadcastDJMessage fans a
// message out to all of them and to the MIDI side.
//
// Threads: every static member may be called from any thread. One registry
// mutex guards the controller list and the MIDI sink; broadcastDJMessage
// holds it while it queues the deliveries and while the MIDI sink sends, so
// the MIDI sink must not call back into the registry. Registered controllers
// receive handleDJMessage on the main thread (tw::MainThread::post), in the
// order broadcasts were made and, within one broadcast, in registration
// order; a queued delivery keeps its controller alive until it has run.

#include "model/DJMessage.h"

#include <memory>
#include <vector>

namespace tw {

class DJControllerIOSWiFi;
class DJControllerMIDI;

// The MIDI side of a broadcast (LED output to every connected MIDI device).
// The MIDI manager installs itself with DJController::setMIDISink. Called
// synchronously on the broadcasting thread under the registry mutex.
class DJMessageMIDISink {
public:
    virtual ~DJMessageMIDISink() = default;
    virtual void broadcastMessage(const DJMessage& message) = 0;
};

class DJController : public std::enable_shared_from_this<DJController> {
public:
    virtual ~DJController() = default;

    // Delivers one broadcast message to this controller's surface. Main thread.
    // The base class does nothing.
    virtual void handleDJMessage(const DJMessage& message);

    // Make a controller and append it to the registry, whose reference keeps
    // it alive until removeController. Defined in DJControllerFactory.cpp, the
    // one file that knows the subclasses.
    static std::shared_ptr<DJControllerIOSWiFi> createIOSWiFiController();
    static std::shared_ptr<DJControllerMIDI> createMIDIController();
    // Removes every registry entry equal to `controller`; null or an
    // unregistered controller changes nothing.
    static void removeController(const std::shared_ptr<DJController>& controller);
    // The registered controllers, in registration order.
    static std::vector<std::shared_ptr<DJController>> registeredControllers();

    // Queues handleDJMessage(message) on the main thread for every registered
    // controller, then hands the message to the MIDI sink on this thread. Any
    // thread; returns without waiting for the deliveries. An exception from a
    // delivery being queued or from the sink is logged and ends the broadcast.
    static void broadcastDJMessage(const DJMessage& message);

    // Installs the MIDI side (null removes it; until then there is none).
    static void setMIDISink(std::shared_ptr<DJMessageMIDISink> sink);
    static std::shared_ptr<DJMessageMIDISink> midiSink();

private:
    // Appends to the registry; the factories (DJControllerFactory.cpp) call it.
    static void registerController(std::shared_ptr<DJController> controller);
};

} // namespace tw

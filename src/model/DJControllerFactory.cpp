// The registry's factories: the one place that knows DJController's
// subclasses, so that the base class's own files include none of them.

#include "model/DJController.h"
#include "model/DJControllerIOSWiFi.h"
#include "model/DJControllerMIDI.h"

namespace tw {

std::shared_ptr<DJControllerIOSWiFi> DJController::createIOSWiFiController() {
    auto controller = std::make_shared<DJControllerIOSWiFi>();
    registerController(controller);
    return controller;
}

std::shared_ptr<DJControllerMIDI> DJController::createMIDIController() {
    auto controller = std::make_shared<DJControllerMIDI>();
    registerController(controller);
    return controller;
}

} // namespace tw

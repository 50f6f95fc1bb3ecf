#pragma once

// DJControllerMIDI: a registry entry for a MIDI surface. Nothing makes one in
// the running program (MIDI output goes through the MIDI sink); its delivery
// only logs the message. Main thread.

#include "model/DJController.h"

namespace tw {

class DJControllerMIDI : public DJController {
public:
    void handleDJMessage(const DJMessage& message) override;
};

} // namespace tw

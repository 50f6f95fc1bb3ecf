/*
 * Turns each message into text with describeDJMessage and logs it, sending nothing on.
 */
#include "model/DJControllerMIDI.h"

#include "QYCrashAndUpdate/QYLogLevel.h"

namespace tw {

void DJControllerMIDI::handleDJMessage(const DJMessage& message) {
    QYLogLevel(kQYLogLevelStandardOutputOnly, "DEBUG handleDJMessage: %s",
               describeDJMessage(message).c_str());
}

} // namespace tw

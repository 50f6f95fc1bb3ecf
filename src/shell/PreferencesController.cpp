/*
 * Overwrites four settings in the standard store on each call, whatever values they had, and then
 * saves the store once.
 */
#include "shell/PreferencesController.h"

#include "platform/UserDefaults.h"
#include "QYCrashAndUpdate/QYLogLevel.h"

#include <string>

namespace tw {

void PreferencesController::ensureStandards() {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(pref_doEnableGestures, Value(false));
    defaults.set(pref_audioVolumeCap, Value(kLaunchAudioVolumeCap));
    defaults.set(pref_audioVolumeDoSmoothCap, Value(true));
    defaults.set(pref_DraggingTurntableScratches, Value(true));
    // A failed save is logged and the call returns normally, so the caller does not learn of it.
    if (std::string error; !defaults.save(&error)) {
        QYLogLevel(1, "Could not save the settings: %s", error.c_str());
    }
}

} // namespace tw

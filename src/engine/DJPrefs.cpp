/*
 * Reads the remembered device names from the user defaults; each public getter passes its own key
 * to one shared reader.
 */
#include "engine/DJPrefs.h"

#include "platform/UserDefaults.h"

namespace tw {
namespace {

RecentDeviceNames recentNames(const char* key) {
    RecentDeviceNames names;
    const Value::Array stored = UserDefaults::standard().arrayForKey(key);
    // Stops at the shorter side: five stored entries give the first three, one leaves two slots
    // empty.
    for (std::size_t i = 0; i < names.size() && i < stored.size(); ++i) {
        names[i] = stored[i].toString();
    }
    return names;
}

} // namespace

RecentDeviceNames DJPrefs_RecentPrimaryAudioOutputName() {
    return recentNames(pref_recentSelectedPrimaryOut);
}

RecentDeviceNames DJPrefs_RecentMonitorAudioOutputName() {
    return recentNames(pref_recentSelectedMonitorOut);
}

RecentDeviceNames DJPrefs_RecentAudioInputName() {
    return recentNames(pref_recentSelectedInput);
}

} // namespace tw

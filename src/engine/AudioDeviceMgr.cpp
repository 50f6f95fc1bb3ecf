#include "engine/AudioDeviceMgr.h"

namespace tw {

unsigned AudioDeviceMgr::GetInputProcessedFrames(float*, unsigned) {
    // No input stream yet: nothing ever waits.
    return 0;
}

std::vector<AudioDeviceMgr::AudioDeviceInfo> AudioDeviceMgr::GetInputDevices(bool) {
    return {};
}

int AudioDeviceMgr::SetInputDevice(const char*) {
    return -1;
}

} // namespace tw

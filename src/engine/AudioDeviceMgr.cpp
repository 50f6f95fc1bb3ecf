#include "engine/AudioDeviceMgr.h"

namespace tw {

unsigned AudioDeviceMgr::GetInputProcessedFrames(float*, unsigned) {
    // No input stream yet: nothing ever waits.
    return 0;
}

} // namespace tw

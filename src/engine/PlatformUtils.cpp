/*
 * Passes each notice's name and pointer unchanged to the shared queue; file-parse requests do
 * nothing.
 */
#include "engine/PlatformUtils.h"

#include "engine/EngineNoticeQueue.h"

namespace tw::PlatformUtils {

void PostNotification(const char* name, void* info) {
    EngineNoticeQueue::Shared().Post(name, info);
}

void ParseFileInfo(const char*, unsigned) {
}

} // namespace tw::PlatformUtils

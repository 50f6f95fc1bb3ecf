/*
 * Puts the notice queue, the filesystem library and the process clock behind plain functions that
 * keep no state here; filesystem errors end in a log line or a fallback folder and do not reach
 * the caller.
 */
#include "engine/util/PlatformUtils.h"

#include "engine/util/EngineLog.h"
#include "engine/util/EngineNoticeQueue.h"
#include "platform/Clock.h"

#include <filesystem>
#include <system_error>

namespace tw::PlatformUtils {

void PostNotification(const char* name, void* info) {
    EngineNoticeQueue::Shared().Post(name, info);
}

void DeleteFile(const char* path) {
    std::error_code error;
    if (path == nullptr) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else if (!std::filesystem::remove(path, error) && !error) {
        // remove returns false without setting an error when nothing was at the path, so a missing
        // file is given an error code here to be logged too.
        error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) {
        engineLog("PlatformUtils::DeleteFile - ERROR trying to delete file: %s (%s)",
                  path != nullptr ? path : "(null)", error.message().c_str());
    }
}

std::string TemporaryFolder() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) {
        folder = "/tmp";
    }
    return folder.string();
}

double GetTime() {
    return Clock::current().secondsSinceReferenceDate();
}

void SaveAudioData(const float*, unsigned, const char*) {
}

} // namespace tw::PlatformUtils

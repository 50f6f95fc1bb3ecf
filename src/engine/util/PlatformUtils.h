#pragma once

// The engine's small platform services: handing engine notices to the
// delivery thread, deleting a file, the temporary folder and the clock.
// Queueing a sound's file for analysis is in engine/analysis/AnalysisRequests.h.
// Nothing here includes a folder above engine/util.

#include <cstdint>
#include <string>

namespace tw::PlatformUtils {

// Engine notice names. Each notice carries the id of the sound it is about
// (see NoticeInfoForSoundId).
inline constexpr const char* kDataLoadedNotice = "core_DataLoadedNotif";
inline constexpr const char* kTrackLengthFinalNotice = "core_TrackLengthFinalNotif";
inline constexpr const char* kAudioStoppedNotice = "core_AudioStoppedNotif";

// Queues the notice (name: a string with static storage) on the shared
// EngineNoticeQueue and returns at once; safe on the output callback (no
// allocation, no lock, no wait). The delivery thread (DJNotificationServer)
// posts it later; a notice that finds the queue full is dropped and counted.
void PostNotification(const char* name, void* info);

// A sound id as a notice's pointer-sized info, and back (32 bits compared).
inline void* NoticeInfoForSoundId(std::uint32_t soundId) {
    return reinterpret_cast<void*>(std::uintptr_t(soundId));
}
inline std::uint32_t SoundIdOfNoticeInfo(const void* info) {
    return std::uint32_t(reinterpret_cast<std::uintptr_t>(info));
}

// Removes the file at `path`. A failure (a missing file among them) is
// logged "PlatformUtils::DeleteFile - ERROR trying to delete file: <why>" and
// otherwise ignored. Never call from an audio callback.
void DeleteFile(const char* path);

// The user's temporary folder (TMPDIR, else /tmp), UTF-8.
std::string TemporaryFolder();

// Seconds since 2001-01-01 00:00 UTC, from the process clock.
double GetTime();

// Saving raw audio data has no implementation on this platform: does nothing.
void SaveAudioData(const float* data, unsigned count, const char* path);

} // namespace tw::PlatformUtils

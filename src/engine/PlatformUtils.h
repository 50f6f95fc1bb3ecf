#pragma once

// The engine's small platform services: handing engine notices to the
// delivery thread, and queueing a sound's file for analysis.

namespace tw::PlatformUtils {

// Engine notice names.
inline constexpr const char* kDataLoadedNotice = "core_DataLoadedNotif";
inline constexpr const char* kTrackLengthFinalNotice = "core_TrackLengthFinalNotif";
inline constexpr const char* kAudioStoppedNotice = "core_AudioStoppedNotif";

// Queues the notice (name: a string with static storage) on the shared
// EngineNoticeQueue and returns at once; safe on the output callback (no
// allocation, no lock).
void PostNotification(const char* name, void* info);

// Queues the file of sound `soundId` for the analysis pass (means, beats,
// length). For now nothing analyses files: the call is accepted and ignored.
void ParseFileInfo(const char* path, unsigned soundId);

} // namespace tw::PlatformUtils

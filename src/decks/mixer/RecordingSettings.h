#pragma once

// The live recorder's settings and naming: the three user-defaults keys and
// their defaults, the next file's path (never an existing file's), the
// elapsed-time text, and the check that a folder can be written to.
// Pure except where a function says it reads or writes the disk or the
// defaults. Any thread.

#include "platform/UserDefaults.h"
#include "platform/SettingsKeys.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tw {

inline constexpr const char* pref_recordFolderPath = Settings::recordFolderPath;
inline constexpr const char* pref_recordFileName = Settings::recordFileName;
inline constexpr const char* pref_recordFileExtension = Settings::recordFileExtension;

inline constexpr const char* kDefaultRecordFileName = Settings::recordFileName.fallback.stringValue;
inline constexpr const char* kDefaultRecordFileExtension = Settings::recordFileExtension.fallback.stringValue;
// Under the user's Music folder.
inline constexpr const char* kDefaultRecordSubfolder = "Tarnwave/Recordings";
// The extensions the chooser offers, stored as shown.
inline constexpr const char* kRecordFileExtensions[] = {".m4a", ".aac", ".wav"};

// The path of the next recording: folder/name.ext, or "folder/name n.ext"
// for the first n = 1, 2, … whose file does not exist. Every "." is taken
// out of the extension; an extension left empty gives no suffix.
std::string nextRecordingPath(const std::string& folder, const std::string& name,
                              const std::string& extension,
                              const std::function<bool(const std::string&)>& exists);
// The same, reading the three settings and the disk.
std::string nextRecordingPathFromPrefs(const UserDefaults& defaults);

// Gives missing or unusable settings their defaults, creating the folder
// when it is missing (reads and writes the disk and the defaults). A folder
// key naming a file, or one that cannot be created, goes back to the
// default folder, which is created at once; `musicFolder` empty leaves the
// key as it was.
void ensureRecordPrefs(UserDefaults& defaults, const std::filesystem::path& musicFolder);

// Where a folder chooser opens: `wanted` when it is a folder that can be
// written to, else the user's Music folder when it exists, else the folder
// above it (reads the disk).
std::filesystem::path chooserStartFolder(const std::filesystem::path& wanted,
                                         const std::filesystem::path& musicFolder);

// "Not recording", or "m:ss REC" for the whole seconds elapsed.
std::string recordingNowText(bool isRecording, float elapsedSeconds);

// Whether a new file can be made in `folder`: a temporary file of our own is
// created and removed again, so the recording's own name is never touched.
// Answers the reason when it cannot.
std::optional<std::string> folderWriteProblem(const std::filesystem::path& folder);

// The user's words for a refusal code of the engine's recorder start.
std::string recordingStartProblem(int code);

} // namespace tw

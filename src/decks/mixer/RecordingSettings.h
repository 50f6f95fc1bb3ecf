#pragma once

// The live recorder's settings and naming: the three user-defaults keys and
// their defaults, the next file's path (never an existing file's), the
// elapsed-time text, and the check that a folder can be written to.
// Pure except where a function says it reads or writes the disk or the
// defaults. Any thread.

#include "engine/api/RecordingFiles.h"
#include "platform/UserDefaults.h"
#include "platform/SettingsKeys.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// A message for the DJ: an alert's text and its details.
struct RecordingOutcomeMessage {
    std::string message;
    std::string details;
};

inline constexpr const auto& pref_recordFolderPath = Settings::recordFolderPath;
inline constexpr const auto& pref_recordFileName = Settings::recordFileName;
inline constexpr const auto& pref_recordFileExtension = Settings::recordFileExtension;

inline constexpr const char* kDefaultRecordFileName = Settings::recordFileName.fallback.stringValue;
inline constexpr const char* kDefaultRecordFileExtension = Settings::recordFileExtension.fallback.stringValue;
// Under the user's Music folder.
inline constexpr const char* kDefaultRecordSubfolder = "Tarnwave/Recordings";
// The extensions the chooser offers, stored as shown.
inline constexpr const char* kRecordFileExtensions[] = {".m4a", ".aac", ".wav"};

// The longest base name kept, in bytes: room is left for " 9999", the
// extension and the temporary parts' suffix within a file name's 255 bytes.
inline constexpr std::size_t kMaxRecordFileNameBytes = 200;

// A base name that stays one file inside the recordings folder: every "/",
// "\\" and control character becomes "-", dots at its start become "_"
// (no "..", no hidden file), it is cut to kMaxRecordFileNameBytes at a
// character boundary, and a name left blank becomes the default name.
std::string safeRecordFileName(const std::string& name);

// The path of the next recording: folder/name.ext (the name made safe by
// safeRecordFileName), or "folder/name n.ext" for the first n = 1, 2, …
// whose file does not exist. Every "." and "/" is taken out of the
// extension; an extension left empty gives no suffix.
std::string nextRecordingPath(const std::string& folder, const std::string& name,
                              const std::string& extension,
                              const std::function<bool(const std::string&)>& exists);
// The same in the folder in use (recordFolderInUse), reading the three
// settings and the disk.
std::string nextRecordingPathFromPrefs(const UserDefaults& defaults, const std::filesystem::path& musicFolder);

// Gives missing settings their defaults, creating the chosen folder when it
// is missing (reads and writes the disk and the defaults). A folder the DJ
// chose is never replaced, even when it cannot be used now (a link to an
// unplugged drive, a file): recordFolderInUse says where takes go meanwhile.
// `musicFolder` empty leaves a missing folder key as it was.
void ensureRecordPrefs(UserDefaults& defaults, const std::filesystem::path& musicFolder);

// Why `folder` cannot hold recordings now ("it links to …, which is
// missing", "it is a file, not a folder" …); nullopt when it is a folder
// (reads the disk; whether it can be written is checked at the start).
std::optional<std::string> recordFolderProblem(const std::filesystem::path& folder);

// Where new recordings go: the chosen folder (the folder key) when it is a
// folder, else the default folder under `musicFolder` (created at once),
// with the reason the chosen one cannot be used.
struct RecordFolderInUse {
    std::string folder;
    std::string chosen;
    // Empty when the chosen folder is used.
    std::string problem;
};
RecordFolderInUse recordFolderInUse(const UserDefaults& defaults, const std::filesystem::path& musicFolder);

// What the panel says before recording when the chosen folder cannot be
// used: a short line, and the whole of it (the folder, why, and where the
// takes go instead). Empty when the chosen folder is used.
RecordingOutcomeMessage recordFolderNotice(const RecordFolderInUse& inUse);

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

// Takes that a crash cut short in `folder`, recovered at once unless a
// living recorder holds them (RecoverLeftoverRecordings); reads and writes the disk.
std::vector<RecoveredRecording> keepLeftoverRecordingParts(const std::filesystem::path& folder);

// What the DJ is told about recovered takes: the files and their lengths,
// and that a take's unfinished final file was removed. Empty message when
// nothing was recovered.
RecordingOutcomeMessage leftoverRecordingsMessage(const std::vector<RecoveredRecording>& recovered);

// The user's words for a refusal code of the engine's recorder start.
std::string recordingStartProblem(int code);

// Why the disk stopped a recording, in a few words, from the system's error
// number ("the disk is full", "the folder was removed" …).
std::string recordingFailureReason(int systemError);

// The time line while the engine saves a recording: "Saving 45%", or with
// the reason when a failure ended the take ("Disk full: saving 45%").
// `fraction` outside 0 … 1 shows no figure.
std::string recordingSavingText(bool failed, int systemError, float fraction);

// The time line after a failure ended a take: "Disk full: take kept".
std::string recordingEndedText(int systemError, bool kept);

// What the DJ is told when a recording ends with a failure: the alert's
// message and its details (the files that hold the take, its length, and
// whether it is kept uncompressed). Empty message when there is nothing to tell.
RecordingOutcomeMessage recordingOutcomeMessage(const RecordingOutcome& outcome);

} // namespace tw

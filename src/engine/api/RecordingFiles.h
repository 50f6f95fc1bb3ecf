#pragma once

// RecordingFiles: the files a recording leaves, as the recording panel sees
// them: how a take ended (DJAudioEngine::lastRecordingOutcome) and the takes
// recovered from the temporary parts a recorder left when its program ended
// before the take was saved (the whole rule is beside the recovery, in
// engine/recording/RecordingRecovery.h).

#include <string>
#include <vector>

namespace tw {

// How a recording ended: which files hold it and, when the disk ended it,
// why. Published by the writer when it has finished.
struct RecordingOutcome {
    // The take ended (or could not be encoded) because of a failure.
    bool failed = false;
    // The system's error number of the first failure (ENOSPC, EACCES,
    // ENOENT …); 0 when none was known.
    int systemError = 0;
    // The failure ended the take while it was recording (the disk filled up,
    // the folder went); false when the take was stopped and only saving it failed.
    bool endedTake = false;
    // What was being done when it failed, in a few words ("writing the
    // recording", "creating the final file" …).
    std::string failedStep;
    // The files that hold the take, in order; empty when nothing was recorded.
    std::vector<std::string> files;
    // The final file could not be written: the files are the uncompressed parts.
    bool keptUncompressed = false;
    // Seconds of audio in those files.
    double seconds = 0.0;
};

struct RecoveredFile {
    std::string path;
    // Seconds of audio it holds.
    double seconds = 0.0;
};

struct RecoveredRecording {
    // The take's final path without its extension.
    std::string base;
    // The files that hold it, in order.
    std::vector<RecoveredFile> files;
    // An unfinished final file of the take was removed (it was being saved).
    bool unfinishedRemoved = false;
};

// Recovers every take in `folder` that no living recorder holds, in the
// order of their names. A take whose files cannot be changed (a folder that
// cannot be written) is listed under the names its parts have. Reads and
// writes the disk; any thread but the audio callback's.
std::vector<RecoveredRecording> recoverLeftoverRecordings(const std::string& folder);

} // namespace tw

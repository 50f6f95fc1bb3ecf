#pragma once

// Takes a crash cut short: the temporary parts (and unfinished final files)
// that a recorder left in a recordings folder when its program ended before
// the take was saved.
//
// Whether a take is left over is never guessed from the age of its files: a
// living recorder holds its take's first part open with an exclusive lock
// (see RealtimeRecorder.h), so a take whose lowest part can be locked here
// has no recorder any more and is recovered at once, while a take held
// elsewhere (another program sharing the folder, this one's own recorder)
// is left alone.
//
// A recovered take becomes one uncompressed WAVE file beside its parts,
// "<name> (recovered).wav": every part is cut to the whole frames it holds
// and its header made to state them, and the parts are joined in order into
// the first (one part's room on the disk is needed at a time; a part that
// finds no room, or would pass the 4 GiB a WAVE header can state, starts a
// file of its own: "<name> (recovered) - part N.wav"). Parts holding no
// audio are removed. Unfinished final files of the take (the take was being
// saved) are removed: the parts hold all of it.
//
// Reads and writes the disk; any thread but the audio callback's.

#include "engine/api/RecordingFiles.h"

#include <string>
#include <vector>

namespace tw {

// RecoveredFile and RecoveredRecording are in engine/api/RecordingFiles.h:
// the recording panel reads them.

// Recovers every take in `folder` that no living recorder holds, in the
// order of their names. A take whose files cannot be changed (a folder that
// cannot be written) is listed under the names its parts have.
std::vector<RecoveredRecording> RecoverLeftoverRecordings(const std::string& folder);

} // namespace tw

/*
 * Refuses every start with a log line and an error code, whatever the arguments, and discards
 * audio blocks.
 */
#include "engine/RealtimeRecorder.h"

#include "engine/EngineLog.h"

namespace tw {

int RealtimeRecorder::StartRecording(const char*, float, bool, float) {
    engineLog("RealtimeRecorder: recording is not available yet");
    return kRecorderErrorUnavailable;
}

void RealtimeRecorder::AddAudio(const float*, unsigned) {
}

} // namespace tw

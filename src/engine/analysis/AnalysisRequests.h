#pragma once

// The analysis queue as the rest of the engine asks for it: a sound's file
// queued for the shared analysis thread, and that thread's start and stop.
// (Part of the engine's small platform services; kept beside the analysis
// so that engine/util includes nothing above it.) Defined in
// AnalysisLoadThread.cpp: this header includes nothing, so the sounds that
// queue their files do not include the thread whose pass reaches them.

namespace tw::PlatformUtils {

// Queues the file of sound `soundId` for the analysis thread (means, beats
// and tempo unless `analyseBeats` is false, then "core_TrackLengthFinalNotif"),
// starting the thread first if the engine has not. Returns 0. Any thread.
int ParseFileInfo(const char* path, unsigned soundId, bool analyseBeats = true);

// Starts the analysis thread (AnalysisLoadThread::Shared) unless it runs;
// called at engine start.
void StartLoadThread();
// Stops it: the pass under way is abandoned, queued requests are dropped.
// For engine shutdown in tests; a later ParseFileInfo starts it again.
void StopLoadThread();

} // namespace tw::PlatformUtils
